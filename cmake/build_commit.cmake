# Writes OUT, a source file naming the commit SRC is checked out at ("unknown" outside a git
# checkout, "-modified" added when tracked files differ from it). Run at every build; the file
# is rewritten only when its text changes, so an unchanged commit compiles nothing.
execute_process(COMMAND git -C "${SRC}" rev-parse --short=12 HEAD
                OUTPUT_VARIABLE commit OUTPUT_STRIP_TRAILING_WHITESPACE
                RESULT_VARIABLE rc ERROR_QUIET)
if(NOT rc EQUAL 0 OR commit STREQUAL "")
  set(commit "unknown")
else()
  execute_process(COMMAND git -C "${SRC}" diff --quiet HEAD -- RESULT_VARIABLE dirty ERROR_QUIET)
  if(NOT dirty EQUAL 0)
    string(APPEND commit "-modified")
  endif()
endif()
set(text "// Generated at build time.\n#include \"core/version.hpp\"\n\nnamespace echolyte::core {\n\nstd::string_view build_commit() {\n    return \"${commit}\";\n}\n\n}  // namespace echolyte::core\n")
if(EXISTS "${OUT}")
  file(READ "${OUT}" old)
else()
  set(old "")
endif()
if(NOT old STREQUAL text)
  file(WRITE "${OUT}" "${text}")
endif()

# echolyte_add_test(<name>
#     [TARGET <executable>]      the executable's name where it is not <name>
#     [SOURCES <file>...]        build the executable from these files
#     [COMMAND <cmd> [<arg>...]] run this instead: a script, or another test executable's subset
#     [LIBRARIES <target>...]    linked PRIVATE (echolyte_common_cfg always)
#     [LABELS <label>...]        ctest labels (one only with GTEST, see below)
#     [TIMEOUT <seconds>]        per ctest test; the ctest command line's --timeout otherwise
#     [GTEST]                    one ctest test per GoogleTest case (gtest_discover_tests)
#     [GTEST_FILTER <filter>]    which cases discovery registers (with GTEST)
#     [DEFINITIONS <def>...]     compile definitions, e.g. paths of test data or helper programs
#     [DEPENDS <target>...]      programs the tests run, built before the test executable
#     [ENVIRONMENT <var=val>...] environment of the ctest test (not with GTEST)
#     [AUTOMOC]                  the sources declare QObjects
#     [FUZZER <seed-dir>])       a libFuzzer target (clang only), run briefly over its seeds
#
# Without COMMAND the test runs the executable; with GTEST the ctest tests take the
# GoogleTest names instead of <name>.
function(echolyte_add_test name)
  cmake_parse_arguments(PARSE_ARGV 1 T "GTEST;AUTOMOC" "TARGET;TIMEOUT;GTEST_FILTER;FUZZER"
                        "SOURCES;COMMAND;LIBRARIES;LABELS;DEFINITIONS;DEPENDS;ENVIRONMENT")
  if(T_UNPARSED_ARGUMENTS)
    message(FATAL_ERROR "echolyte_add_test(${name}): unknown arguments ${T_UNPARSED_ARGUMENTS}")
  endif()
  if(T_SOURCES AND T_COMMAND)
    message(FATAL_ERROR "echolyte_add_test(${name}): SOURCES and COMMAND exclude each other")
  endif()

  set(exe ${name})
  if(T_TARGET)
    set(exe ${T_TARGET})
  endif()
  if(T_SOURCES)
    add_executable(${exe} ${T_SOURCES})
    target_link_libraries(${exe} PRIVATE echolyte_common_cfg ${T_LIBRARIES})
    if(T_DEFINITIONS)
      target_compile_definitions(${exe} PRIVATE ${T_DEFINITIONS})
    endif()
    if(T_DEPENDS)
      add_dependencies(${exe} ${T_DEPENDS})
    endif()
    if(T_AUTOMOC)
      set_target_properties(${exe} PROPERTIES AUTOMOC ON)
    endif()
    if(T_FUZZER)
      target_compile_options(${exe} PRIVATE -fsanitize=fuzzer)
      target_link_options(${exe} PRIVATE -fsanitize=fuzzer)
      set(T_COMMAND ${exe} -max_total_time=20 -rss_limit_mb=1024 ${T_FUZZER})
    endif()
  elseif(NOT T_COMMAND)
    message(FATAL_ERROR "echolyte_add_test(${name}): needs SOURCES or COMMAND")
  endif()

  if(T_GTEST)
    # gtest_discover_tests writes PROPERTIES out as words, so a list of labels would fall apart.
    list(LENGTH T_LABELS label_count)
    if(label_count GREATER 1 OR T_ENVIRONMENT OR T_COMMAND)
      message(FATAL_ERROR "echolyte_add_test(${name}): GTEST takes one label and no "
                          "ENVIRONMENT or COMMAND")
    endif()
    set(properties)
    if(T_LABELS)
      list(APPEND properties LABELS ${T_LABELS})
    endif()
    if(T_TIMEOUT)
      list(APPEND properties TIMEOUT ${T_TIMEOUT})
    endif()
    set(filter)
    if(T_GTEST_FILTER)
      set(filter TEST_FILTER ${T_GTEST_FILTER})
    endif()
    gtest_discover_tests(${exe} DISCOVERY_TIMEOUT 60 ${filter} PROPERTIES ${properties})
    return()
  endif()

  if(NOT T_COMMAND)
    set(T_COMMAND ${exe})
  endif()
  add_test(NAME ${name} COMMAND ${T_COMMAND})
  if(T_LABELS)
    set_tests_properties(${name} PROPERTIES LABELS "${T_LABELS}")
  endif()
  if(T_TIMEOUT)
    set_tests_properties(${name} PROPERTIES TIMEOUT ${T_TIMEOUT})
  endif()
  if(T_ENVIRONMENT)
    set_tests_properties(${name} PROPERTIES ENVIRONMENT "${T_ENVIRONMENT}")
  endif()
endfunction()

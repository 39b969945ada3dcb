#pragma once

#include <string_view>

namespace echolyte::core {

/// The program's version ("0.1.0").
[[nodiscard]] std::string_view program_version();

/// The commit the program was built from (12 hexadecimal digits, "-modified" when the tree
/// differed from it, "unknown" outside a git checkout).
[[nodiscard]] std::string_view build_commit();

}  // namespace echolyte::core

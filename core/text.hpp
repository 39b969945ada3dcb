#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace echolyte::core {

/// The first n Unicode code points of UTF-8 text (never splits a character).
[[nodiscard]] std::string cut(std::string_view utf8, std::size_t n);

/// Number of code points in UTF-8 text.
[[nodiscard]] std::size_t code_points(std::string_view utf8);

/// Removes every bracketed run "[", optional "/", one or more non-"]" characters, "]".
[[nodiscard]] std::string strip_rich(std::string_view text);

/// Lower-case ASCII copy.
[[nodiscard]] std::string to_lower(std::string_view text);
/// Upper-case ASCII copy.
[[nodiscard]] std::string to_upper(std::string_view text);
/// Removes leading and trailing white space.
[[nodiscard]] std::string_view trim(std::string_view text);

/// Replaces every run of 64 or more hexadecimal digits with "<redacted>", so that no private
/// key can reach a text shown to the user.
[[nodiscard]] std::string scrub_secrets(std::string_view text);

}  // namespace echolyte::core

#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace echolyte::core {

/// Rounds to n decimals; an exact binary tie goes to the even digit.
[[nodiscard]] double round_to(double x, int decimals);

/// Fixed-point text with n decimals, locale-independent ("{x:.2f}").
[[nodiscard]] std::string format_fixed(double x, int decimals);

/// Shortest text that reads back as the same double, in Python's repr style:
/// whole numbers keep ".0" (1.0), exponents below 1e-4 and from 1e16 on ("1e-05", "1e+16").
[[nodiscard]] std::string py_repr(double x);

/// Parses a whole decimal number (surrounding white space allowed); nullopt when not a number.
[[nodiscard]] std::optional<double> parse_double(std::string_view text);

/// Number of digits after the point in the shortest round-trip text of x.
[[nodiscard]] int decimal_places(double x);

}  // namespace echolyte::core

#pragma once

#include <cstddef>
#include <optional>
#include <string>

namespace echolyte::sim {

// Page cursors of the fakes. The exchange's cursors are opaque base64 texts; the order book's
// are the base64 of the next offset ("MA==" for 0) and "LTE=" (-1) after the last page.

/// The cursor of the page that starts at `offset`.
[[nodiscard]] std::string cursor_of(std::size_t offset);
/// The offset a cursor made by cursor_of() stands for; nothing for any other text.
[[nodiscard]] std::optional<std::size_t> cursor_offset(const std::string& cursor);
/// The order book's cursor after the last page.
inline constexpr const char* END_CURSOR = "LTE=";

}  // namespace echolyte::sim

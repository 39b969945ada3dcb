#pragma once

#include <string>
#include <string_view>

namespace echolyte::trading {

// Kinds of order failure (compared as text by the buy and sell paths).
inline constexpr std::string_view KIND_INSUFFICIENT_BALANCE = "insufficient_balance";
inline constexpr std::string_view KIND_DUPLICATE = "duplicate";
inline constexpr std::string_view KIND_MARKET_CLOSED = "market_closed";
inline constexpr std::string_view KIND_SIZE_TOO_SMALL = "size_too_small";
inline constexpr std::string_view KIND_OTHER = "other";

/// A failure message with this prefix is passed over silently by the copy engine.
inline constexpr std::string_view SKIP_PREFIX = "__skip:";
/// The sell path's result while the account shows no shares of the position yet.
inline constexpr std::string_view SKIP_ZERO_BALANCE_RETRY = "__skip:zero_balance_retry";

/// Sorts an order failure text into one of the five kinds. Pure; the tests run on the
/// lower-cased text in a fixed order, the first that holds wins.
[[nodiscard]] std::string_view classify_order_error(std::string_view failure_text);

/// "__skip:{kind}__".
[[nodiscard]] std::string skip_result(std::string_view kind);
/// True when a failure message is a skip result.
[[nodiscard]] bool is_skip_result(std::string_view message);

}  // namespace echolyte::trading

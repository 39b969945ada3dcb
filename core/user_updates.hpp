#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/queue.hpp"

namespace echolyte::core {

// Updates of the account's own orders as the order book's user channel sends them, as plain
// data. Amounts are shares, prices pUSD per share, times seconds since the epoch.

/// One entry of a trade's maker_orders.
struct MakerFill {
    std::string order_id;  // "0x…" as sent (compare case-insensitively)
    std::string owner;     // API key of the maker order's owner
    std::string asset_id;
    double matched_amount = 0.0;  // shares
    double price = 0.0;
    /// The fee rate that applied to this maker order, in basis points; nullopt when not sent.
    std::optional<double> fee_rate_bps = std::nullopt;
};

/// A trade of the account (event_type "trade"), once per status.
struct UserTrade {
    std::string trade_id;  // "id"
    std::string status;    // upper case: MATCHED, MINED, CONFIRMED, RETRYING, FAILED, or other
    std::string taker_order_id;
    std::string asset_id, market, side;  // side of the taker order ("BUY"/"SELL")
    double size = 0.0, price = 0.0;      // taker's size and price
    /// The fee rate that applied to the taker, in basis points ("fee_rate_bps"); nullopt when
    /// the trade does not say.
    std::optional<double> fee_rate_bps = std::nullopt;
    std::vector<MakerFill> maker_orders;
    std::string trader_side;  // "TAKER" / "MAKER" / ""
    std::string transaction_hash;
    double match_time = 0.0;  // seconds since the epoch (from match_time or matchtime; s or ms)
    double timestamp = 0.0;   // seconds since the epoch (s or ms on the wire)
};

/// A change of one of the account's orders (event_type "order").
struct UserOrder {
    std::string order_id;  // "id"
    std::string type;      // PLACEMENT / UPDATE / CANCELLATION (upper case)
    std::string status;    // as sent, upper case, "ORDER_STATUS_" prefix removed
    std::string asset_id, market, side;
    double original_size = 0.0, size_matched = 0.0, price = 0.0;
    double timestamp = 0.0;
};

/// One item the user channel hands to the copy worker.
struct UserChannelEvent {
    enum class Kind { trade, order, connected, disconnected };
    Kind kind = Kind::trade;
    UserTrade trade;  // kind == trade
    UserOrder order;  // kind == order
};

/// Trade statuses of the exchange, in the order a trade passes them.
inline constexpr std::string_view TRADE_MATCHED = "MATCHED";
inline constexpr std::string_view TRADE_MINED = "MINED";
inline constexpr std::string_view TRADE_CONFIRMED = "CONFIRMED";
inline constexpr std::string_view TRADE_RETRYING = "RETRYING";
inline constexpr std::string_view TRADE_FAILED = "FAILED";

/// True for MATCHED, MINED, CONFIRMED, RETRYING and FAILED.
[[nodiscard]] bool is_known_trade_status(std::string_view status);

/// An order status in one form: upper case without the older "ORDER_STATUS_" prefix
/// ("order_status_live" → "LIVE").
[[nodiscard]] std::string normalize_order_status(std::string_view status);

/// True when an order status (normalised) says the order no longer rests on the book and never
/// will: MATCHED, CANCELED and every CANCELED_<reason> (CANCELED_MARKET_RESOLVED ...),
/// UNMATCHED (a delayed order the engine dropped unfilled) and INVALID.
[[nodiscard]] bool order_status_is_off_book(std::string_view status);

/// True when an order status (normalised) says the order may still match: LIVE (resting) or
/// DELAYED (held back by the matching engine before it is placed).
[[nodiscard]] bool order_status_may_match(std::string_view status);

/// Seconds since the epoch from a time stamp sent in seconds or in milliseconds.
[[nodiscard]] double epoch_seconds(double stamp);

/// Decodes one text frame of the user channel (an object or a list of objects). Frames that are
/// no JSON, PONG, unknown event types and records without an id give nothing; never throws.
[[nodiscard]] std::vector<UserChannelEvent> parse_user_frame(std::string_view text);

}  // namespace echolyte::core

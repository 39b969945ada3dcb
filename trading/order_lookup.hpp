#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "trading/order_answer.hpp"
#include "trading/order_types.hpp"
#include "trading/result.hpp"

namespace echolyte::trading {

/// One of the account's orders as the exchange keeps it (GET /data/order/{id}).
struct OrderRecord {
    std::string id;
    /// Upper case without the older "ORDER_STATUS_" prefix: LIVE, DELAYED, MATCHED, UNMATCHED,
    /// CANCELED, CANCELED_<reason> (CANCELED_MARKET_RESOLVED ...), INVALID (or another word the
    /// exchange sends).
    std::string status;
    std::string asset_id;
    std::string side;  // "BUY" / "SELL"
    std::string market;
    std::string outcome;
    std::string order_type;
    double original_size = 0.0;  // shares
    double size_matched = 0.0;   // shares filled so far
    double price = 0.0;          // the order's limit price
    double created_at = 0.0;     // seconds since the epoch; 0 when not given
};

/// What the exchange said to a cancel request (DELETE /order, DELETE /orders).
struct CancelAnswer {
    std::vector<std::string> canceled;
    std::map<std::string, std::string> not_canceled;  // order id -> the exchange's reason
};

/// Most order ids one DELETE /orders may carry.
inline constexpr std::size_t CANCEL_BATCH_MAX = 1000;

/// True for an order id as the exchange forms it: "0x" and 64 hexadecimal digits.
[[nodiscard]] bool is_order_id(std::string_view text);

/// The order of a GET /data/order answer; nullopt when the answer is not an order object with an
/// id whose sizes and price read as numbers ("" counts as 0).
[[nodiscard]] std::optional<OrderRecord> order_record_of(const nlohmann::json& answer);

/// The record as one JSON object (decimal texts as the exchange writes them).
[[nodiscard]] nlohmann::ordered_json order_record_json(const OrderRecord& record);

/// A cancel answer: `canceled` and `not_canceled` (also spelt `notCanceled`), either may be
/// absent or null; nullopt when the answer is not an object.
[[nodiscard]] std::optional<CancelAnswer> cancel_answer_of(const nlohmann::json& answer);

/// The order answer of a placed order found by a lookup: "matched" with the filled shares and
/// their cost at the order's own price when any part filled (the exchange may have filled a
/// buy for less), "matched" with unknown ("") amounts for a MATCHED record without sizes, else
/// "live" (or "delayed") while it waits; found_by_lookup is set. A failure for an order that
/// ended without a fill (cancelled, invalid), with the exchange's status.
[[nodiscard]] Result<OrderAnswer> answer_from_lookup(const OrderRecord& record, Side side);

}  // namespace echolyte::trading

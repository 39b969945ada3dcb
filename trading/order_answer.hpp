#pragma once

#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace echolyte::trading {

/// What the exchange said about an order it took (POST /order). Whatever is booked from an order
/// is booked from these figures, never from what was asked for.
struct OrderAnswer {
    /// "0x" + the order's EIP-712 hash.
    std::string order_id;
    /// "matched" (filled at once, wholly or in part), "live" (resting on the book) or "delayed"
    /// (matching postponed), lower case; "" when the order was found by a repeat (below).
    std::string status;
    /// Decimal texts as sent: what the order gave and received so far (a buy gives pUSD and
    /// receives shares, a sale the reverse); "" when nothing filled.
    std::string making_amount;
    std::string taking_amount;
    /// Trades of a matched order.
    std::vector<std::string> trade_ids;
    /// What the signed order itself carries, in whole units: the shares it trades and the pUSD
    /// it pays (buy) or asks (sale). The builder rounds the asked size to the tick's precision,
    /// so these can differ from what was asked for. 0 when the order was not built here.
    double order_shares = 0.0;
    double order_usdc = 0.0;
    /// How many times the order was sent before it was taken.
    int sends = 1;
    /// True when a repeat of the order was refused as a duplicate: an earlier send that got no
    /// usable answer had placed it. Status and amounts are then unknown here.
    bool found_by_repeat = false;
    /// True when the order was sent without an answer and then found by looking it up (its
    /// id is its hash): status and amounts are the exchange's record of it at that moment.
    bool found_by_lookup = false;
};

/// The answer of an accepted order: success true, errorMsg empty, orderID non-empty and status
/// live, matched or delayed (any case). nullopt for anything else, which is a refusal.
[[nodiscard]] std::optional<OrderAnswer> accepted_order_answer(const nlohmann::json& answer);

/// The first 16 characters of the order id, or "?" when there is none.
[[nodiscard]] std::string short_order_id(const OrderAnswer& answer);

}  // namespace echolyte::trading

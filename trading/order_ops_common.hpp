#pragma once

#include <optional>
#include <string>

#include "core/trade_event.hpp"
#include "trading/order_answer.hpp"
#include "trading/order_builder.hpp"
#include "trading/order_retry.hpp"
#include "trading/result.hpp"

namespace echolyte::trading::detail {

/// What a fill decoded from the chain tells about its token's exchange: the emitting contract
/// gives the neg-risk flag and the exchange version, so no lookup is needed for them.
struct OrderHints {
    std::optional<bool> neg_risk;
    int exchange_version = 0;  // 2 or 3 when known, else 0 (by token)
};

/// The hints of an event: its "neg_risk" (a boolean) and "exchange_version" (2 or 3).
[[nodiscard]] OrderHints hints_of(const core::TradeEvent& event);

/// Gets the shared client, then builds, signs and places a GTC limit order under the client's
/// retry policy. A failure to get the client is a failure like a refused order.
[[nodiscard]] Result<OrderAnswer> place_limit_order(const std::string& token_id, Side side,
                                                    double price, double size,
                                                    const OrderHints& hints = {},
                                                    const RetryPolicy& policy = {});

}  // namespace echolyte::trading::detail

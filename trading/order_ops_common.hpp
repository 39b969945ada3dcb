#pragma once

#include <functional>
#include <optional>
#include <string>
#include <utility>

#include "core/trade_event.hpp"
#include "trading/clob_client.hpp"
#include "trading/order_answer.hpp"
#include "trading/order_builder.hpp"
#include "trading/outcome.hpp"
#include "trading/result.hpp"
#include "trading/run_scope.hpp"

namespace echolyte::trading::detail {

/// What a fill decoded from the chain tells about its token's exchange: the emitting contract
/// gives the neg-risk flag and the exchange version, so no lookup is needed for them.
struct OrderHints {
    std::optional<bool> neg_risk;
    int exchange_version = 0;  // 2 or 3 when known, else 0 (by token)
};

/// The hints of an event: its "neg_risk" (a boolean) and "exchange_version" (2 or 3).
[[nodiscard]] OrderHints hints_of(const core::TradeEvent& event);

/// Builds, signs and places a GTC limit order with the run's client under the client's retry
/// policy, whose waits end when the run stops. nullopt when the run was over before the order
/// went out or while it waited for a repeat. A failure to get the client is a failure like a
/// refused order. `still_wanted` is asked before a late repeat (see RetryPolicy).
[[nodiscard]] std::optional<PlaceResult> place_for_run(
    const RunScope& run, const std::string& token_id, Side side, double price, double size,
    const OrderHints& hints = {}, std::function<std::optional<std::string>()> still_wanted = {});

/// An order the exchange took after its run had ended: nobody would follow it, so it is
/// cancelled at once and what filled of it (the answer's figures, then the book's record) is
/// booked in the run's tracker, as it is the account's. The order's change as it ends; nothing
/// when the run follows no orders (the order is still cancelled).
[[nodiscard]] std::optional<OrderChange> cancel_after_stop(const RunScope& run,
                                                           const PlacedOrder& order,
                                                           const OrderAnswer& answer);

/// Shares rounded down to `decimals` places: an order never offers more than is held.
[[nodiscard]] double shares_down(double shares, int decimals = 4);

/// A buy or sale result (BuyResult, SellResult) refused for `kind`, with the text shown.
template <class R>
[[nodiscard]] R refused(const std::string& message, FailureKind kind = FailureKind::other) {
    R r;
    r.message = message;
    r.failure = kind;
    return r;
}

/// A buy or sale result passed over for `reason`, with the text journalled.
template <class R>
[[nodiscard]] R skipped(SkipReason reason, const std::string& message) {
    R r;
    r.message = message;
    r.outcome = Outcome::skipped;
    r.skip = reason;
    return r;
}

/// A buy or sale result of a run that was over.
template <class R>
[[nodiscard]] R stopped() {
    R r;
    r.message = std::string(RUN_STOPPED);
    r.outcome = Outcome::stopped;
    return r;
}

}  // namespace echolyte::trading::detail

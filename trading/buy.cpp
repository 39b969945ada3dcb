#include "core/clock.hpp"
#include "core/config.hpp"
#include "core/numbers.hpp"
#include "core/params.hpp"
#include "core/registries.hpp"
#include "core/state.hpp"
#include "core/text.hpp"
#include "monitor/endpoints.hpp"
#include "trading/client_registry.hpp"
#include "trading/fees.hpp"
#include "trading/operations.hpp"
#include "trading/order_errors.hpp"
#include "trading/order_ops_common.hpp"

namespace echolyte::trading {

namespace {

constexpr double BAND_CHECK_TIMEOUT_S = 4.0;

BuyResult failed(const std::string& message, FailureKind kind = FailureKind::other) {
    return detail::refused<BuyResult>(message, kind);
}

BuyResult skipped(SkipReason reason, const std::string& message) {
    return detail::skipped<BuyResult>(reason, message);
}

BuyResult stopped() {
    return detail::stopped<BuyResult>();
}

}  // namespace

std::optional<std::string> price_band_check(const std::string& token_id) {
    const auto mid = monitor::fetch_midpoint(token_id, BAND_CHECK_TIMEOUT_S);
    // Without a price the copy goes on: the band was met when it was decided.
    if (!mid || !(*mid > 0)) return std::nullopt;
    if (const core::PriceBand band = core::price_band(); *mid < band.min || *mid > band.max)
        return "price " + core::format_fixed(*mid, 3) + " out of range";
    return std::nullopt;
}

namespace {

/// Sends a live copy buy, and once more after refreshing the collateral allowance when the
/// exchange found the balance short. A result ends the buy; otherwise `order` holds the answer.
std::optional<BuyResult> place_buy(const RunScope& run, const core::TradeEvent& event,
                                   const std::string& token, double order_price, double shares,
                                   double bet, const std::string& ts,
                                   std::optional<OrderAnswer>& order) {
    const auto hints = detail::hints_of(event);
    // A copy held up by a restart is checked against the price band before it goes late.
    const auto band = [token] { return price_band_check(token); };
    auto placed = detail::place_for_run(run, token, Side::buy, order_price, shares, hints, band);
    if (!placed) return stopped();
    if (*placed) {
        run.log("[" + ts + "] BUY placed: orderID=" + short_order_id(**placed));
    } else {
        // Classified on the exchange's own words: the duplicate test needs the order hash,
        // which the scrubbed text shown to the user no longer holds.
        const FailureKind kind = placed->failure().kind;
        const std::string failure = core::scrub_secrets(placed->error());
        if (kind == FailureKind::duplicate)
            return skipped(SkipReason::duplicate, skip_result(kind));
        if (kind == FailureKind::size_too_small)
            return failed(
                "Order too small (" + core::py_repr(shares) + "sh). Increase Ratio or Min Bet.",
                kind);
        run.log("[" + ts + "] BUY error (" + std::string(kind_name(kind)) +
                    "): " + core::cut(failure, 120),
                true);
        if (kind != FailureKind::insufficient_balance) return failed(failure, kind);
        // One retry after refreshing the collateral allowance, with the run's own client:
        // a settings save meanwhile neither changes the account nor revives the run.
        if (run.active()) (void)approve_allowances(run);
        (void)run.wait(core::seconds(core::BUY_RETRY_WAIT));
        placed = detail::place_for_run(run, token, Side::buy, order_price,
                                       core::round_to(shares, 4), hints, band);
        if (!placed) return stopped();
        if (!*placed) {
            run.log("[" + ts + "] BUY retry failed: " +
                        core::cut(core::scrub_secrets(placed->error()), 80),
                    true);
            return failed("Insufficient balance. Need ~$" + core::format_fixed(bet, 2) + ". " +
                              core::cut(failure, 200),
                          FailureKind::insufficient_balance);
        }
    }
    order = **placed;
    return std::nullopt;
}

/// A copy buy the exchange took after the run stopped.
BuyResult buy_after_stop(const RunScope& run, const std::string& token, const std::string& ts,
                         double order_price, double shares, std::optional<OrderAnswer> order) {
    // On the book already, but nobody follows it any more: it comes off at once, and
    // what filled of it meanwhile is the account's and booked.
    auto change = detail::cancel_after_stop(
        run, PlacedOrder{token, Side::buy, order_price, shares, {}}, *order);
    run.log("[" + ts + "] BUY answered after the run stopped: orderID=" + short_order_id(*order) +
                " cancelled" +
                (change && change->filled > 0
                     ? ", " + core::format_fixed(change->filled, 2) + " sh filled"
                     : std::string(", nothing filled")),
            true);
    BuyResult out = stopped();
    out.order = std::move(order);
    out.change = change;
    if (change) {
        out.shares = change->filled;
        out.cost = change->filled_usdc;
    }
    return out;
}

}  // namespace

BuyResult execute_buy(const RunScope& run, const core::TradeEvent& event, double bet, bool live) {
    const std::string token = event.asset();
    const double price = event.price();
    const std::string ts = core::local_hms();
    if (token.empty() || !(price > 0)) return failed("missing token_id or price");
    // A copy at the trader's price takes liquidity: the market's taker fee comes on top of the
    // price, so the shares are sized for price and fee to fit the bet (the cached schedule; no
    // request on the copy path).
    const FeeSchedule schedule = fee_schedule_of(token);
    double shares =
        schedule.rate > 0 ? shares_within(bet, price, schedule, 4) : core::round_to(bet / price, 4);
    double fee = taker_fee(shares, price, schedule);
    double cost = schedule.rate > 0 ? core::round_to(shares * price + fee, 6) : bet;
    std::optional<OrderAnswer> order;

    if (live) {
        const double order_price = core::round_to(price, 4);
        if (auto out = place_buy(run, event, token, order_price, shares, bet, ts, order))
            return std::move(*out);
        // Booked as the signed order carries it: the builder rounds the size down to the
        // tick's precision and computes the amounts from it.
        if (order->order_shares > 0) {
            shares = order->order_shares;
            fee = taker_fee(shares, order_price, schedule);
            cost = core::round_to(order->order_usdc + fee, 6);
        }
        if (!run.active())
            return buy_after_stop(run, token, ts, order_price, shares, std::move(order));
    }
    if (!run.active()) return stopped();
    if (order && run.tracker()) {
        // Followed: held is what the exchange says filled, now and as it reports more.
        PlacedOrder placed{token, Side::buy, core::round_to(price, 4), shares, {}, schedule};
        const OrderChange change = run.tracker()->add(placed, *order);
        BuyResult out{true,  "", change.filled, change.filled_usdc, change.fee, std::move(order),
                      change};
        out.outcome = outcome_of(change);
        return out;
    }
    run.state()->book_buy(token, shares, cost);
    BuyResult out{true, "", shares, cost, fee, std::move(order), std::nullopt};
    out.outcome = out.order ? Outcome::placed : Outcome::filled;
    return out;
}

Outcome outcome_of(const std::optional<OrderChange>& change) {
    if (!change) return Outcome::placed;
    return change->filled > 0 ? Outcome::filled : Outcome::resting;
}

}  // namespace echolyte::trading

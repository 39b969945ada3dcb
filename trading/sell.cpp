#include <algorithm>
#include <cmath>
#include <memory>
#include <optional>
#include <utility>

#include "core/account.hpp"
#include "core/clock.hpp"
#include "core/config.hpp"
#include "core/env.hpp"
#include "core/market_info.hpp"
#include "core/numbers.hpp"
#include "core/registries.hpp"
#include "core/run_data.hpp"
#include "core/state.hpp"
#include "core/text.hpp"
#include "monitor/data_api.hpp"
#include "trading/client_registry.hpp"
#include "trading/fees.hpp"
#include "trading/operations.hpp"
#include "trading/order_errors.hpp"
#include "trading/order_ops_common.hpp"

namespace echolyte::trading {

namespace {

constexpr double BALANCE_LOOKUP_TIMEOUT_S = 4.0;
constexpr int ZERO_ANSWERS_TO_DROP = 3;
// Less than this is no sale: the order builder rounds sizes to hundredths of a share.
constexpr double MIN_SALE_SHARES = 0.01;

// A claimed position, handed back when the sale ends without closing it (also when something
// unexpected is thrown), so that a failed sale never leaves the position blocked.
class Claim {
  public:
    Claim(std::shared_ptr<core::State> st, std::string token, core::ClaimedPosition held)
        : m_st(std::move(st)), m_token(std::move(token)), m_held(held) {}
    Claim(const Claim&) = delete;
    Claim& operator=(const Claim&) = delete;
    ~Claim() {
        if (m_open) m_st->release_position(m_token);
    }

    [[nodiscard]] const core::ClaimedPosition& held() const { return m_held; }

    /// Closes the claimed part of the position and realises `pnl` when given. Shares and cost
    /// that buys booked while the sale was under way are not part of the sale: they stay as
    /// the token's position, after the positions opened earlier.
    void close(std::optional<double> pnl) {
        m_st->with([&](core::StateData& d) {
            const double* shares = d.our_positions.find(m_token);
            const double* cost = d.our_costs.find(m_token);
            const double now_shares = shares ? *shares : 0.0;
            const double now_cost = cost ? *cost : 0.0;
            const bool bought_meanwhile =
                shares && (now_shares != m_held.shares || now_cost != m_held.cost);
            d.our_positions.erase(m_token);
            d.our_costs.erase(m_token);
            if (bought_meanwhile) {
                d.our_positions.set(m_token, now_shares - m_held.shares);
                d.our_costs.set(m_token, now_cost - m_held.cost);
            }
            if (pnl) d.total_pnl += *pnl;
        });
        m_open = false;
        m_st->release_position(m_token);
    }

  private:
    std::shared_ptr<core::State> m_st;
    std::string m_token;
    core::ClaimedPosition m_held;
    bool m_open = true;
};

}  // namespace

double get_real_balance(const RunScope& run, const std::string& token_id) {
    auto client = run.client();
    if (!client) return -1.0;
    const std::string_view asset = conditional_asset_type(token_id);
    auto shares = [&]() -> double {
        auto r = (*client)->get_balance_allowance(asset, token_id);
        if (!r || !r->is_object() || !r->contains("balance")) return -1.0;
        // 6-decimal base units, as text (or a number).
        const auto value = balance_usdc_of(*r);
        return value && std::isfinite(*value) && *value >= 0 ? *value : -1.0;
    };
    const double first = shares();
    if (first != 0.0) return first;
    // The exchange keeps the figure cached: before a zero counts, have it looked at afresh.
    if (!(*client)->update_balance_allowance(asset, token_id)) return first;
    const double second = shares();
    return second < 0 ? first : second;
}

double get_public_balance(const std::string& token_id) {
    // The data API's open positions of the account, narrowed to the token's market when the
    // market is known.
    auto user = core::env_value("WALLET_ADDRESS");
    if (!user) return -1.0;
    const auto market = core::market_info().get(token_id);
    const auto size = monitor::fetch_position_size(
        *user, token_id, market ? market->condition_id : std::string(), BALANCE_LOOKUP_TIMEOUT_S);
    return size ? *size : -1.0;
}

namespace {

SellResult sale_failed(const std::string& message, FailureKind kind = FailureKind::other) {
    return detail::refused<SellResult>(message, kind);
}

SellResult sale_skipped(SkipReason reason, const std::string& message) {
    return detail::skipped<SellResult>(reason, message);
}

SellResult sale_stopped() {
    return detail::stopped<SellResult>();
}

/// Narrows a live sale's `shares` to what the account still holds and no open sale of the run
/// offers already, rounded down to the order's precision. A result ends the sale with it.
std::optional<SellResult> fit_to_holdings(const RunScope& run, core::State& st, Claim& claim,
                                          const std::string& token, double& shares) {
    double real = get_real_balance(run, token);
    if (!run.active()) return sale_stopped();  // the claim gives the position back
    // The account holds every trader's shares of the token: this sale sells this trader's only.
    if (const double others = real > 0 ? core::held_for_others(run.data(), token) : 0.0; others > 0)
        real = real - others < MIN_SALE_SHARES ? 0.0 : real - others;
    if (real == 0.0 && run.tracker()) {
        // The booked shares are what the exchange reported filled; its balance figure
        // lags a fresh fill. A zero read is a reason to try again later, never to drop
        // the position.
        return sale_skipped(SkipReason::zero_balance_retry, std::string(SKIP_ZERO_BALANCE_RETRY));
    }
    if (real == 0.0) {
        const int count =
            st.with([&](core::StateData& d) { return ++d.zero_balance_count[token]; });
        if (count < ZERO_ANSWERS_TO_DROP)
            return sale_skipped(SkipReason::zero_balance_retry,
                                std::string(SKIP_ZERO_BALANCE_RETRY));
        st.with([&](core::StateData& d) { d.zero_balance_count.erase(token); });
        claim.close(std::nullopt);
        return sale_skipped(SkipReason::never_filled, "order never filled (0 balance)");
    }
    if (real > 0) {
        st.with([&](core::StateData& d) { d.zero_balance_count.erase(token); });
        // What the copies bought and the account still has: shares the user bought by
        // hand are not the copies' to sell.
        shares = std::min(shares, real);
    }
    if (run.tracker()) {
        // Shares that open sales of this run already offer are not offered twice.
        shares -= run.tracker()->selling(token);
        if (shares < MIN_SALE_SHARES) return sale_skipped(SkipReason::no_position, "no position");
    }
    // Rounded down: rounding 12.34996 to the nearest would offer 12.35, more than held.
    shares = detail::shares_down(shares);
    if (shares < MIN_SALE_SHARES) return sale_skipped(SkipReason::no_position, "no position");
    return std::nullopt;
}

/// A sale order the exchange refused: logged, and sorted into a skip (a duplicate) or a failure.
SellResult sale_refused(const RunScope& run, const PlaceResult& placed, const std::string& ts) {
    // Classified on the exchange's own words (the scrubbed text loses the order hash).
    const FailureKind kind = placed.failure().kind;
    const std::string failure = core::scrub_secrets(placed.error());
    run.log("[" + ts + "] SELL error (" + std::string(kind_name(kind)) +
                "): " + core::cut(failure, 120),
            true);
    if (kind == FailureKind::duplicate)
        return sale_skipped(SkipReason::duplicate, skip_result(kind));
    return sale_failed(failure, kind);
}

/// A sale the exchange took after the run stopped.
SellResult sale_after_stop(const RunScope& run, const std::string& token, const std::string& ts,
                           double sell_price, double shares, std::optional<OrderAnswer> order) {
    // On the book already, but nobody follows it any more: it comes off at once, and
    // what sold of it meanwhile is the account's and booked.
    const double size = order->order_shares > 0 ? order->order_shares : shares;
    auto change = detail::cancel_after_stop(
        run, PlacedOrder{token, Side::sell, sell_price, size, {}}, *order);
    run.log("[" + ts + "] SELL answered after the run stopped: orderID=" + short_order_id(*order) +
                " cancelled" +
                (change && change->filled > 0
                     ? ", " + core::format_fixed(change->filled, 2) + " sh sold"
                     : std::string(", nothing sold")),
            true);
    SellResult out = sale_stopped();
    out.order = std::move(order);
    out.change = change;
    if (change) out.pnl = change->delta_pnl;
    return out;
}

/// A sale the run's tracker follows from its answer on.
SellResult followed_sale(const RunScope& run, const std::string& token, double sell_price,
                         double shares, std::optional<OrderAnswer> order) {
    // Followed: what the exchange says sold is booked, now and as it reports more;
    // the rest stays held (the claim is handed back when this returns).
    const double size = order->order_shares > 0 ? order->order_shares : shares;
    PlacedOrder sale{token, Side::sell, sell_price, size, {}, fee_schedule_of(token)};
    const OrderChange change = run.tracker()->add(sale, *order);
    SellResult out{true, change.delta_pnl, "", std::move(order), change, change.fee};
    out.outcome = outcome_of(change);
    return out;
}

}  // namespace

SellResult execute_sell(const RunScope& run, const core::TradeEvent& event, bool live) {
    const std::string token = event.asset();
    const std::string ts = core::local_hms();
    // Not const: each is returned by a move.
    SellResult stopped = sale_stopped();
    SellResult no_position = sale_skipped(SkipReason::no_position, "no position");
    if (token.empty()) return no_position;
    if (!run.active()) return stopped;
    const auto& st = run.state();
    // The position is claimed before anything goes out, so a concurrent seller of the same
    // token finds no position and books nothing.
    auto held = st->claim_position(token);
    if (!held) return no_position;
    Claim claim(st, token, *held);
    double shares = held->shares;
    const double cost = held->cost;
    if (shares <= 0) return sale_failed("0 shares");
    const double price = event.price();
    std::optional<OrderAnswer> order;

    if (live) {
        if (auto out = fit_to_holdings(run, *st, claim, token, shares)) return std::move(*out);
        const double p = price > 0 ? price : cost / std::max(shares, 0.0001);
        const double sell_price = std::min(SELL_PRICE_CAP, core::round_to(p, 4));
        auto placed = detail::place_for_run(run, token, Side::sell, sell_price, shares);
        if (!placed) return stopped;
        if (!*placed) return sale_refused(run, *placed, ts);
        run.log("[" + ts + "] SELL placed: orderID=" + short_order_id(**placed));
        order = **placed;
        if (!run.active())
            return sale_after_stop(run, token, ts, sell_price, shares, std::move(order));
        if (run.tracker()) return followed_sale(run, token, sell_price, shares, std::move(order));
    }
    if (!run.active()) return stopped;
    // Proceeds net of the taker fee a sale at this price pays.
    const double fee = taker_fee(shares, price, fee_schedule_of(token));
    const double pnl = price > 0 ? core::round_to(shares * price - fee - cost, 4) : 0.0;
    claim.close(pnl);
    SellResult out{true, pnl, "", std::move(order), std::nullopt, price > 0 ? fee : 0.0};
    out.shares = shares;
    out.proceeds = price > 0 ? core::round_to(shares * price - fee, 6) : 0.0;
    out.outcome = out.order ? Outcome::placed : Outcome::filled;
    return out;
}

}  // namespace echolyte::trading

#include "engine/exits.hpp"

#include <algorithm>
#include <cmath>
#include <vector>

#include "core/clock.hpp"
#include "core/config.hpp"
#include "core/numbers.hpp"
#include "core/state.hpp"
#include "core/text.hpp"
#include "engine/copy_decisions.hpp"
#include "engine/journal_hooks.hpp"
#include "engine/order_follow.hpp"
#include "monitor/order_book.hpp"
#include "trading/order_errors.hpp"

namespace echolyte::engine {

namespace {

// Less than this is no position to sell (the order builder works in hundredths of a share).
constexpr double MIN_SALE_SHARES = 0.01;
// How often an exit that waits for an answer (a buy on its way, a cancel, a sale's trades)
// is looked at again.
constexpr double LOOK_STEP_S = 0.2;
// Longest wait between two sales that met no shares in the account's balance.
constexpr double ZERO_BALANCE_STEP_MAX_S = 8.0;
constexpr double BOOK_TIMEOUT_S = 4.0;

std::string or_question(const std::string& s) {
    return s.empty() ? "?" : s;
}

// A price with up to four decimals and no trailing zeros: "0.5", "0.455".
std::string price_text(double p) {
    std::string t = core::format_fixed(core::round_to(p, 4), 4);
    while (!t.empty() && t.back() == '0') t.pop_back();
    if (!t.empty() && t.back() == '.') t.pop_back();
    return t.empty() ? "0" : t;
}

void emit_row(SignalEmitter& e, const std::string& ts, const std::string& market,
              const std::string& outcome, const std::string& price, const std::string& amount,
              const std::string& token, const std::string& row_key, bool live) {
    // A dry run's sale follows no order: it is booked.
    e.send(TradeRow{ts, "BC", "SELL", outcome, market, price, amount, token, row_key,
                    live ? std::string() : std::string(ROW_BOOKED)});
}

void say_no_position(const RunContext& ctx, const Exit& x) {
    journal_skip(ctx, x.event, x.trader_usdc, "no position", true);
    emit_log(*ctx.emitter, "[" + x.ts + "] SELL (no position) " + core::cut(x.title, 40));
}

double sell_ttl_or_default() {
    const double ttl = core::sell_order_ttl_s();
    return ttl > 0 ? ttl : core::DEFAULT_SELL_ORDER_TTL_S;
}

// The orders whose cancel may go out now (each at most once a second).
std::vector<std::string> due_for_cancel(Exit& x, const std::vector<std::string>& ids, double now) {
    constexpr double CANCEL_AGAIN_S = 1.0;
    std::vector<std::string> out;
    for (const auto& id : ids) {
        auto [at, fresh] = x.cancel_again_at.try_emplace(id, 0.0);
        if (!fresh && at->second > now) continue;
        at->second = now + CANCEL_AGAIN_S;
        out.push_back(id);
    }
    return out;
}

}  // namespace

void report_sale(const RunContext& ctx, const Exit& x, const trading::SellResult& result,
                 double held_shares, double held_cost, double price, bool again) {
    auto& e = *ctx.emitter;
    const std::string cents = std::to_string(cents_of(price));
    const std::string& ts = x.ts;
    const bool after_stop = result.outcome == trading::Outcome::stopped;
    if (after_stop && !(result.change && result.change->filled > 0)) {
        emit_log(e, "[" + ts + "] SELL " + or_question(x.outcome) + " " + cents + "c  " +
                        core::cut(x.title, 35) + std::string(trading::RUN_STOPPED_SUFFIX));
        return;
    }
    if (result.ok || after_stop) {
        // A sale answered after the run stopped was cancelled at once; what it sold is the
        // account's and is recorded all the same.
        const std::string pnl = pnl_text(result.pnl);
        const BookedTrade booked =
            booked_sale(x.event, {x.token, x.title, x.outcome}, result, held_shares, held_cost,
                        price, x.trader_usdc, ctx.live);
        journal_booked(
            ctx, booked,
            [c = without_journal(ctx), ts, delay = x.delay, outcome = x.outcome, cents,
             title = x.title, token = x.token, pnl, fills = x.fills, after_stop, again,
             trader = std::to_string(cents_of(x.event.price())), change = result.change] {
                auto& em = *c.emitter;
                emit_row(em, ts, core::cut(title, 35), outcome, cents + "¢", pnl, token,
                         change ? change->order_id : std::string(), c.live);
                if (again)
                    emit_log(em, core::log_stamp() + "SELL again at the best bid " + cents +
                                     "c (the trader's " + trader + "c)  " + core::cut(title, 35));
                else if (!after_stop)
                    em.send(CopySold{ts, delay, outcome, cents, title, pnl, fills});
                if (change) show_order_change(c, *change, true);
                emit_stats(c);
            });
        return;
    }
    if (result.outcome == trading::Outcome::skipped &&
        result.skip != trading::SkipReason::never_filled) {
        journal_skip(ctx, x.event, x.trader_usdc, trading::skip_text(result.message), true);
    } else if (result.skip == trading::SkipReason::never_filled) {
        journal_skip(ctx, x.event, x.trader_usdc, "never filled", true);
        emit_log(e, "[" + ts + "] SELL skip (never filled) " + core::cut(x.title, 40));
    } else {
        journal_failure(ctx, x.event, x.trader_usdc, held_shares * price, result.message, true);
        e.send(CopyFailed{ts, x.delay, true, x.outcome, cents, x.title, result.message});
    }
    emit_stats(ctx);
}

void ExitFollower::trader_sold(const RunContext& ctx, Exit exit) {
    const double now = core::mono_now();
    auto it = m_exits.find(exit.token);
    if (it == m_exits.end()) {
        it = m_exits.emplace(exit.token, std::move(exit)).first;
    } else {
        // A newer sale of the trader: its price is the one to meet from now on, and a sale of
        // ours resting above it comes off.
        Exit& x = it->second;
        const auto& tracker = ctx.run.tracker();
        if (tracker && !x.sale_id.empty()) {
            const auto s = tracker->status(x.sale_id);
            x.reprice = s && s->price > exit.event.price() + 1e-9;
        }
        x.event = std::move(exit.event);
        x.trader_usdc = exit.trader_usdc;
        x.ts = std::move(exit.ts);
        x.delay = std::move(exit.delay);
        x.fills = exit.fills;
        x.sends = 0;
    }
    it->second.next_try = now;
    if (!attempt(ctx, it->second, now)) m_exits.erase(it);
}

void ExitFollower::trader_bought(const std::string& token) {
    m_exits.erase(token);
}

bool ExitFollower::pending(const std::string& token) const {
    return m_exits.contains(token);
}

void ExitFollower::follow(const RunContext& ctx) {
    if (!ctx.run.active()) return;
    const double now = core::mono_now();
    if (ctx.live && ctx.run.tracker()) cancel_stale_sales(ctx, now);
    std::vector<std::string> due;
    for (const auto& [token, x] : m_exits)
        if (x.next_try <= now) due.push_back(token);
    for (const auto& token : due) {
        auto it = m_exits.find(token);
        if (it == m_exits.end()) continue;
        if (!attempt(ctx, it->second, core::mono_now())) m_exits.erase(it);
    }
}

void ExitFollower::cancel_stale_sales(const RunContext& ctx, double now) {
    const auto& tracker = ctx.run.tracker();
    const double ttl = core::sell_order_ttl_s();
    std::vector<std::string> stale;
    for (const auto& id : tracker->expired_sales(now, ttl)) {
        const auto s = tracker->status(id);
        // An exit's own sales are offered again by its next look.
        if (!s || m_exits.contains(s->token)) continue;
        auto [at, fresh] = m_sale_cancels.try_emplace(id, 0.0);
        if (at->second > now) continue;
        at->second = now + ttl;
        stale.push_back(id);
    }
    for (auto it = m_sale_cancels.begin(); it != m_sale_cancels.end();) {
        const auto s = tracker->status(it->first);
        const bool open = s && (s->state == trading::OrderState::pending ||
                                s->state == trading::OrderState::resting ||
                                s->state == trading::OrderState::partly_filled);
        it = open ? std::next(it) : m_sale_cancels.erase(it);
    }
    if (!stale.empty()) cancel_orders(ctx, stale, "rested past its time");
}

bool ExitFollower::attempt(const RunContext& ctx, Exit& x, double now) {
    if (!ctx.run.active()) return false;
    if (waits_for_buy(ctx, x, now)) return true;
    if (ctx.live && ctx.run.tracker()) {
        if (const auto done = clear_book(ctx, x, now)) return *done;
    }
    const auto st = ctx.run.state();
    const double held = st->position_shares(x.token);
    if (const auto done = without_shares(ctx, x, now, held)) return *done;
    double price = x.event.price();
    if (const auto done = reprice_at_best_bid(ctx, x, now, price)) return *done;
    return sell(ctx, x, now, *st, held, price);
}

bool ExitFollower::waits_for_buy(const RunContext& ctx, Exit& x, double now) {
    const auto& tracker = ctx.run.tracker();
    // A copy buy of the token still on its way to the book: its answer decides what is held.
    if (!tracker || !tracker->buying(x.token)) return false;
    if (!x.waiting_said) {
        emit_log(*ctx.emitter, "[" + x.ts + "] SELL waits for the copy buy of " +
                                   core::cut(x.title, 40) + " still on its way");
        x.waiting_said = true;
    }
    x.next_try = now + LOOK_STEP_S;
    return true;
}

std::optional<bool> ExitFollower::clear_book(const RunContext& ctx, Exit& x, double now) {
    const auto& tracker = ctx.run.tracker();
    const double ttl = core::sell_order_ttl_s();
    // The trader leaves the market: our copy buys of it still on the book come off first,
    // and what they filled is booked before the sale is sized.
    const auto resting = due_for_cancel(x, tracker->open_buys_of(x.token), now);
    if (!resting.empty()) cancel_orders(ctx, resting, "the trader sold");
    // A sale of ours on the book: left alone until its time is up (or the trader sold
    // lower), then taken off and offered again.
    auto open = tracker->open_sales_of(x.token);
    if (open.empty()) return std::nullopt;
    std::vector<std::string> stale;
    if (x.reprice) {
        stale = open;
    } else {
        for (const auto& id : tracker->expired_sales(now, ttl))
            if (std::find(open.begin(), open.end(), id) != open.end()) stale.push_back(id);
    }
    if (stale.empty()) {
        x.next_try = now + LOOK_STEP_S;
        return true;
    }
    stale = due_for_cancel(x, stale, now);
    if (!stale.empty())
        cancel_orders(ctx, stale,
                      x.reprice ? "the trader sold lower" : "the sale rested past its time");
    x.reprice = false;
    if (!ctx.run.active()) return false;
    if (!tracker->open_sales_of(x.token).empty()) {
        x.next_try = now + LOOK_STEP_S;  // not off the book yet
        return true;
    }
    return std::nullopt;
}

std::optional<bool> ExitFollower::without_shares(const RunContext& ctx, Exit& x, double now,
                                                 double held) {
    const auto& tracker = ctx.run.tracker();
    if (ctx.live && tracker && !x.sale_id.empty() && held < MIN_SALE_SHARES) {
        // Sold, but a trade of the sale may still fail on chain and give the shares back.
        const auto s = tracker->status(x.sale_id);
        if (s && s->filled > 0 && !s->confirmed) {
            x.next_try = now + LOOK_STEP_S;
            return true;
        }
    }
    if (held < MIN_SALE_SHARES) {
        if (!x.sold_any && x.sends == 0) say_no_position(ctx, x);
        return false;
    }
    return std::nullopt;
}

std::optional<bool> ExitFollower::reprice_at_best_bid(const RunContext& ctx, Exit& x, double now,
                                                      double& price) {
    // The price: the trader's for the first sale at it, the best bid for a sale offered again.
    const double trader = x.event.price();
    if (!ctx.live || x.sends <= 0) return std::nullopt;
    const double slip = core::sell_max_slippage();
    const auto bid = monitor::fetch_best_bid(x.token, BOOK_TIMEOUT_S);
    if (!ctx.run.active()) return false;
    if (!bid || *bid < trader - slip - 1e-9) {
        emit_log(*ctx.emitter, core::log_stamp() + "SELL kept: " +
                                   (bid ? "best bid " + price_text(*bid) : std::string("no bid")) +
                                   " is more than " + price_text(slip) + " below the trader's " +
                                   price_text(trader) + "  " + core::cut(x.title, 35));
        x.next_try = now + sell_ttl_or_default();
        return true;
    }
    price = *bid;
    return std::nullopt;
}

bool ExitFollower::sell(const RunContext& ctx, Exit& x, double now, const core::State& st,
                        double held, double price) {
    core::TradeEvent offer = x.event;
    offer.json()["price"] = price;
    double held_cost = 0.0;
    st.with([&](const core::StateData& d) {
        if (const double* v = d.our_positions.find(x.token)) held = *v;
        if (const double* v = d.our_costs.find(x.token)) held_cost = *v;
    });
    auto result = trading::execute_sell(ctx.run, offer, ctx.live);
    if (result.skip == trading::SkipReason::zero_balance_retry)
        return wait_for_balance(ctx, x, now, held, price);
    x.zero_since = 0.0;
    if (result.skip == trading::SkipReason::no_position) {
        // Another sale (the auto-sell's) has the position on the wire: looked at again.
        x.next_try = now + LOOK_STEP_S;
        return true;
    }
    report_sale(ctx, x, result, held, held_cost, price, ctx.live && x.sends > 0);
    if (result.ok && result.change) {
        x.sale_id = result.change->order_id;
        x.sold_any = true;
        ++x.sends;
        x.next_try = now + LOOK_STEP_S;
        return true;
    }
    return false;
}

bool ExitFollower::wait_for_balance(const RunContext& ctx, Exit& x, double now, double held,
                                    double price) {
    // The exchange's balance lags a fresh fill: the same sale again a little later.
    const double first = core::seconds(core::SELL_BALANCE_RETRY);
    if (x.zero_since == 0.0) {
        x.zero_since = now;
        x.backoff = first;
        emit_log(*ctx.emitter,
                 core::log_stamp() + "SELL waits: the account's balance does not show the " +
                     shares_text(held) + " sh of " + core::cut(x.title, 35) + " yet; trying again");
    } else {
        x.backoff = std::min(x.backoff * 2.0, std::max(first, ZERO_BALANCE_STEP_MAX_S));
    }
    const double waited = now - x.zero_since;
    const double bound = core::seconds(core::SELL_BALANCE_WAIT);
    if (waited >= bound) {
        const std::string why = "the account's balance showed none of the " + shares_text(held) +
                                " sh held for " + core::format_fixed(waited, 0) +
                                " s; the position is kept";
        journal_failure(ctx, x.event, x.trader_usdc, held * price, why, true);
        emit_log(*ctx.emitter,
                 "[" + x.ts + "]" + x.delay + " SELL FAIL " + or_question(x.outcome) + " " +
                     std::to_string(cents_of(price)) + "c  " + core::cut(x.title, 35) + ": " + why,
                 true);
        emit_stats(ctx);
        return false;
    }
    x.next_try = now + std::min(x.backoff, std::max(0.0, bound - waited));
    return true;
}

}  // namespace echolyte::engine

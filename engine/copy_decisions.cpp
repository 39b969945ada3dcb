#include "engine/copy_decisions.hpp"

#include <cmath>
#include <mutex>
#include <string_view>
#include <tuple>
#include <utility>

#include "core/account.hpp"
#include "core/clock.hpp"
#include "core/config.hpp"
#include "core/market_info.hpp"
#include "core/numbers.hpp"
#include "core/params.hpp"
#include "core/region.hpp"
#include "core/registries.hpp"
#include "core/run.hpp"
#include "core/state.hpp"
#include "core/text.hpp"
#include "core/traders.hpp"
#include "engine/journal_hooks.hpp"
#include "engine/order_follow.hpp"
#include "engine/snapshots.hpp"
#include "monitor/activity.hpp"
#include "monitor/markets.hpp"
#include "monitor/token_facts.hpp"
#include "trading/client_registry.hpp"
#include "trading/operations.hpp"
#include "trading/order_errors.hpp"
#include "trading/run_scope.hpp"

namespace echolyte::engine {

namespace {

constexpr double BALANCE_FAILURE_LOG_INTERVAL_S = 60.0;

std::string money2(double x) {
    return core::format_fixed(x, 2);
}

// {ts} of a group: the local time of the first event's processing, else now.
std::string group_ts(const core::TradeEvent& ev) {
    auto p = ev.num_opt("processed_at");
    return core::local_hms(p ? *p : core::wall_now());
}

std::string or_question(const std::string& s) {
    return s.empty() ? "?" : s;
}

// A trade time above this is written in milliseconds (it is past the year 5000 in seconds).
constexpr double MILLISECOND_STAMPS = 1e11;

void emit_row(SignalEmitter& e, const std::string& ts, const std::string& action,
              const std::string& side, const std::string& market, const std::string& price,
              const std::string& amount, const std::string& token, const std::string& row_key = {},
              const std::string& state = {}) {
    e.send(TradeRow{ts, "BC", action, side, market, price, amount, token, row_key, state});
}

/// A row's state without an order: a dry run's booking says so.
std::string booked_state(const RunContext& ctx) {
    return ctx.live ? std::string() : std::string(ROW_BOOKED);
}

constexpr double MARKET_LOOKUP_TIMEOUT_S = 4.0;
// How a buy's result begins when the book refused the copy as below the market's minimum.

// The smallest order the token's market takes, in shares: from the market cache, else (with
// `ask`) asked once from the listings and cached. 0 when unknown.
double min_order_size(const std::string& token, bool ask) {
    if (auto m = core::market_info().get(token); m && m->min_size > 0) return m->min_size;
    if (!ask) return 0.0;
    const auto found = monitor::lookup_market(token, MARKET_LOOKUP_TIMEOUT_S);
    if (!found.market) return 0.0;
    monitor::cache_listing(*found.market);
    const auto m = core::market_info().get(token);
    return m ? m->min_size : 0.0;
}

// Reserves `bet` in the account's hourly window (or grows the task's reservation to it): the
// skip reason, or nothing when the bet fits the account's cap and the trader's own share of it.
// A buy holds its full price in the window from the moment it is decided, so buys decided while
// others wait for their answer count them, whichever trader they copy.
std::optional<std::string> reserve_within_cap(const RunContext& ctx, double bet,
                                              long long& reservation) {
    const double limit = hourly_limit(ctx);
    const auto& run = ctx.run.data();
    const double own = core::trader_hourly_limit(run.hourly_share(), limit);
    const auto& account = run.account();
    const core::ReserveResult r = reservation != 0
                                      ? account->resize_reservation(reservation, bet, limit, own)
                                      : account->reserve_hourly(bet, limit, run.trader_tag(), own);
    if (r.over_share)
        return "hourly share $" + money2(r.trader_spent) + "/$" + money2(r.trader_limit);
    if (r.id == 0) return "hourly $" + money2(r.spent) + "/$" + money2(r.limit);
    reservation = r.id;
    return std::nullopt;
}

// A copy of `bet` ($) and `shares` below the market's minimum order size, raised to it when that
// stays within the hourly cap: the bet and shares to buy, or nothing when the copy is skipped
// (with its line). The minimum comes from the market cache; `ask` looks it up when it is not
// there (after the book refused the copy as too small: the copy's path asks nothing before).
// The raised bet takes the task's reservation's place in the window.
std::optional<std::pair<double, double>> raise_to_minimum(const RunContext& ctx,
                                                          CopyDecisions::BuyTask& t, double bet_now,
                                                          double shares_now, bool ask) {
    const std::pair<double, double> as_is{bet_now, shares_now};
    const double price = t.event.price();
    if (!(price > 0) || t.token.empty()) return as_is;
    const double min_size = min_order_size(t.token, ask);
    if (!(min_size > 0) || shares_now >= min_size) return as_is;
    // Whole cents, rounded up: the order's size (rounded down when it is signed) still reaches
    // the minimum.
    const double bet = std::ceil(min_size * price * 100.0 - 1e-6) / 100.0;
    auto& e = *ctx.emitter;
    if (const double max_bet = ctx.run.data().max_bet(); max_bet > 0 && bet > max_bet) {
        const std::string why = "the market's minimum of " + shares_text(min_size) + " sh needs $" +
                                money2(bet) + ", above the max bet $" + money2(max_bet);
        journal_skip(ctx, t.event, core::parse_double(t.total).value_or(0.0), why);
        e.send(CopySkipped{t.ts, why, false, std::nullopt});
        return std::nullopt;
    }
    if (auto over = reserve_within_cap(ctx, bet, t.reservation)) {
        const std::string why = *over + ": the market's minimum of " + shares_text(min_size) +
                                " sh needs $" + money2(bet);
        journal_skip(ctx, t.event, core::parse_double(t.total).value_or(0.0), why);
        e.send(CopySkipped{t.ts, why, false, std::nullopt});
        return std::nullopt;
    }
    emit_log(e, "[" + t.ts + "] BUY raised to the market's minimum of " + shares_text(min_size) +
                    " sh: $" + money2(bet) + " instead of $" + money2(bet_now));
    return std::pair<double, double>{bet, core::round_to(bet / price, 2)};
}

// Marks a copy buy of the token as on its way to the book until the returned handle is let go.
std::shared_ptr<void> buy_on_the_way(const RunContext& ctx, const std::string& token) {
    auto tracker = ctx.run.tracker();
    if (!tracker || token.empty()) return nullptr;
    tracker->buy_on_the_way(token);
    return {nullptr, [tracker, token](void*) { tracker->buy_answered(token); }};
}

}  // namespace

double hourly_limit(const RunContext& ctx) {
    const auto& run = ctx.run.data();
    return hourly_cap(run, ctx.live, run.account()->with([](const core::AccountData& d) {
        return d.balance_usdc;
    }));
}

std::string fee_tag(double fee) {
    if (!(fee > 0)) return {};
    return " (fee $" + core::format_fixed(fee, 4) + ")";
}

double calc_bet(double orig_usdc, double ratio) {
    return core::round_to(std::max(core::MIN_BET, orig_usdc * ratio), 4);
}

std::string pnl_text(double pnl) {
    std::string digits = core::format_fixed(std::fabs(pnl), 3);
    // A result that reads as zero is shown as a gain, also a negative zero or -0.0004.
    if (pnl >= 0 || digits == "0.000") return "+$" + digits;
    return "-$" + digits;
}

long long cents_of(double price) {
    return static_cast<long long>(std::nearbyint(price * 100.0));
}

std::string delay_tag(const core::TradeEvent& ev) {
    auto detected = ev.num_opt("detected_at");
    auto processed = ev.num_opt("processed_at");
    if (!detected || !processed) return "";
    double diff = *processed - *detected;
    if (!(diff > 1.0)) return "";
    return " +" + std::to_string(static_cast<long long>(std::nearbyint(diff * 1000.0))) + "ms";
}

void emit_log(SignalEmitter& e, const std::string& text, bool error) {
    e.send(LogNote{text, error});
}

double ratio_of(const RunContext& ctx) {
    return ctx.run.data().bet_ratio();
}

void emit_stats(const RunContext& ctx) {
    ctx.emitter->send(StatsChanged{build_stats(ctx.run.data(), ctx.live)});
}

CopyDecisions::CopyDecisions(RunContext ctx) : m_ctx(std::move(ctx)) {}

std::optional<double> trade_age_s(const core::TradeEvent& ev, double now) {
    double at = monitor::activity_item_time(ev.json());
    if (!(at > 0) || !std::isfinite(at)) return std::nullopt;
    if (at > MILLISECOND_STAMPS) at /= 1000.0;  // a time stamp in milliseconds
    return now - at;
}

std::vector<core::TradeEvent> CopyDecisions::drop_stale_buys(
    const std::vector<core::TradeEvent>& group) {
    const double limit = core::max_trade_age_s();
    if (!(limit > 0)) return group;
    const double now = core::wall_now();
    std::vector<core::TradeEvent> fresh;
    std::vector<core::TradeEvent> stale;
    double youngest = 0.0;
    for (const auto& ev : group) {
        const auto age = trade_age_s(ev, now);
        if (!age || *age <= limit) {
            fresh.push_back(ev);
            continue;
        }
        youngest = stale.empty() ? *age : std::min(youngest, *age);
        stale.push_back(ev);
    }
    if (stale.empty()) return fresh;
    // Its price is no longer the market's: shown and journalled as skipped, never bought.
    double total = 0.0;
    for (const auto& ev : stale) total += ev.usdc_size();
    const std::string why =
        "trade too old: " + std::to_string(static_cast<long long>(std::floor(youngest))) + "s";
    // One line: the trade is not announced as a new one, only named with its market.
    const core::TradeEvent& first = stale.front();
    for (const auto& ev : stale) journal_skip(m_ctx, ev, ev.usdc_size(), why);
    m_ctx.emitter->send(
        CopySkipped{group_ts(first), why, false,
                    TradeSummary{first.str("outcome"), std::to_string(cents_of(first.price())),
                                 first.str("title"), total, stale.size()}});
    return fresh;
}

std::optional<std::string> CopyDecisions::refusal_of(const core::TradeEvent& first,
                                                     double total) const {
    const auto& run = m_ctx.run.data();
    if (run.paused()) return "trader paused";
    // Combos trade by request for quote; no limit order of ours could copy one.
    if (monitor::is_combo_trade(first)) return "combo position: not on the order book";
    const double min_orig = run.min_orig_bet();
    if (total < min_orig)
        return "$" + core::format_fixed(total, 0) + " < $" + core::format_fixed(min_orig, 0);
    const double price = first.price();
    if (const core::PriceBand band = core::price_band(); price < band.min || price > band.max)
        return "price " + core::format_fixed(price, 3) + " out of range";
    if (m_ctx.live) {
        // The exchange takes no new positions from a close-only region; sales go on.
        if (const auto region = core::region_status();
            region.access == core::RegionAccess::close_only)
            return "close-only region " + region.country;
    }
    return std::nullopt;
}

CopyDecisions::SizedBet CopyDecisions::sized_bet(double total) const {
    double bet = calc_bet(total, ratio_of(m_ctx));
    // The trader's largest copy cuts it; the program's smallest bet still holds.
    if (const double max_bet = m_ctx.run.data().max_bet(); max_bet > 0 && bet > max_bet) {
        if (max_bet < core::MIN_BET)
            return {std::nullopt,
                    "max bet $" + money2(max_bet) + " < minimum bet $" + money2(core::MIN_BET)};
        bet = core::round_to(max_bet, 4);
    }
    return {bet, {}};
}

void CopyDecisions::handle_buy_group(const std::vector<core::TradeEvent>& all) {
    const std::vector<core::TradeEvent> group = drop_stale_buys(all);
    if (group.empty()) return;
    const core::TradeEvent& first = group.front();
    const std::string ts = group_ts(first);
    const std::string delay = delay_tag(first);
    const std::string title = core::cut(first.str("title"), 50);
    const double price = first.price();
    const std::string outcome = first.str("outcome");
    const std::string cents = std::to_string(cents_of(price));
    double total = 0.0;
    for (const auto& ev : group) total += ev.usdc_size();
    auto& e = *m_ctx.emitter;

    e.send(TraderTraded{ts, delay, TradeSummary{outcome, cents, title, total, group.size()},
                        m_ctx.run.data().label()});
    // The trader is back in the market: an exit of it no longer stands.
    m_exits.trader_bought(first.asset());

    auto skip = [&](const std::string& why) {
        journal_skip(m_ctx, first, total, why);
        e.send(CopySkipped{ts, why, false, std::nullopt});
    };
    if (auto why = refusal_of(first, total)) return skip(*why);
    const auto bet = sized_bet(total);
    if (!bet.usdc) return skip(bet.skip);
    const double shares = core::round_to(*bet.usdc / price, 2);
    if (m_ctx.live && hourly_limit(m_ctx) < 0) {
        // Live without a balance read yet (or every read failed): the hourly cap cannot be
        // known, and a live run never buys without it.
        journal_skip(m_ctx, first, total, "balance unknown");
        e.send(CopySkipped{ts, {}, true, std::nullopt});
        return;
    }
    long long reservation = 0;
    if (auto over = reserve_within_cap(m_ctx, *bet.usdc, reservation)) return skip(*over);
    BuyTask task{first,         *bet.usdc, shares,        outcome,      cents, title,
                 money2(total), ts,        first.asset(), group.size(), delay, reservation};
    RunContext ctx = m_ctx;
    // Until the buy is answered, a sale of the token waits for it.
    auto on_the_way = buy_on_the_way(m_ctx, task.token);
    core::start_thread("buy", [ctx, task, on_the_way]() mutable {
        do_buy(ctx, task);
        on_the_way.reset();
    });
}

void CopyDecisions::do_buy(const RunContext& ctx, const BuyTask& task) {
    BuyTask t = task;
    // Whatever becomes of the buy, its reservation leaves the window with it: a booked copy
    // settles it below, and a followed order holds its own place through its tracker.
    struct Reserved {
        std::shared_ptr<core::Account> account;
        const long long& id;
        ~Reserved() {
            if (id != 0) account->release_reservation(id);
        }
    } reserved{ctx.run.data().account(), t.reservation};
    std::string title = t.title.empty() ? std::string(core::LOADING_TITLE) : t.title;
    std::string outcome = t.outcome;
    if (auto info = core::token_cache().get(t.token);
        info && !info->title.empty() && info->title != core::LOADING_TITLE) {
        title = core::cut(info->title, 50);
        outcome = info->outcome;
    }
    double bet = t.bet;
    double shares = t.shares;
    const auto result = place_buy(ctx, t, bet, shares);
    if (!result) {
        emit_stats(ctx);
        return;
    }
    report_buy(ctx, t, *result, title, outcome, bet, shares);
}

std::optional<trading::BuyResult> CopyDecisions::place_buy(const RunContext& ctx, BuyTask& t,
                                                           double& bet, double& shares) {
    const bool raise = ctx.live && core::raise_to_min_size();
    if (raise) {
        const auto raised = raise_to_minimum(ctx, t, bet, shares, false);
        if (!raised) return std::nullopt;
        std::tie(bet, shares) = *raised;
    }
    auto result = trading::execute_buy(ctx.run, t.event, bet, ctx.live);
    if (raise && result.outcome == trading::Outcome::refused &&
        result.failure == trading::FailureKind::size_too_small) {
        // The market's minimum was not known yet: look it up and try once more at it.
        const auto raised = raise_to_minimum(ctx, t, bet, shares, true);
        if (!raised) return std::nullopt;
        if (raised->first > bet) {
            std::tie(bet, shares) = *raised;
            result = trading::execute_buy(ctx.run, t.event, bet, ctx.live);
        }
    }
    return result;
}

void CopyDecisions::report_buy(const RunContext& ctx, BuyTask& t, const trading::BuyResult& result,
                               const std::string& title, const std::string& outcome, double bet,
                               double shares) {
    auto& e = *ctx.emitter;
    const double trader_usdc = core::parse_double(t.total).value_or(0.0);
    // An order answered after the run stopped was cancelled at once; what filled of it is the
    // account's and is recorded like a copy.
    const bool filled_after_stop =
        result.outcome == trading::Outcome::stopped && result.change && result.change->filled > 0;
    if (result.ok || filled_after_stop) {
        // A followed order counts in the hourly window through its tracker; a booked copy here,
        // at what it cost.
        if (!result.change) {
            const auto& account = ctx.run.data().account();
            if (t.reservation != 0)
                account->settle_reservation(std::exchange(t.reservation, 0), result.cost);
            else
                account->add_hourly_spend(result.cost, ctx.run.data().trader_tag());
        }
        if (ctx.live && !t.token.empty() && result.ok) {
            const std::string token = t.token;
            const trading::RunScope run = ctx.run;
            core::start_upkeep_task("approve",
                                    [run, token] { (void)trading::approve_token(run, token); });
        }
        const BookedTrade booked =
            booked_buy(t.event, {t.token, title, outcome}, result, bet, trader_usdc, ctx.live);
        // Shown once the journal has it: what the user saw survives a crash.
        journal_booked(ctx, booked,
                       [c = without_journal(ctx), t, title, outcome, bet, shares, fee = result.fee,
                        change = result.change, filled_after_stop] {
                           auto& em = *c.emitter;
                           emit_row(em, t.ts, "BUY", outcome, core::cut(title, 35), t.cents + "¢",
                                    "$" + money2(bet) + fee_tag(fee), t.token,
                                    change ? change->order_id : std::string(), booked_state(c));
                           if (!filled_after_stop)
                               em.send(CopyBought{t.ts, t.delay, outcome, t.cents, title, bet,
                                                  shares, t.total, t.fills});
                           // The order's row shows its state; what fills is booked as it is
                           // reported.
                           if (change) show_order_change(c, *change, true);
                           emit_stats(c);
                       });
    } else if (result.outcome == trading::Outcome::stopped) {
        emit_log(e, "[" + t.ts + "] BUY " + or_question(outcome) + " " + t.cents + "c  " +
                        core::cut(title, 35) + std::string(trading::RUN_STOPPED_SUFFIX));
    } else if (result.outcome == trading::Outcome::skipped) {
        journal_skip(ctx, t.event, trader_usdc, trading::skip_text(result.message));
    } else {
        journal_failure(ctx, t.event, trader_usdc, bet, result.message);
        e.send(CopyFailed{t.ts, {}, false, outcome, t.cents, title, result.message});
    }
    // A booked copy's statistics come with it, once the journal has it.
    if (!result.ok && !filled_after_stop) emit_stats(ctx);
}

void CopyDecisions::handle_sell_group(const std::vector<core::TradeEvent>& group) {
    if (group.empty()) return;
    const core::TradeEvent& first = group.front();
    Exit exit;
    exit.event = first;
    exit.token = first.asset();
    exit.ts = group_ts(first);
    exit.delay = delay_tag(first);
    exit.title = core::cut(first.str("title"), 50);
    exit.outcome = first.str("outcome");
    exit.fills = group.size();
    if (exit.title.empty()) {
        if (auto info = core::token_cache().get(exit.token)) {
            exit.title = core::cut(info->title, 50);
            exit.outcome = info->outcome;
        }
    }
    if (exit.title.empty()) exit.title = core::LOADING_TITLE;
    for (const auto& ev : group) exit.trader_usdc += ev.usdc_size();
    // Sold now, or followed until it is: a buy on its way, a zero balance read, a sale resting
    // past its time or failing on chain (see ExitFollower).
    m_exits.trader_sold(m_ctx, std::move(exit));
}

void CopyDecisions::follow_exits() {
    m_exits.follow(m_ctx);
}

void CopyDecisions::handle_redeem(const core::TradeEvent& ev) {
    const core::PendingRedeem redeem{ev.asset(), core::cut(ev.str("title"), 50), ev.usdc_size()};
    if (settle(redeem) == Settled::sale_on_the_wire) {
        // Marked as seen already: the settlement must not be lost while a sale (the auto-sell's)
        // holds the position. If that sale goes through, the position is gone and so is this.
        m_ctx.run.state()->with([&](core::StateData& d) { d.pending_redeems.push_back(redeem); });
    }
}

void CopyDecisions::settle_pending_redeems() {
    auto st = m_ctx.run.state();
    std::vector<core::PendingRedeem> pending;
    st->with([&](core::StateData& d) { pending.swap(d.pending_redeems); });
    if (pending.empty()) return;
    std::vector<core::PendingRedeem> still;
    for (const auto& r : pending) {
        if (settle(r) == Settled::sale_on_the_wire) still.push_back(r);
    }
    if (still.empty()) return;
    st->with([&](core::StateData& d) {
        d.pending_redeems.insert(d.pending_redeems.begin(), still.begin(), still.end());
    });
}

CopyDecisions::Settled CopyDecisions::settle(const core::PendingRedeem& redeem) {
    const std::string ts = core::local_hms();
    const std::string& token = redeem.token;
    std::string title = redeem.title;
    if (title.empty()) {
        if (auto info = core::token_cache().get(token)) title = core::cut(info->title, 50);
    }
    if (title.empty()) title = core::LOADING_TITLE;
    auto st = m_ctx.run.state();
    // A run that is over books nothing; the settlement waits for the next run on this record.
    if (!m_ctx.run.active()) return Settled::sale_on_the_wire;
    // Claiming keeps a settlement from meeting a sale of the same position on another thread.
    auto held = st->claim_position(token);
    if (!held) {
        const bool on_the_wire =
            st->with([&](const core::StateData& d) { return d.our_positions.contains(token); });
        return on_the_wire ? Settled::sale_on_the_wire : Settled::not_held;
    }
    const bool won = redeem.usdc > 0;
    const BookedTrade booked = booked_redeem({token, title, ""}, held->shares, held->cost, won);
    const double pnl = booked.pnl;
    st->close_position(token, pnl);
    const std::string result = won ? "WIN" : "LOSS";
    journal_booked(m_ctx, booked, [c = without_journal(m_ctx), ts, result, title, pnl, token] {
        auto& e = *c.emitter;
        emit_row(e, ts, "REDEEM " + result, "", core::cut(title, 40), "99¢", pnl_text(pnl), token);
        emit_log(e, "[" + ts + "] REDEEM " + result + "  " + core::cut(title, 40) +
                        "  P&L=" + pnl_text(pnl));
        emit_stats(c);
    });
    return Settled::booked;
}

void CopyDecisions::start_autosell() {
    RunContext ctx = m_ctx;
    core::start_upkeep_task("autosell", [ctx] { run_autosell(ctx); });
}

void CopyDecisions::run_autosell(const RunContext& ctx) {
    // Switched off in the settings: the pass sells nothing.
    if (!core::auto_sell_enabled()) return;
    std::unique_lock lock(ctx.run.data().autosell_lock(), std::try_to_lock);
    if (!lock.owns_lock()) return;  // another pass is running
    trading::AutoSellPass pass;
    try {
        pass = trading::check_auto_sell(ctx.run, ctx.live);
    } catch (...) {
        return;  // the pass ends without a message; the lock is released
    }
    auto& e = *ctx.emitter;
    for (const auto& s : pass.sold) {
        const std::string ts = core::local_hms();
        const std::string cents = std::to_string(cents_of(s.price));
        std::string outcome;
        std::string title(core::LOADING_TITLE);
        if (auto info = core::token_cache().get(s.token)) {
            outcome = info->outcome;
            title = info->title;
        }
        title = core::cut(title, 35);
        const std::string pnl = pnl_text(s.pnl);
        const BookedTrade booked = booked_auto_sale({s.token, title, outcome}, s, ctx.live);
        journal_booked(ctx, booked, [c = without_journal(ctx), ts, cents, outcome, title, pnl, s] {
            auto& em = *c.emitter;
            emit_row(em, ts, "AUTO-SELL", outcome, title, cents + "¢", pnl, s.token,
                     s.change ? s.change->order_id : std::string(), booked_state(c));
            if (!s.after_stop)
                emit_log(em, "[" + ts + "] AUTO-SELL " + cents + "c " + title + " P&L=" + pnl);
            if (s.change) show_order_change(c, *s.change, true);
            emit_stats(c);
        });
    }
    if (pass.run_stopped)
        emit_log(e, core::log_stamp() + "AUTO-SELL" + std::string(trading::RUN_STOPPED_SUFFIX));
}

void CopyDecisions::start_balance_read() {
    RunContext ctx = m_ctx;
    core::start_upkeep_task("balance", [ctx] { read_balance(ctx); });
}

void CopyDecisions::read_balance(const RunContext& ctx) {
    using Status = trading::BalanceRead::Status;
    const trading::BalanceRead read = trading::fetch_balance(ctx.run);
    auto& e = *ctx.emitter;
    if (read.status == Status::read)
        journal_balance(ctx, ctx.run.data().account()->with(
                                 [](const core::AccountData& d) { return d.balance_usdc; }));
    if (read.status == Status::run_stopped) {
        emit_log(e, core::log_stamp() + "Balance read" + std::string(trading::RUN_STOPPED_SUFFIX));
    } else if (read.status == Status::failed) {
        // Live buys wait for a balance, so a failing read must show; once a minute is enough.
        auto& said = *ctx.balance_failure_said;
        const double now = core::mono_now();
        double last = said.load();
        if (now - last >= BALANCE_FAILURE_LOG_INTERVAL_S && said.compare_exchange_strong(last, now))
            emit_log(e, core::log_stamp() + "Balance read failed: " + core::cut(read.reason, 120),
                     true);
    }
}

}  // namespace echolyte::engine

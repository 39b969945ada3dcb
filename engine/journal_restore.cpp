#include "engine/journal_restore.hpp"

#include <algorithm>
#include <cmath>
#include <memory>

#include "core/account.hpp"
#include "core/clock.hpp"
#include "core/numbers.hpp"
#include "core/registries.hpp"
#include "core/run.hpp"
#include "core/run_data.hpp"
#include "core/state.hpp"
#include "core/text.hpp"
#include "core/user_updates.hpp"
#include "engine/copy_decisions.hpp"
#include "engine/journal_hooks.hpp"
#include "engine/missed_fills.hpp"
#include "engine/order_follow.hpp"
#include "monitor/metadata.hpp"
#include "trading/operations.hpp"

namespace echolyte::engine {

namespace jr = journal;

namespace {

// In shares: a gap between book and exchange up to this size is passed over, so a position of 10
// against a balance of 10.008 raises no message. The test for a completely filled order uses a
// hundredth of it, 0.0001 share.
constexpr double SHARE_TOLERANCE = 0.01;

std::string money2(double x) {
    return core::format_fixed(x, 2);
}

/// A row of today's book back in the trades table, with the state the journal holds: the row of
/// a followed order shows that order's last state (and follows it on), a row without an order (a
/// dry run's, a settlement's) is no order and never shows one as pending: a dry run's copy or
/// sale shows as booked.
void emit_restored_row(SignalEmitter& e, const jr::TradeRecord& t,
                       const std::vector<jr::OpenOrder>& open, bool live) {
    std::string action;
    std::string amount;
    switch (t.kind) {
        case jr::TradeKind::buy:
            action = "BUY";
            amount = "$" + money2(t.usdc);
            break;
        case jr::TradeKind::sell:
            action = "SELL";
            amount = pnl_text(t.pnl);
            break;
        case jr::TradeKind::auto_sell:
            action = "AUTO-SELL";
            amount = pnl_text(t.pnl);
            break;
        case jr::TradeKind::redeem:
            action = t.usdc > 0 ? "REDEEM WIN" : "REDEEM LOSS";
            amount = pnl_text(t.pnl);
            break;
    }
    // A settlement's row reads as when it was booked: no side (the journal keeps its outcome),
    // the title cut to 40 and the fixed 99¢.
    const bool redeem = t.kind == jr::TradeKind::redeem;
    const std::string cents = redeem ? "99¢" : std::to_string(cents_of(t.price)) + "¢";
    const bool order_row = !t.row_id.empty() && !t.state.empty();
    const std::string side = redeem ? std::string() : t.outcome;
    const bool booked = !order_row && !live && !redeem;
    e.send(TradeRow{core::local_hms(t.at), "BC", action, side, core::cut(t.title, redeem ? 40 : 35),
                    cents, amount, t.token, order_row ? t.row_id : std::string(),
                    booked ? std::string(ROW_BOOKED) : std::string()});
    if (!order_row) return;
    double size = t.shares;
    for (const auto& o : open)
        if (o.order.order_hash == t.row_id) size = o.order.size;
    e.send(OrderChanged{t.row_id, t.state, t.shares, size});
}

}  // namespace

std::string restored_summary(const jr::Restored& r) {
    // A book that holds nothing yet is new, not continued.
    if (r.positions.empty() && r.totals == jr::RealisedTotals{} && r.seen_ids.empty() &&
        r.today_trades.empty() && r.open_orders.empty() && r.hourly_spends.empty())
        return "Journal: a new book for this wallet and trader";
    std::string line = "Journal: continuing this book — " + std::to_string(r.positions.size()) +
                       " positions, " + std::to_string(r.totals.copies_placed) +
                       " copy buys, volume $" + money2(r.totals.volume) + ", realised P&L " +
                       pnl_text(r.totals.pnl) + ", " + std::to_string(r.today_trades.size()) +
                       " trades today";
    if (!r.open_orders.empty())
        line += ", " + std::to_string(r.open_orders.size()) + " orders to check";
    return line;
}

void apply_restored(const RunContext& ctx, const jr::Restored& r) {
    auto st = ctx.run.state();
    for (const auto& p : r.positions) {
        if (!jr::unnamed_title(p.title))
            (void)monitor::put_if_unknown(p.token, core::TokenInfo{p.title, p.outcome});
    }
    // Rows that an earlier run wrote before their market's names were known: the names are
    // looked up like those of a new trade's token, and the journal takes them.
    for (const auto& token : r.unnamed_tokens) {
        if (core::token_cache().get_known(token))
            ctx.run.data().named_tokens().add(token);
        else
            ctx.run.data().enrich_queue().add(token);
    }
    // The journal holds everything the book booked, an earlier run of this process included:
    // the book's figures replace what the state record carried.
    st->with([&](core::StateData& d) {
        d.our_positions = {};
        d.our_costs = {};
        for (const auto& p : r.positions) {
            if (!(p.shares > 0)) continue;
            d.our_positions.set(p.token, p.shares);
            d.our_costs.set(p.token, p.cost);
        }
        for (const auto& id : r.seen_ids) d.seen_ids.add(id);
        d.total_pnl = r.totals.pnl;
        d.total_vol = r.totals.volume;
        // The copy buys placed: a live run's buy orders the exchange took, a dry run's copies.
        d.total_copies = ctx.live ? r.totals.buy_orders : r.totals.copies_placed;
        d.copies_filled = r.totals.copies_filled;
    });
    // The book's spends of the last hour take the trader's place in the account's window.
    const auto& run = ctx.run.data();
    std::vector<core::SpendEntry> spends;
    spends.reserve(r.hourly_spends.size());
    for (const auto& s : r.hourly_spends) spends.push_back({s.at, s.usdc, {}});
    run.account()->restore_spends(run.trader_tag(), std::move(spends));
    // The equity change of a live run counts from the book's first balance.
    run.account()->with([&](core::AccountData& d) {
        if (ctx.live && r.first_balance && d.start_balance < 0)
            d.start_balance = r.first_balance->usdc;
    });
    for (const auto& t : r.today_trades)
        emit_restored_row(*ctx.emitter, t, r.open_orders, ctx.live);
    emit_log(*ctx.emitter, restored_summary(r));
    emit_stats(ctx);
    ctx.emitter->send(PositionsChanged{build_positions(*ctx.run.state(), *run.account())});
}

namespace {

std::string order_line(const jr::OpenOrder& o) {
    return core::cut(o.order.order_hash, 10) + " (" + core::to_lower(o.order.side) + ", " +
           (o.order.outcome.empty() ? std::string("?") : o.order.outcome) + " " +
           std::to_string(cents_of(o.order.price)) + "c  " + core::cut(o.order.title, 35) + ")";
}

// Looks up each order the journal left open and books what filled of it meanwhile. Returns
// the orders that could not be looked up: the account's balance is their only witness.
std::vector<jr::OpenOrder> check_orders(const RunContext& ctx, const jr::Restored& restored) {
    const auto& orders = restored.open_orders;
    if (orders.empty()) return {};
    auto client = ctx.run.current_client();
    if (!client) {
        auto made = ctx.run.client();
        if (!made) return orders;
        client = *made;
    }
    std::vector<jr::OpenOrder> unknown;
    for (const auto& o : orders) {
        if (!ctx.run.active()) return unknown;
        const std::string& id = o.order.order_hash;
        auto found = client->get_order(id);
        if (!found) {
            ctx.run.log("Journal check: order " + order_line(o) + " could not be looked up: " +
                            core::cut(core::scrub_secrets(found.error()), 100),
                        true);
            unknown.push_back(o);
            continue;
        }
        std::vector<jr::Record> records;
        const double now = core::wall_now();
        if (!*found) {
            ctx.run.log("Journal check: order " + order_line(o) +
                            " is unknown to the exchange; it is closed in the journal",
                        true);
            records.emplace_back(
                jr::OrderStateChange{0, id, jr::OrderState::failed, now, "unknown at start"});
        } else {
            const auto& rec = **found;
            const double diff = rec.size_matched - o.filled_shares;
            std::string line = "Journal check: order " + order_line(o) + " is " + rec.status +
                               " at the exchange, " + shares_text(rec.size_matched) + " of " +
                               shares_text(rec.original_size) + " sh matched";
            if (std::fabs(diff) > SHARE_TOLERANCE)
                line += " (the journal knew " + shares_text(o.filled_shares) + " sh)";
            bool cancelled = false;
            if (core::order_status_may_match(rec.status)) {
                // The run that placed it is gone: nobody follows it any more.
                auto answer = client->cancel_order(id);
                cancelled = static_cast<bool>(answer);
                line += cancelled ? "; cancelled, as no run follows it any more"
                                  : "; the cancel failed: " +
                                        core::cut(core::scrub_secrets(answer.error()), 80);
            }
            const jr::OrderState end = rec.status == "MATCHED" ? jr::OrderState::confirmed
                                       : core::order_status_may_match(rec.status) && !cancelled
                                           ? jr::OrderState::resting
                                           : jr::OrderState::cancelled;
            // What the exchange says filled while no run listened is booked now.
            const double matched = std::min(rec.size_matched, o.order.size);
            const std::string row_state = matched >= o.order.size - SHARE_TOLERANCE / 100 ? "filled"
                                          : end == jr::OrderState::resting ? "partly_filled"
                                                                           : "cancelled";
            const double booked = book_missed_fill(ctx, o, matched, rec.price, row_state,
                                                   "at-start", restored.today_trades);
            if (booked > 0) line += "; " + shares_text(booked) + " sh booked now";
            ctx.run.log(line, (std::fabs(diff) > SHARE_TOLERANCE && !(booked > 0)) ||
                                  (core::order_status_may_match(rec.status) && !cancelled));
            records.emplace_back(jr::OrderStateChange{0, id, end, now,
                                                      "at start: " + rec.status + ", matched " +
                                                          core::format_fixed(rec.size_matched, 6)});
        }
        if (ctx.journal) ctx.journal->write(std::move(records));
    }
    return unknown;
}

/// How long a run's start check waits for the other trader runs of its session to put their
/// books in place (seconds).
constexpr double BOOKS_READY_WAIT_S = 10.0;

// Compares each position (and each token of an order that could not be looked up) with the
// account's balance, less what the other books of the account hold. Where an order of ours that
// could not be looked up explains the difference (a buy: the account holds more; a sale: less), the
// difference up to what that order could still fill is booked as its fill; shares bought by hand
// are never taken in.
void check_positions(const RunContext& ctx, const jr::Restored& restored,
                     const std::vector<jr::OpenOrder>& unknown) {
    std::vector<std::pair<std::string, std::string>> tokens;  // token, name
    auto add = [&](const std::string& token, const std::string& title) {
        for (const auto& [t, n] : tokens)
            if (t == token) return;
        tokens.emplace_back(token, core::cut(title.empty() ? token : title, 35));
    };
    for (const auto& p : restored.positions)
        if (p.shares > 0) add(p.token, p.title);
    for (const auto& o : unknown) add(o.order.token, o.order.title);
    auto st = ctx.run.state();
    // The account holds every book's shares of a token: the other trader runs' books are
    // counted once they are in place.
    const auto& session = ctx.run.data().session();
    (void)session->wait_books(BOOKS_READY_WAIT_S);
    for (const auto& [token, name] : tokens) {
        if (!ctx.run.active()) return;
        const double balance = trading::get_real_balance(ctx.run, token);
        if (balance < 0) {
            ctx.run.log("Journal check: the account's shares of " + name + " could not be read",
                        true);
            continue;
        }
        const double others = core::held_for_others(ctx.run.data(), token);
        const double held = std::max(0.0, balance - others);
        for (const auto& o : unknown) {
            if (o.order.token != token) continue;
            const double shares = st->position_shares(token);
            const bool buy = core::to_upper(o.order.side) != "SELL";
            const double gap = buy ? held - shares : shares - held;
            if (gap <= SHARE_TOLERANCE) continue;
            const double open = std::max(0.0, o.order.size - o.filled_shares);
            const double matched = o.filled_shares + std::min(gap, open);
            const std::string row_state =
                matched >= o.order.size - SHARE_TOLERANCE / 100 ? "filled" : "partly_filled";
            const double booked = book_missed_fill(ctx, o, matched, o.order.price, row_state,
                                                   "balance-at-start", restored.today_trades);
            if (booked > 0)
                ctx.run.log("Journal check: order " + order_line(o) + " — the account's " +
                            shares_text(held) + " sh show " + shares_text(booked) + " sh " +
                            (buy ? "bought" : "sold") + " by it; booked now");
        }
        const double shares = st->position_shares(token);
        if (std::fabs(held - shares) <= SHARE_TOLERANCE) continue;
        ctx.run.log("Journal check: " + name + " — the journal holds " + shares_text(shares) +
                        " sh, the account " + shares_text(held) +
                        (others > 0 ? " sh beside the other books' " + shares_text(others)
                                    : std::string()) +
                        " sh; sales sell no more than the account holds",
                    true);
    }
}

}  // namespace

void reconcile_restored(const RunContext& ctx, const jr::Restored& r) {
    if (!ctx.live || (r.open_orders.empty() && r.positions.empty())) return;
    const RunContext c = ctx;
    auto restored = std::make_shared<const jr::Restored>(r);
    // On the copy lane: the check waits for the other traders' books (seconds, at a start), and
    // on the upkeep lane two such waits would hold back every balance read a live copy needs.
    core::start_thread("journal-check", [c, restored] {
        const auto unknown = check_orders(c, *restored);
        check_positions(c, *restored, unknown);
        if (c.run.active())
            c.run.log("Journal check done: " + std::to_string(restored->open_orders.size()) +
                      " orders, " + std::to_string(restored->positions.size()) +
                      " positions compared with the exchange");
    });
}

}  // namespace echolyte::engine

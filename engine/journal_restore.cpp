#include "engine/journal_restore.hpp"

#include <cmath>

#include "core/clock.hpp"
#include "core/numbers.hpp"
#include "core/registries.hpp"
#include "core/run.hpp"
#include "core/state.hpp"
#include "core/text.hpp"
#include "core/user_updates.hpp"
#include "engine/copy_decisions.hpp"
#include "engine/journal_hooks.hpp"
#include "engine/order_follow.hpp"
#include "monitor/metadata.hpp"
#include "trading/operations.hpp"

namespace echolyte::engine {

namespace jr = journal;

namespace {

constexpr double SHARE_TOLERANCE = 0.01;

QString qs(const std::string& s) {
    return QString::fromStdString(s);
}

std::string money2(double x) {
    return core::format_fixed(x, 2);
}

void emit_restored_row(SignalEmitter& e, const jr::TradeRecord& t) {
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
    const std::string cents = std::to_string(cents_of(t.price)) + "¢";
    Q_EMIT e.trade_row(qs(core::local_hms(t.at)), QStringLiteral("BC"), qs(action), qs(t.outcome),
                       qs(core::cut(t.title, 35)), qs(cents), qs(amount), qs(t.token),
                       qs(t.row_id));
}

}  // namespace

std::string restored_summary(const jr::Restored& r) {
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
        if (!p.title.empty())
            (void)monitor::put_if_unknown(p.token, core::TokenInfo{p.title, p.outcome});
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
        // A live run counts every order the exchange took; a dry run its copy buys.
        d.total_copies = ctx.live ? r.totals.orders_placed : r.totals.copies_placed;
        d.copies_filled = r.totals.copies_filled;
        d.hourly_spends.clear();
        for (const auto& s : r.hourly_spends) d.hourly_spends.emplace_back(s.at, s.usdc);
        // The equity change of a live run counts from the book's first balance.
        if (ctx.live && r.first_balance && d.start_balance < 0)
            d.start_balance = r.first_balance->usdc;
    });
    for (const auto& t : r.today_trades) emit_restored_row(*ctx.emitter, t);
    emit_log(*ctx.emitter, restored_summary(r));
    emit_stats(ctx);
    Q_EMIT ctx.emitter->pos_update(build_positions());
}

namespace {

std::string order_line(const jr::OpenOrder& o) {
    return core::cut(o.order.order_hash, 10) + " (" + core::to_lower(o.order.side) + ", " +
           (o.order.outcome.empty() ? std::string("?") : o.order.outcome) + " " +
           std::to_string(cents_of(o.order.price)) + "c  " + core::cut(o.order.title, 35) + ")";
}

void check_orders(const RunContext& ctx, const std::vector<jr::OpenOrder>& orders) {
    if (orders.empty()) return;
    auto client = ctx.run.current_client();
    if (!client) {
        auto made = ctx.run.client();
        if (!made) return;
        client = *made;
    }
    for (const auto& o : orders) {
        if (!ctx.run.active()) return;
        const std::string& id = o.order.order_hash;
        auto found = client->get_order(id);
        if (!found) {
            core::post_log("Journal check: order " + order_line(o) + " could not be looked up: " +
                               core::cut(core::scrub_secrets(found.error()), 100),
                           true);
            continue;
        }
        std::vector<jr::Record> records;
        const double now = core::wall_now();
        if (!*found) {
            core::post_log("Journal check: order " + order_line(o) +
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
            core::post_log(line, std::fabs(diff) > SHARE_TOLERANCE ||
                                     (core::order_status_may_match(rec.status) && !cancelled));
            const jr::OrderState end = rec.status == "MATCHED" ? jr::OrderState::confirmed
                                       : core::order_status_may_match(rec.status) && !cancelled
                                           ? jr::OrderState::resting
                                           : jr::OrderState::cancelled;
            records.emplace_back(jr::OrderStateChange{0, id, end, now,
                                                      "at start: " + rec.status + ", matched " +
                                                          core::format_fixed(rec.size_matched, 6)});
        }
        if (ctx.journal) ctx.journal->write(std::move(records));
    }
}

void check_positions(const RunContext& ctx, const std::vector<jr::PositionRecord>& positions) {
    for (const auto& p : positions) {
        if (!ctx.run.active()) return;
        if (!(p.shares > 0)) continue;
        const double held = trading::get_real_balance(p.token);
        const std::string name = core::cut(p.title.empty() ? p.token : p.title, 35);
        if (held < 0) {
            core::post_log("Journal check: the account's shares of " + name + " could not be read",
                           true);
            continue;
        }
        if (std::fabs(held - p.shares) <= SHARE_TOLERANCE) continue;
        core::post_log("Journal check: " + name + " — the journal holds " + shares_text(p.shares) +
                           " sh, the account " + shares_text(held) +
                           " sh; sales sell no more than the account holds",
                       true);
    }
}

}  // namespace

void reconcile_restored(const RunContext& ctx, const jr::Restored& r) {
    if (!ctx.live || (r.open_orders.empty() && r.positions.empty())) return;
    const RunContext c = ctx;
    auto orders = r.open_orders;
    auto positions = r.positions;
    core::start_thread("journal-check", [c, orders, positions] {
        check_orders(c, orders);
        check_positions(c, positions);
        if (c.run.active())
            core::post_log("Journal check done: " + std::to_string(orders.size()) + " orders, " +
                           std::to_string(positions.size()) +
                           " positions compared with the exchange");
    });
}

}  // namespace echolyte::engine

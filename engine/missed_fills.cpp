#include "engine/missed_fills.hpp"

#include <algorithm>
#include <cmath>

#include "core/clock.hpp"
#include "core/numbers.hpp"
#include "core/state.hpp"
#include "core/text.hpp"
#include "engine/copy_decisions.hpp"
#include "engine/journal_hooks.hpp"

namespace echolyte::engine {

namespace jr = journal;

namespace {

/// Shares and USDC are counted in the exchange's 6-decimal units; anything smaller is noise.
constexpr double EPS = 5e-7;

double units(double x) {
    return core::round_to(x, 6);
}

// Starts from today's row when there is one, keeping its time and the P&L booked so far; otherwise
// builds one from the order, dated when the order was created.
jr::TradeRecord row_of(const jr::OpenOrder& o, const std::vector<jr::TradeRecord>& today) {
    for (const auto& r : today)
        if (r.row_id == o.order.order_hash) return r;
    jr::TradeRecord r;
    r.row_id = o.order.order_hash;
    r.copy_id = o.order.copy_id;
    r.kind = core::to_upper(o.order.side) == "SELL" ? jr::TradeKind::sell : jr::TradeKind::buy;
    r.token = o.order.token;
    r.title = o.order.title;
    r.outcome = o.order.outcome;
    r.price = o.order.price;
    r.shares = o.filled_shares;
    r.usdc = o.filled_usdc;
    r.at = o.order.created_at;
    return r;
}

}  // namespace

double book_missed_fill(const RunContext& ctx, const jr::OpenOrder& o, double matched, double price,
                        const std::string& state, const std::string& source,
                        const std::vector<jr::TradeRecord>& today_rows) {
    const double total = units(std::min(matched, o.order.size));
    const double shares = units(total - o.filled_shares);
    if (!(shares > EPS) || !ctx.run.active()) return 0.0;
    if (!(price > 0)) price = o.order.price;
    const double usdc = units(shares * price);
    const bool buy = core::to_upper(o.order.side) != "SELL";
    const std::string& token = o.order.token;
    double pnl = 0.0;
    jr::PositionRecord position;
    position.token = token;
    position.title = o.order.title;
    position.outcome = o.order.outcome;
    position.at = core::wall_now();
    ctx.run.state()->with([&](core::StateData& d) {
        const double* held = d.our_positions.find(token);
        const double* cost = d.our_costs.find(token);
        const double h = held ? *held : 0.0;
        const double c = cost ? *cost : 0.0;
        double new_h = h + shares;
        double new_c = c + usdc;
        if (buy) {
            d.total_vol += usdc;
            if (o.filled_shares <= EPS) ++d.copies_filled;
        } else {
            // What the sale sold is no longer held; never more than the book held.
            const double take = std::min(shares, h);
            const double basis = h > EPS ? c * take / h : 0.0;
            pnl = usdc * take / shares - basis;
            new_h = h - take;
            new_c = c - basis;
            d.total_pnl += pnl;
        }
        if (new_h <= EPS) {
            d.our_positions.erase(token);
            d.our_costs.erase(token);
        } else {
            d.our_positions.set(token, units(new_h));
            d.our_costs.set(token, units(std::max(0.0, new_c)));
        }
        if (const double* s = d.our_positions.find(token)) position.shares = *s;
        if (const double* s = d.our_costs.find(token)) position.cost = *s;
    });

    const double now = core::wall_now();
    std::vector<jr::Record> records;
    jr::OrderFill fill;
    fill.order_hash = o.order.order_hash;
    // One fill per matched total: a later start that finds more matched adds its own.
    fill.trade_id = source + ":" + core::format_fixed(total, 6);
    fill.shares = shares;
    fill.price = price;
    fill.status = "MATCHED";
    fill.at = now;
    records.emplace_back(std::move(fill));
    jr::TradeRecord row = row_of(o, today_rows);
    row.shares = units(o.filled_shares + shares);
    // Added to what the row holds (a buy's cost with its fee, a sale's net proceeds).
    row.usdc = units(row.usdc + usdc);
    row.pnl += pnl;
    row.state = state;
    records.emplace_back(row);
    records.emplace_back(position);
    if (ctx.journal) ctx.journal->write_then(std::move(records), nullptr, true);

    // The trades table shows the order's new state, the statistics what it booked.
    ctx.emitter->send(OrderChanged{o.order.order_hash, state, row.shares, o.order.size});
    emit_stats(ctx);
    return shares;
}

}  // namespace echolyte::engine

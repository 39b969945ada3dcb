#include "trading/order_tracker.hpp"

#include <algorithm>
#include <cctype>
#include <cmath>

#include "core/clock.hpp"
#include "core/numbers.hpp"
#include "core/user_updates.hpp"

namespace echolyte::trading {

namespace {

/// Shares and USDC are counted in the exchange's 6-decimal units; anything smaller is noise.
constexpr double EPS = 5e-7;

double units(double x) {
    return core::round_to(x, 6);
}

bool is_final(const std::string& status) {
    return status == "CONFIRMED" || status == "FAILED";
}

double amount(const std::string& text) {
    if (text.empty()) return 0.0;
    const auto v = core::parse_double(text);
    return v && std::isfinite(*v) && *v > 0 ? *v : 0.0;
}

}  // namespace

std::string_view order_state_name(OrderState s) {
    switch (s) {
        case OrderState::pending:
            return "pending";
        case OrderState::resting:
            return "resting";
        case OrderState::partly_filled:
            return "partly_filled";
        case OrderState::filled:
            return "filled";
        case OrderState::cancelled:
            return "cancelled";
        case OrderState::failed:
            return "failed";
    }
    return "pending";
}

std::string order_key(std::string_view order_id) {
    std::string key(order_id);
    for (char& c : key) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return key;
}

OrderTracker::OrderTracker(std::shared_ptr<core::State> state,
                           std::shared_ptr<core::Account> account, std::string trader)
    : m_state(std::move(state)), m_account(std::move(account)), m_trader(std::move(trader)) {}

void OrderTracker::set_trader(std::string trader) {
    std::lock_guard lock(m_mutex);
    m_trader = std::move(trader);
}

OrderTracker::Tracked* OrderTracker::find(const std::string& order_id) {
    auto it = m_orders.find(order_key(order_id));
    return it == m_orders.end() ? nullptr : &it->second;
}

const OrderTracker::Tracked* OrderTracker::find(const std::string& order_id) const {
    auto it = m_orders.find(order_key(order_id));
    return it == m_orders.end() ? nullptr : &it->second;
}

OrderChange OrderTracker::add(const PlacedOrder& order, const OrderAnswer& answer) {
    std::lock_guard lock(m_mutex);
    const std::string id = order_key(answer.order_id);
    auto [it, fresh] = m_orders.try_emplace(id);
    Tracked& t = it->second;
    const OrderState previous = t.state;
    if (fresh) {
        t.order = order;
        t.id = id;
        t.placed_mono = core::mono_now();
        t.placed_wall = core::wall_now();
        // The copies placed are buy orders; a sale is no copy.
        if (order.side == Side::buy) m_state->with([](core::StateData& d) { ++d.total_copies; });
    }
    // A buy gives pUSD (making) and receives shares (taking); a sale the reverse.
    const double making = amount(answer.making_amount);
    const double taking = amount(answer.taking_amount);
    const double shares = order.side == Side::buy ? taking : making;
    const double usdc = order.side == Side::buy ? making : taking;
    if (shares > t.answer_shares) {
        t.answer_shares = shares;
        t.answer_usdc = usdc;
        // What an order answer reports filled at once met resting orders: a taker's part.
        t.answer_taker = answer.status == "matched";
    }
    // Matched whole at once: nothing of it rests on the book.
    if (answer.status == "matched" && shares >= order.size - EPS) t.matched_out = t.off_book = true;
    // "delayed", or found by a repeat with nothing known yet: pending until the exchange says.
    if (fresh) t.pending = answer.status != "live" && answer.status != "matched";
    return settle(t, previous, "");
}

std::optional<OrderChange> OrderTracker::apply_fill(const FillReport& fill) {
    std::lock_guard lock(m_mutex);
    Tracked* t = find(fill.order_id);
    if (!t || fill.trade_id.empty()) return std::nullopt;
    const OrderState previous = t->state;
    Trade& trade = t->trades[fill.trade_id];
    // A trade's figures do not change between its statuses; a final status is never undone.
    if (is_final(trade.status) && trade.status != fill.status) return describe(*t, previous);
    if (fill.shares > 0) trade.shares = fill.shares;
    if (fill.price > 0) trade.price = fill.price;
    if (trade.price <= 0) trade.price = t->order.price;
    // The fee the exchange charged our order in this trade: at the rate the trade names, else
    // the market's schedule for a taker and nothing for a maker.
    if (fill.fee_rate_bps)
        trade.fee = taker_fee(trade.shares, trade.price,
                              applied_schedule(*fill.fee_rate_bps, t->order.fee));
    else
        trade.fee = fill.taker ? taker_fee(trade.shares, trade.price, t->order.fee) : 0.0;
    trade.status = fill.status;
    t->pending = false;
    return settle(*t, previous, fill.status);
}

std::optional<OrderChange> OrderTracker::apply_progress(const OrderProgress& progress) {
    std::lock_guard lock(m_mutex);
    Tracked* t = find(progress.order_id);
    if (!t) return std::nullopt;
    const OrderState previous = t->state;
    // Order messages may arrive out of order: only a larger figure is news.
    if (progress.has_size_matched)
        t->reported_matched = std::max(t->reported_matched, progress.size_matched);
    if (progress.has_size_matched && progress.from_lookup) {
        // The book's record now: smaller than what was reported when a match failed on chain.
        t->matched_cap = progress.size_matched;
        t->trades_before_cap.clear();
        for (const auto& [id, trade] : t->trades) t->trades_before_cap.insert(id);
    }
    const std::string& s = progress.status;
    if (s == "MATCHED") t->matched_out = true;
    if (core::order_status_is_off_book(s)) t->off_book = true;
    if (s == "INVALID") t->invalid = true;
    // DELAYED: the engine holds the order back; its fate is still unknown.
    if (!s.empty() && s != "DELAYED") t->pending = false;
    return settle(*t, previous, "");
}

std::optional<OrderChange> OrderTracker::mark_cancelled(const std::string& order_id) {
    std::lock_guard lock(m_mutex);
    Tracked* t = find(order_id);
    if (!t) return std::nullopt;
    const OrderState previous = t->state;
    t->off_book = true;
    return settle(*t, previous, "");
}

OrderTracker::Figures OrderTracker::reported_figures(const Tracked& t) {
    // What the reports say was filled.
    double ok_shares = 0.0;
    double ok_usdc = 0.0;
    double fee = 0.0;
    double failed = 0.0;
    for (const auto& [id, trade] : t.trades) {
        if (trade.status == "FAILED") {
            failed += trade.shares;
            continue;
        }
        ok_shares += trade.shares;
        ok_usdc += trade.shares * trade.price;
        fee += trade.fee;
    }
    double target = ok_shares;
    double usdc = ok_usdc;
    auto extend = [&](double shares, double price, bool taker) {
        if (shares > target + EPS) {
            usdc += (shares - target) * price;
            if (taker) fee += taker_fee(shares - target, price, t.order.fee);
            target = shares;
        }
    };
    const double answer_price =
        t.answer_shares > 0 ? t.answer_usdc / t.answer_shares : t.order.price;
    extend(t.answer_shares - failed, answer_price, t.answer_taker);
    // Filled later while resting on the book: a maker's part.
    extend(t.reported_matched - failed, t.order.price, false);
    if (target > t.order.size && target > 0) {
        usdc *= t.order.size / target;
        fee *= t.order.size / target;
        target = t.order.size;
    }
    if (t.matched_cap) {
        // The book's record says less matched than the reports did (a match failed): what
        // was reported before its lookup counts up to its figure.
        double cap = std::max(0.0, *t.matched_cap);
        for (const auto& [id, trade] : t.trades)
            if (trade.status != "FAILED" && !t.trades_before_cap.contains(id)) cap += trade.shares;
        if (target > cap + EPS) {
            usdc = target > 0 ? usdc * cap / target : 0.0;
            target = cap;
        }
    }
    target = units(std::max(0.0, target));
    fee = units(std::max(0.0, fee));
    // A buy pays the fee on top of the price; a sale's proceeds are what is left after it.
    usdc = units(std::max(0.0, t.order.side == Side::buy ? usdc + fee : usdc - fee));
    return Figures{target, usdc, fee, failed};
}

double OrderTracker::book(Tracked& t, const Figures& figures, double ds, double du) {
    const double target = figures.shares;
    const double usdc = figures.usdc;
    const bool was_filled = t.booked_shares > EPS;
    double pnl = 0.0;
    const std::string token = t.order.token;
    if (std::fabs(ds) > EPS || std::fabs(du) > EPS) {
        m_state->with([&](core::StateData& d) {
            double* held = d.our_positions.find(token);
            double* cost = d.our_costs.find(token);
            const double h = held ? *held : 0.0;
            const double c = cost ? *cost : 0.0;
            double new_h = h;
            double new_c = c;
            if (t.order.side == Side::buy) {
                // A rollback cannot take back more than is still held (a sale may have sold it).
                new_h = std::max(0.0, h + ds);
                new_c = ds < 0 && h + ds <= EPS ? 0.0 : std::max(0.0, c + du);
                d.total_vol += du;
            } else if (ds > 0) {
                const double take = std::min(ds, h);
                const double basis = h > EPS ? c * take / h : 0.0;
                const double proceeds = ds > EPS ? du * take / ds : du;
                pnl = proceeds - basis;
                new_h = h - take;
                new_c = c - basis;
                t.booked_basis += basis;
            } else {
                // A failed trade of a sale: the shares and their cost basis come back.
                const double back = -ds;
                const double basis =
                    t.booked_shares > EPS ? t.booked_basis * back / t.booked_shares : 0.0;
                // The sale's result for them is undone: -(proceeds given back - basis).
                pnl = du + basis;
                new_h = h + back;
                new_c = c + basis;
                t.booked_basis -= basis;
            }
            d.total_pnl += pnl;
            if (new_h <= EPS) {
                d.our_positions.erase(token);
                d.our_costs.erase(token);
            } else {
                d.our_positions.set(token, units(new_h));
                d.our_costs.set(token, units(std::max(0.0, new_c)));
            }
            if (t.order.side == Side::buy) {
                if (!was_filled && target > EPS) ++d.copies_filled;
                if (was_filled && target <= EPS) --d.copies_filled;
            }
        });
        // A sale's proceeds are cash the balance last read may not hold yet.
        if (t.order.side == Side::sell) m_account->add_unread_cash(du);
        t.booked_shares = target;
        t.booked_usdc = usdc;
    }
    return pnl;
}

void OrderTracker::update_state(Tracked& t, double target, double failed) {
    // The state that follows from the figures.
    // Matched whole (the exchange says so, or the figures reach the size): filled, even when
    // the amounts' rounding leaves the last millionth of a share.
    if (target > EPS && (t.matched_out || target >= t.order.size - EPS))
        t.state = OrderState::filled;
    else if (t.off_book && target > EPS)
        t.state = OrderState::cancelled;
    else if (t.off_book)
        t.state = failed > EPS || t.invalid ? OrderState::failed : OrderState::cancelled;
    else if (target > EPS)
        t.state = OrderState::partly_filled;
    else
        t.state = t.pending ? OrderState::pending : OrderState::resting;
    if ((t.off_book || t.state == OrderState::filled) && t.ended_mono == 0.0)
        t.ended_mono = core::mono_now();
}

void OrderTracker::update_spend(const Tracked& t) {
    if (t.order.side != Side::buy) return;
    // The money a buy holds: its full price while it may still fill, then what it cost.
    const bool open = !t.off_book && t.state != OrderState::filled;
    // Its full price counts with the taker fee it may pay on top.
    const double full =
        t.order.size * t.order.price + taker_fee(t.order.size, t.order.price, t.order.fee);
    const double committed = open ? std::max(t.booked_usdc, full) : t.booked_usdc;
    m_account->set_order_spend(t.id, t.placed_wall, units(committed), m_trader);
}

OrderChange OrderTracker::settle(Tracked& t, OrderState previous, const std::string& trade_status) {
    const Figures figures = reported_figures(t);
    const double ds = units(figures.shares - t.booked_shares);
    const double du = units(figures.usdc - t.booked_usdc);
    const double pnl = book(t, figures, ds, du);
    t.booked_fee = figures.fee;
    update_state(t, figures.shares, figures.failed);
    update_spend(t);

    OrderChange change = describe(t, previous);
    change.delta_shares = ds;
    change.delta_usdc = du;
    change.delta_pnl = pnl;
    change.rolled_back = ds < -EPS;
    change.trade_status = trade_status;
    return change;
}

OrderChange OrderTracker::describe(const Tracked& t, OrderState previous) const {
    OrderChange c;
    c.order_id = t.id;
    c.token = t.order.token;
    c.side = t.order.side;
    c.row_key = t.order.row_key;
    c.previous = previous;
    c.state = t.state;
    c.filled = t.booked_shares;
    c.size = t.order.size;
    c.price = t.order.price;
    c.filled_usdc = t.booked_usdc;
    c.fee = t.booked_fee;
    bool all_final = !t.trades.empty();
    double from_trades = 0.0;
    for (const auto& [id, trade] : t.trades) {
        if (!is_final(trade.status)) all_final = false;
        if (trade.status == "CONFIRMED") from_trades += trade.shares;
    }
    c.confirmed = all_final && t.booked_shares > EPS && from_trades >= t.booked_shares - EPS;
    return c;
}

bool OrderTracker::is_ours(const std::string& order_id) const {
    std::lock_guard lock(m_mutex);
    return find(order_id) != nullptr;
}

std::size_t OrderTracker::size() const {
    std::lock_guard lock(m_mutex);
    return m_orders.size();
}

std::vector<std::string> OrderTracker::open_orders() const {
    std::lock_guard lock(m_mutex);
    std::vector<std::string> out;
    for (const auto& [id, t] : m_orders)
        if (!t.off_book && t.state != OrderState::filled) out.push_back(id);
    return out;
}

std::vector<std::string> OrderTracker::expired(double now_mono, double ttl_s) const {
    std::lock_guard lock(m_mutex);
    std::vector<std::string> out;
    if (!(ttl_s > 0)) return out;
    for (const auto& [id, t] : m_orders) {
        if (t.off_book || t.state == OrderState::filled || t.order.side != Side::buy) continue;
        if (now_mono - t.placed_mono >= ttl_s) out.push_back(id);
    }
    return out;
}

std::vector<std::string> OrderTracker::expired_sales(double now_mono, double ttl_s) const {
    std::lock_guard lock(m_mutex);
    std::vector<std::string> out;
    if (!(ttl_s > 0)) return out;
    for (const auto& [id, t] : m_orders) {
        if (t.off_book || t.state == OrderState::filled || t.order.side != Side::sell) continue;
        if (now_mono - t.placed_mono >= ttl_s) out.push_back(id);
    }
    return out;
}

std::vector<std::string> OrderTracker::open_sales_of(const std::string& token) const {
    std::lock_guard lock(m_mutex);
    std::vector<std::string> out;
    for (const auto& [id, t] : m_orders) {
        if (t.off_book || t.state == OrderState::filled || t.order.side != Side::sell) continue;
        if (t.order.token == token) out.push_back(id);
    }
    return out;
}

void OrderTracker::buy_on_the_way(const std::string& token) {
    std::lock_guard lock(m_mutex);
    ++m_on_the_way[token];
}

void OrderTracker::buy_answered(const std::string& token) {
    std::lock_guard lock(m_mutex);
    auto it = m_on_the_way.find(token);
    if (it == m_on_the_way.end()) return;
    if (--it->second <= 0) m_on_the_way.erase(it);
}

bool OrderTracker::buying(const std::string& token) const {
    std::lock_guard lock(m_mutex);
    return m_on_the_way.contains(token);
}

bool OrderTracker::buying_any() const {
    std::lock_guard lock(m_mutex);
    return !m_on_the_way.empty();
}

std::vector<std::string> OrderTracker::open_buys_of(const std::string& token) const {
    std::lock_guard lock(m_mutex);
    std::vector<std::string> out;
    for (const auto& [id, t] : m_orders) {
        if (t.off_book || t.state == OrderState::filled || t.order.side != Side::buy) continue;
        if (t.order.token == token) out.push_back(id);
    }
    return out;
}

double OrderTracker::selling(const std::string& token) const {
    std::lock_guard lock(m_mutex);
    double shares = 0.0;
    for (const auto& [id, t] : m_orders) {
        if (t.off_book || t.state == OrderState::filled || t.order.side != Side::sell) continue;
        if (t.order.token == token) shares += std::max(0.0, t.order.size - t.booked_shares);
    }
    return shares;
}

std::optional<OrderChange> OrderTracker::status(const std::string& order_id) const {
    std::lock_guard lock(m_mutex);
    const Tracked* t = find(order_id);
    if (!t) return std::nullopt;
    return describe(*t, t->state);
}

std::vector<std::string> OrderTracker::prune(double now_mono, double keep_s) {
    std::vector<std::string> forgotten;
    std::lock_guard lock(m_mutex);
    for (auto it = m_orders.begin(); it != m_orders.end();) {
        const Tracked& t = it->second;
        const bool ended = t.ended_mono > 0.0 && (t.off_book || t.state == OrderState::filled);
        bool settled = ended;
        for (const auto& [id, trade] : t.trades)
            if (!is_final(trade.status)) settled = false;
        // Booked from the answer or the order status alone: kept until the time runs out, so
        // that the trades' final statuses can still take a failed match back.
        if (settled && t.trades.empty() && t.booked_shares > EPS) settled = false;
        if (settled || (ended && now_mono - t.ended_mono > keep_s)) {
            forgotten.push_back(t.id);
            m_account->close_order_spend(t.id);
            it = m_orders.erase(it);
        } else {
            ++it;
        }
    }
    return forgotten;
}

}  // namespace echolyte::trading

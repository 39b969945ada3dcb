#include "core/state.hpp"

#include <iterator>
#include <utility>

#include "core/clock.hpp"

namespace echolyte::core {

State::State() {
    m_data.start_ts = mono_now();
}

StateData State::snapshot() const {
    std::lock_guard lock(m_mutex);
    return m_data;
}

double State::spent_locked(double now) {
    const double cutoff = now - 3600.0;
    auto& q = m_data.hourly_spends;
    while (!q.empty() && q.front().first < cutoff) q.pop_front();
    auto& other = m_data.other_mode_spends;
    while (!other.empty() && other.front().first < cutoff) other.pop_front();
    double sum = 0.0;
    for (const auto& [ts, usdc] : q) sum += usdc;
    auto& orders = m_data.order_spends;
    for (auto it = orders.begin(); it != orders.end();) {
        if (it->second.first < cutoff) {
            it = orders.erase(it);
        } else {
            // Orders are live money: a dry run's window does not hold them.
            if (m_data.window_live) sum += it->second.second;
            ++it;
        }
    }
    for (const auto& [id, r] : m_data.reserved_spends)
        if (r.live == m_data.window_live) sum += r.usdc;
    return sum;
}

double State::get_hourly_spent() {
    const double now = wall_now();
    std::lock_guard lock(m_mutex);
    return spent_locked(now);
}

void State::use_window(bool live) {
    std::lock_guard lock(m_mutex);
    if (m_data.window_live == live) return;
    std::swap(m_data.hourly_spends, m_data.other_mode_spends);
    m_data.window_live = live;
}

ReserveResult State::reserve_hourly(double usdc, double limit) {
    const double now = wall_now();
    std::lock_guard lock(m_mutex);
    ReserveResult r;
    r.spent = spent_locked(now);
    r.limit = limit;
    if (limit >= 0 && r.spent + usdc > limit) return r;
    r.id = m_data.next_reservation++;
    m_data.reserved_spends[r.id] = SpendReservation{now, usdc, m_data.window_live};
    return r;
}

ReserveResult State::resize_reservation(long long id, double usdc, double limit) {
    const double now = wall_now();
    std::lock_guard lock(m_mutex);
    ReserveResult r;
    const auto it = m_data.reserved_spends.find(id);
    const double own = it != m_data.reserved_spends.end() && it->second.live == m_data.window_live
                           ? it->second.usdc
                           : 0.0;
    r.spent = spent_locked(now) - own;
    r.limit = limit;
    if (it == m_data.reserved_spends.end()) return r;
    if (limit >= 0 && r.spent + usdc > limit) return r;
    it->second.usdc = usdc;
    r.id = id;
    return r;
}

void State::release_reservation(long long id) {
    std::lock_guard lock(m_mutex);
    m_data.reserved_spends.erase(id);
}

void State::settle_reservation(long long id, double usdc) {
    const double now = wall_now();
    std::lock_guard lock(m_mutex);
    const auto it = m_data.reserved_spends.find(id);
    const double at = it != m_data.reserved_spends.end() ? it->second.at : now;
    const bool live = it != m_data.reserved_spends.end() ? it->second.live : m_data.window_live;
    if (it != m_data.reserved_spends.end()) m_data.reserved_spends.erase(it);
    auto& q = live == m_data.window_live ? m_data.hourly_spends : m_data.other_mode_spends;
    // Oldest first: the decision was a little while ago, so its place is near the end.
    auto pos = q.end();
    while (pos != q.begin() && std::prev(pos)->first > at) --pos;
    q.emplace(pos, at, usdc);
}

void State::add_hourly_spend(double usdc) {
    const double now = wall_now();
    std::lock_guard lock(m_mutex);
    m_data.hourly_spends.emplace_back(now, usdc);
}

void State::set_order_spend(const std::string& order_id, double wall_time, double usdc) {
    const double now = wall_now();
    std::lock_guard lock(m_mutex);
    auto& orders = m_data.order_spends;
    const CompactKey key(order_id);
    const auto it = orders.find(key);
    // An order older than the window left it already; it neither comes back nor moves cash.
    if (it == orders.end() && wall_time < now - 3600.0) return;
    const double before = it != orders.end() ? it->second.second : 0.0;
    orders[key] = {wall_time, usdc};
    if (usdc != before) {
        m_data.cash_unread -= usdc - before;
        m_data.last_balance_ts = 0.0;
    }
}

void State::balance_read_answered(double usdc) {
    std::lock_guard lock(m_mutex);
    m_data.balance_usdc = usdc;
    if (m_data.start_balance < 0) m_data.start_balance = usdc;
    m_data.cash_unread -= m_data.cash_unread_at_read;
    m_data.cash_unread_at_read = 0.0;
}

void State::close_order_spend(const std::string& order_id) {
    std::lock_guard lock(m_mutex);
    auto& orders = m_data.order_spends;
    const auto it = orders.find(CompactKey(order_id));
    if (it == orders.end()) return;
    const auto [taken, usdc] = it->second;
    orders.erase(it);
    if (usdc == 0.0) return;
    // The window stays oldest first: the order was taken a little while ago, so its place is
    // near the end. Orders are live money, whichever window is current.
    auto& q = m_data.window_live ? m_data.hourly_spends : m_data.other_mode_spends;
    auto at = q.end();
    while (at != q.begin() && std::prev(at)->first > taken) --at;
    q.emplace(at, taken, usdc);
}

bool State::is_seen(const std::string& tx) const {
    std::lock_guard lock(m_mutex);
    return m_data.seen_ids.contains(tx);
}

void State::mark_seen(const std::string& tx) {
    std::lock_guard lock(m_mutex);
    m_data.seen_ids.add(tx);
}

bool State::trim_seen() {
    std::lock_guard lock(m_mutex);
    if (m_data.seen_ids.size() <= SEEN_TRIM_ABOVE) return false;
    m_data.seen_ids.keep_newest(SEEN_TRIM_KEEP);
    return true;
}

void State::book_buy(const std::string& token, double shares, double cost) {
    std::lock_guard lock(m_mutex);
    m_data.our_positions[token] += shares;
    m_data.our_costs[token] += cost;
    m_data.total_copies += 1;
    m_data.copies_filled += 1;  // booked at once: filled
    m_data.total_vol += cost;
}

double State::position_shares(const std::string& token) const {
    std::lock_guard lock(m_mutex);
    const double* shares = m_data.our_positions.find(token);
    return shares ? *shares : 0.0;
}

std::optional<ClaimedPosition> State::claim_position(const std::string& token) {
    std::lock_guard lock(m_mutex);
    const double* shares = m_data.our_positions.find(token);
    if (!shares || m_claimed.contains(token)) return std::nullopt;
    const double* cost = m_data.our_costs.find(token);
    m_claimed.insert(token);
    return ClaimedPosition{*shares, cost ? *cost : 0.0};
}

void State::release_position(const std::string& token) {
    std::lock_guard lock(m_mutex);
    m_claimed.erase(token);
}

void State::close_position(const std::string& token, double pnl) {
    std::lock_guard lock(m_mutex);
    m_data.our_positions.erase(token);
    m_data.our_costs.erase(token);
    m_claimed.erase(token);
    m_data.total_pnl += pnl;
}

}  // namespace echolyte::core

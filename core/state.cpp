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

double State::get_hourly_spent() {
    const double cutoff = wall_now() - 3600.0;
    std::lock_guard lock(m_mutex);
    auto& q = m_data.hourly_spends;
    while (!q.empty() && q.front().first < cutoff) q.pop_front();
    double sum = 0.0;
    for (const auto& [ts, usdc] : q) sum += usdc;
    auto& orders = m_data.order_spends;
    for (auto it = orders.begin(); it != orders.end();) {
        if (it->second.first < cutoff) {
            it = orders.erase(it);
        } else {
            sum += it->second.second;
            ++it;
        }
    }
    return sum;
}

void State::add_hourly_spend(double usdc) {
    const double now = wall_now();
    std::lock_guard lock(m_mutex);
    m_data.hourly_spends.emplace_back(now, usdc);
}

void State::set_order_spend(const std::string& order_id, double wall_time, double usdc) {
    std::lock_guard lock(m_mutex);
    m_data.order_spends[CompactKey(order_id)] = {wall_time, usdc};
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
    // near the end.
    auto& q = m_data.hourly_spends;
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
    if (!shares || m_claimed.count(token)) return std::nullopt;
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

namespace {
// The record is replaced whole on a settings save; readers take their own reference, so a
// thread of the old run finishes safely on the old record.
struct Current {
    std::mutex mutex;
    std::shared_ptr<State> record = std::make_shared<State>();
};
Current& current() {
    static Current* c = new Current();  // never destroyed: detached threads may still read it
    return *c;
}
}  // namespace

std::shared_ptr<State> state() {
    std::lock_guard lock(current().mutex);
    return current().record;
}

void reset_state() {
    auto fresh = std::make_shared<State>();
    std::shared_ptr<State> old;
    {
        std::lock_guard lock(current().mutex);
        old = std::exchange(current().record, std::move(fresh));
    }
}

}  // namespace echolyte::core

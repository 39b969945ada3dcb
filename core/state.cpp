/*
 * Keeps a trader run's book under one mutex: the ids already seen, and the shares and cost held
 * per token. A sale claims its token first, which leaves the figures in the book but refuses a
 * second claim. It then closes or releases the token.
 */
#include "core/state.hpp"

#include <utility>

#include "core/clock.hpp"

namespace echolyte::core {

State::State() {
    m_data.start_ts = mono_now();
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
    const std::size_t before = m_data.seen_ids.size();
    if (before <= SEEN_TRIM_ABOVE) return false;
    m_data.seen_ids.keep_newest(SEEN_TRIM_KEEP, mono_now() - SEEN_KEEP_S);
    // Recent ids outlast the trim, so the size is compared again: 6,000 ids all added within the
    // last 120 seconds stay, and the result is false.
    return m_data.seen_ids.size() < before;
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
    // Check and insert share one lock, so two sales cannot both claim a token.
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
    // A claim left behind would block later sales of the token once it is bought again.
    m_claimed.erase(token);
    m_data.total_pnl += pnl;
}

}  // namespace echolyte::core

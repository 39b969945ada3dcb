/*
 * Ties one run's stop flag, event queue, target and copy settings to a state record and an
 * account, either passed in or created for it. Construction also settles which account session the
 * run belongs to, and held_for_others() later walks that session's runs. Label and target share
 * one mutex, so a wallet and its label can be read and replaced as a pair.
 */
#include "core/run_data.hpp"

#include <utility>

#include "core/account.hpp"
#include "core/config.hpp"
#include "core/params.hpp"
#include "core/state.hpp"
#include "core/text.hpp"

namespace echolyte::core {

RunData::RunData() : RunData(copy_params(), RunTarget{}) {}

// A null flag, record or account is replaced by a fresh one. Members initialise in declaration
// order, so m_flag has to be declared before m_account, whose fallback reads it.
RunData::RunData(CopyParams params, RunTarget target, RunFlag flag, std::shared_ptr<State> record,
                 std::shared_ptr<Account> account)
    : m_flag(flag ? std::move(flag) : make_run_flag()),
      m_state(record ? std::move(record) : std::make_shared<State>()),
      m_account(account ? std::move(account) : std::make_shared<Account>(m_flag)),
      m_bet_ratio(params.bet_ratio),
      m_min_orig_bet(params.min_orig_bet),
      m_max_hourly_pct(params.max_hourly_pct),
      m_dry_run_balance(params.dry_run_balance),
      m_target(std::move(target)) {
    // A session that already carries this run's flag is kept, whether shared or not.
    m_session = m_account->session();
    // A desk's session goes on: the run joins it. Any other (the window's previous run's) is
    // over or is another run's: this run begins the account's next session, ending with it.
    if (m_session->flag() != m_flag && (!m_session->shared() || !m_session->active()))
        m_session = m_account->begin_session(m_flag, false);
}

// The flag is cleared before the queue is woken, so a consumer that wakes without an item finds
// the run stopped. Events still queued stay there.
void RunData::stop() {
    m_flag->store(false);
    m_state->with([](StateData& d) { d.running = false; });
    m_events.wake();
}

std::vector<TradeEvent> RunData::drain_events() {
    return drain_trade_events(m_events, *m_state);
}

CopyParams RunData::params() const {
    return {bet_ratio(), min_orig_bet(), max_hourly_pct(), dry_run_balance()};
}

void RunData::set_target(const RunTarget& target) {
    std::lock_guard lock(m_target_mutex);
    m_target = target;
}

std::string RunData::label() const {
    std::lock_guard lock(m_target_mutex);
    return m_label;
}

void RunData::set_label(std::string label) {
    std::lock_guard lock(m_target_mutex);
    m_label = std::move(label);
}

// Only label and wallet are taken together; the other values are read one by one after the lock is
// released.
TraderConfig RunData::config() const {
    TraderConfig s;
    {
        std::lock_guard lock(m_target_mutex);
        s.label = m_label;
        s.wallet = m_target.wallet;
    }
    s.enabled = !paused();
    s.ratio = bet_ratio();
    s.min_orig_bet = min_orig_bet();
    s.max_bet = max_bet();
    s.hourly_share = hourly_share();
    return s;
}

// Replaces the wallet but leaves the target's node key as it was, since the config carries none.
void RunData::apply_config(const TraderConfig& config) {
    {
        std::lock_guard lock(m_target_mutex);
        m_label = config.label;
        m_target.wallet = config.wallet;
    }
    set_paused(!config.enabled);
    set_bet_ratio(config.ratio);
    set_min_orig_bet(config.min_orig_bet);
    set_max_bet(config.max_bet);
    set_hourly_share(config.hourly_share);
}

// Lower-cased, so spellings of one wallet that differ only in case give the same tag.
std::string RunData::trader_tag() const {
    return to_lower(target_wallet());
}

std::string RunData::target_wallet() const {
    std::lock_guard lock(m_target_mutex);
    return m_target.wallet;
}

std::string RunData::maker_topic() const {
    return make_maker_topic(target_wallet());
}

std::string RunData::node_key() const {
    std::lock_guard lock(m_target_mutex);
    return m_target.node_key;
}

std::string RunData::node_ws() const {
    return node_ws_base() + node_key();
}

RunRef make_run() {
    return std::make_shared<RunData>();
}

// Adds the account's manual shares of the token to the positions of the session's other runs. With
// 5 manual shares and other runs holding 10 and 3, the result is 18, whatever this run holds
// itself.
double held_for_others(const RunData& run, const std::string& token) {
    double others = run.account()->with([&](const AccountData& d) {
        const double* handed = d.manual_shares.find(token);
        return handed ? *handed : 0.0;
    });
    for (const auto& other : run.session()->runs())
        if (other.get() != &run) others += other->state()->position_shares(token);
    return others;
}

}  // namespace echolyte::core

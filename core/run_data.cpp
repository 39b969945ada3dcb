#include "core/run_data.hpp"

#include <utility>

#include "core/config.hpp"
#include "core/params.hpp"

namespace echolyte::core {

RunData::RunData() : RunData(copy_params(), RunTarget{}) {}

RunData::RunData(CopyParams params, RunTarget target, RunFlag flag, std::shared_ptr<State> record)
    : m_flag(flag ? std::move(flag) : make_run_flag()),
      m_state(record ? std::move(record) : std::make_shared<State>()),
      m_bet_ratio(params.bet_ratio),
      m_min_orig_bet(params.min_orig_bet),
      m_max_hourly_pct(params.max_hourly_pct),
      m_dry_run_balance(params.dry_run_balance),
      m_target(std::move(target)) {}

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

}  // namespace echolyte::core

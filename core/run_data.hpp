#pragma once

#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "core/account.hpp"
#include "core/params.hpp"
#include "core/queue.hpp"
#include "core/recent_map.hpp"
#include "core/registries.hpp"
#include "core/run.hpp"
#include "core/state.hpp"
#include "core/trade_event.hpp"
#include "core/traders.hpp"
#include "core/user_updates.hpp"

namespace echolyte::core {

/// Whom a run copies and through which node: set once when the run starts.
struct RunTarget {
    std::string wallet;    ///< the copied trader's address
    std::string node_key;  ///< the node provider's API key (empty: no chain subscription)
};

/// Everything one trader run owns below the trading layer: its stop flag, its state record (the
/// trader's book), the queues its threads fill and drain (trade events, log lines, tokens
/// waiting for metadata, the user channel's updates), its per-run caches and locks, its copy
/// parameters and the trader it follows; and the account it shares with the other trader runs
/// of its session. Shared by every thread of the run, so a thread that outlives its run still
/// finds it; nothing here is reached through a process-wide object, and two runs never share
/// one (they may share the account).
class RunData {
  public:
    /// A run that starts now, with the copy parameters of the settings in force.
    RunData();
    /// A run with the given parameters and target; it keeps `record` when given one (the
    /// record of the window's previous run of the same settings), else starts a fresh one.
    /// It joins `account`'s session when that is a shared one that goes on (the trader runs of
    /// a desk), else begins the account's next session, one that ends with the run (the next
    /// run of a window); without `account` it makes an account of its own.
    RunData(CopyParams params, RunTarget target, RunFlag flag = make_run_flag(),
            std::shared_ptr<State> record = nullptr, std::shared_ptr<Account> account = nullptr);
    RunData(const RunData&) = delete;
    RunData& operator=(const RunData&) = delete;

    /// The run's stop flag.
    [[nodiscard]] const RunFlag& flag() const { return m_flag; }
    /// True while the run goes on.
    [[nodiscard]] bool active() const { return is_running(m_flag); }
    /// Sleeps up to `seconds`, waking early when the run stops; false when it did.
    bool wait(double seconds) const { return sleep_while_running(m_flag, seconds); }
    /// Ends the run: its threads see it stopped and its queues wake.
    void stop();

    /// The run's state record.
    [[nodiscard]] const std::shared_ptr<State>& state() const { return m_state; }
    /// The account the run trades in, shared with the other trader runs of its session.
    [[nodiscard]] const std::shared_ptr<Account>& account() const { return m_account; }
    /// The account's session the run belongs to.
    [[nodiscard]] const std::shared_ptr<AccountSession>& session() const { return m_session; }

    /// The trader's trades as the monitor threads find them, for the worker to drain.
    [[nodiscard]] ConcurrentQueue<TradeEvent>& events() { return m_events; }
    /// Empties events() as drain_events() does, against the run's record.
    [[nodiscard]] std::vector<TradeEvent> drain_events();
    /// The run's log lines, for the window or the headless printer.
    [[nodiscard]] ConcurrentQueue<LogEntry>& log_queue() { return m_log; }
    /// Queues a log line of this run from any thread; never waits, never fails.
    void log(std::string msg, bool error = false) { m_log.push({std::move(msg), error}); }
    /// Tokens waiting for their market's title and outcome.
    [[nodiscard]] LockedSet& enrich_queue() { return m_enrich; }
    /// Tokens that left enrich_queue() with their names found, for the worker to hand on (the
    /// journal's rows written under the placeholder take the names).
    [[nodiscard]] LockedSet& named_tokens() { return m_named; }
    /// The account's order and trade updates from the user channel.
    [[nodiscard]] ConcurrentQueue<UserChannelEvent>& user_updates() { return m_user_updates; }
    /// Tokens whose allowance refresh succeeded in the run's session (shared by the trader runs
    /// of a desk; see AccountSession::approved_tokens()).
    [[nodiscard]] LockedRecentMap<bool>& approved_tokens() { return m_session->approved_tokens(); }
    /// Keeps the run's auto-sell passes from overlapping (taken with try_lock).
    [[nodiscard]] std::mutex& autosell_lock() { return m_autosell; }

    /// The run's copy parameters.
    [[nodiscard]] CopyParams params() const;
    [[nodiscard]] double bet_ratio() const { return m_bet_ratio.load(); }
    void set_bet_ratio(double v) { m_bet_ratio.store(v); }
    [[nodiscard]] double min_orig_bet() const { return m_min_orig_bet.load(); }
    void set_min_orig_bet(double v) { m_min_orig_bet.store(v); }
    [[nodiscard]] double max_hourly_pct() const { return m_max_hourly_pct.load(); }
    void set_max_hourly_pct(double v) { m_max_hourly_pct.store(v); }
    [[nodiscard]] double dry_run_balance() const { return m_dry_run_balance.load(); }
    void set_dry_run_balance(double v) { m_dry_run_balance.store(v); }

    /// Largest copy in USDC (0: none).
    [[nodiscard]] double max_bet() const { return m_max_bet.load(); }
    void set_max_bet(double v) { m_max_bet.store(v); }
    /// The trader's fraction of the account's hourly cap (0: no own share).
    [[nodiscard]] double hourly_share() const { return m_hourly_share.load(); }
    void set_hourly_share(double v) { m_hourly_share.store(v); }
    /// A paused run places no new copy buys; it still follows the trader's sales and redeems.
    [[nodiscard]] bool paused() const { return m_paused.load(); }
    void set_paused(bool v) { m_paused.store(v); }
    /// The trader's label (the announce line's name).
    [[nodiscard]] std::string label() const;
    void set_label(std::string label);
    /// The trader as the run follows it now (its wallet is the target's).
    [[nodiscard]] TraderConfig config() const;
    /// Takes the trader's label, wallet, ratio, minimum, maximum, share and paused state.
    void apply_config(const TraderConfig& config);
    /// The tag of the run's spends in the account's hourly window: the trader's wallet in
    /// lower case.
    [[nodiscard]] std::string trader_tag() const;

    /// Sets whom the run copies and through which node (the worker, as the run starts).
    void set_target(const RunTarget& target);
    /// The copied trader's address.
    [[nodiscard]] std::string target_wallet() const;
    /// The chain log topic of the trader as maker (see make_maker_topic()).
    [[nodiscard]] std::string maker_topic() const;
    /// The node provider's API key.
    [[nodiscard]] std::string node_key() const;
    /// The node provider's WebSocket URL for the run's key.
    [[nodiscard]] std::string node_ws() const;

  private:
    RunFlag m_flag;
    std::shared_ptr<State> m_state;
    std::shared_ptr<Account> m_account;
    std::shared_ptr<AccountSession> m_session;
    ConcurrentQueue<TradeEvent> m_events;
    ConcurrentQueue<LogEntry> m_log;
    LockedSet m_enrich;
    LockedSet m_named;
    ConcurrentQueue<UserChannelEvent> m_user_updates;
    std::mutex m_autosell;
    std::atomic<double> m_bet_ratio;
    std::atomic<double> m_min_orig_bet;
    std::atomic<double> m_max_hourly_pct;
    std::atomic<double> m_dry_run_balance;
    std::atomic<double> m_max_bet{0.0};
    std::atomic<double> m_hourly_share{0.0};
    std::atomic<bool> m_paused{false};
    mutable std::mutex m_target_mutex;  // guards m_target and m_label
    RunTarget m_target;
    std::string m_label = TARGET_NAME;
};

/// A run as its threads hold it.
using RunRef = std::shared_ptr<RunData>;

/// A new run with the settings' copy parameters and no target yet.
[[nodiscard]] RunRef make_run();

/// The shares of a token the account holds for others than `run`: the books of the other trader
/// runs of its session, and what was handed to the account as its own.
[[nodiscard]] double held_for_others(const RunData& run, const std::string& token);

}  // namespace echolyte::core

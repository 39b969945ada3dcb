#pragma once

#include <memory>
#include <string>
#include <vector>

#include <QMetaType>

namespace echolyte::core {
class Account;
class RunData;
class State;
}  // namespace echolyte::core

namespace echolyte::engine {

/// The statistics the window shows, built afresh for every emission.
struct StatsSnapshot {
    double balance = -1.0;  // USDC; -1.0 while no balance has been read
    double ratio = 0.0;
    double min_bet = 0.0;  // the current minimum original bet, USDC
    double h_spent = 0.0;  // USDC spent within the last hour
    double h_limit = 0.0;  // hourly cap in USDC; 0 for a live run without a balance
    long long copied = 0;  // copy buys that filled, wholly or in part (dry-run: every copy)
    long long placed = 0;  // copy buy orders placed (live: the exchange took them); no sales
    /// Live: the change of equity since the start (cash change, including what our orders
    /// moved since the balance was last read, plus the copies' shares at their midpoint, or
    /// at cost while no midpoint is known). Dry-run: realised plus
    /// unrealised P&L of the copies.
    double pnl = 0.0;
    double volume = 0.0;
    std::string uptime;  // "{h}h {m}m" or "{m}m {s}s"
    long long src_bc = 0;
    bool bc_on = false;
    double ping_ms = 0.0;
    bool user_channel = false;  // a live run follows its orders on the order book's user channel
    bool user_on = false;       // … and that channel is subscribed now
    /// Every connection of the run is down and the newest requests could not reach their
    /// hosts at all: the machine has no network. The run keeps retrying.
    bool no_network = false;
    long long task_queue = 0;  // background tasks waiting for a worker of the task pool
    bool live = false;         // the run places real orders
    /// The region check of the last live start: "unchecked", "open", "close_only", "blocked"
    /// or "unknown" (the check failed), with the country it named ("" when none).
    std::string region = "unchecked";
    std::string region_country;
};

/// One row of the positions panel.
struct PositionRow {
    std::string title;
    std::string outcome;
    double cost = 0.0;
    double price = 0.0;
    double pnl = 0.0;
    bool manual = false;      // held by the account but not by the copies
    bool redeemable = false;  // the market resolved; the shares wait to be redeemed
    /// The trader whose copies hold it (its label; empty for the account's own rows and for a
    /// run on its own).
    std::string trader = {};
    /// That trader's wallet, in lower case (empty with `trader`): what a filter matches, as
    /// labels need not differ.
    std::string wallet = {};
};

/// The hourly cap in USDC: MAX_HOURLY_PCT of the balance last read, else, for a dry run, of
/// the dry run's starting balance; below 0 for a live run without a balance.
[[nodiscard]] double hourly_cap(const core::RunData& run, bool live, double balance);

/// The uptime text for elapsed seconds (truncated to whole seconds).
[[nodiscard]] std::string uptime_text(double elapsed_seconds);

/// The statistics snapshot of a run: its state record and copy parameters, and its account's
/// figures, in live or dry-run mode. While other trader runs share its account, its P&L is its
/// own book's (realised plus open), never the account's change of equity.
[[nodiscard]] StatsSnapshot build_stats(const core::RunData& run, bool live = false);
/// The statistics of the trader runs of one account together: the account's figures, the
/// copies, volume and events of every book added up, the ratio and minimum of the first run,
/// and (live) the account's change of equity as its P&L. With one run: that run's snapshot.
[[nodiscard]] StatsSnapshot build_total_stats(
    const std::vector<std::shared_ptr<core::RunData>>& runs, bool live = false);

/// The positions snapshot of a run's record: the account's positions first, then copy-only
/// positions.
[[nodiscard]] std::vector<PositionRow> build_positions(const core::State& state,
                                                       const core::Account& account);
/// The positions of several trader runs of one account: each book's positions under its
/// trader's label, then the account's own ("manual") rows, what the account holds of a token
/// beyond the shares of every book.
[[nodiscard]] std::vector<PositionRow> build_desk_positions(
    const std::vector<std::shared_ptr<core::RunData>>& runs, const core::Account& account);

}  // namespace echolyte::engine

Q_DECLARE_METATYPE(echolyte::engine::StatsSnapshot)
Q_DECLARE_METATYPE(echolyte::engine::PositionRow)
Q_DECLARE_METATYPE(std::vector<echolyte::engine::PositionRow>)

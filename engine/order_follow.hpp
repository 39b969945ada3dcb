#pragma once

#include <atomic>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "core/user_updates.hpp"
#include "engine/copy_decisions.hpp"
#include "trading/order_tracker.hpp"

namespace echolyte::engine {

/// Shares with up to two decimals and no trailing zeros: "5", "2.5", "0.33".
[[nodiscard]] std::string shares_text(double shares);

/// Tells what a change of a followed order means: the update of its trades-table row, one log
/// line per change of state (an error line when a failed trade took booked shares back) and
/// fresh statistics. `opened` reports the order's first state even when it did not change.
void show_order_change(const RunContext& ctx, const trading::OrderChange& change,
                       bool opened = false);
/// Records the change in the run's journal (with the trade that made it, when known), then
/// shows it (show_order_change) once it is committed.
void report_order_change(const RunContext& ctx, const trading::OrderChange& change,
                         bool opened = false, const std::string& trade_id = {});

/// The fills of our orders in one user channel trade: the whole trade for our taker order, each
/// maker order of ours for its matched amount at its own price.
[[nodiscard]] std::vector<trading::FillReport> our_fills(const core::UserTrade& trade,
                                                         const trading::OrderTracker& tracker);

/// Looks each order up at the order book and books what it says (status and size matched).
/// Stops at once when the run is over: a finished run books nothing.
void reconcile_orders(const RunContext& ctx, const std::vector<std::string>& order_ids);

/// Cancels the orders (DELETE /order each), then looks each up so that what filled before the
/// cancel is booked. An order the book did not cancel is brought up to date the same way.
void cancel_orders(const RunContext& ctx, const std::vector<std::string>& order_ids,
                   const std::string& why);

/// Follows a live run's copy orders to their end: applies the user channel's reports, looks the
/// open orders up after every (re)connect of the channel and every ORDER_RECONCILE while any is
/// open, and cancels copy buys that rest longer than COPY_ORDER_TTL_S. Lookups and cancels run
/// on a background task, one at a time; drain() and tick() are called on the worker thread.
class OrderFollower {
  public:
    explicit OrderFollower(RunContext ctx);

    /// Opens the order book's user channel for the run's account with the client's API
    /// credentials, unless another run of the session opened it. False (with a log line) when
    /// the run has no client or no credentials.
    bool start_user_channel();
    /// Applies what the user channel queued since the last call.
    void drain();
    /// Starts the periodic lookups and the cancels of expired copies when due.
    void tick();
    /// Cancels every open order of the run (the run ends); waits for the answers.
    void cancel_all_open();

  private:
    /// Runs `work` on a background task unless one is running; false when one is.
    bool start_task(const char* name, std::function<void()> work);

    RunContext m_ctx;
    std::shared_ptr<std::atomic<bool>> m_busy = std::make_shared<std::atomic<bool>>(false);
    bool m_reconcile_due = false;
    double m_last_reconcile = 0.0;
    std::set<std::string> m_cancel_sent;  // expired copies whose cancel went out
};

}  // namespace echolyte::engine

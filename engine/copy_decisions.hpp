#pragma once

#include <atomic>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/trade_event.hpp"
#include "engine/bot_worker.hpp"
#include "engine/exits.hpp"
#include "trading/run_scope.hpp"

namespace echolyte::engine {

class RunJournal;

/// The amount cell's note of a copy's taker fee: " (fee $0.0153)"; "" without a fee.
[[nodiscard]] std::string fee_tag(double fee);
/// The copy bet for an original trade: the larger of the minimum bet and orig × ratio,
/// rounded to 4 decimals.
[[nodiscard]] double calc_bet(double orig_usdc, double ratio);

/// "+$x.xxx" for 0 or more (a negative zero too), else "-$x.xxx".
[[nodiscard]] std::string pnl_text(double pnl);

/// Price in whole cents (ties to even).
[[nodiscard]] long long cents_of(double price);

/// " +{ms}ms" when a chain event waited more than a second between detection and processing.
[[nodiscard]] std::string delay_tag(const core::TradeEvent& ev);

/// The age in seconds, at wall time `now`, of a trade of the trader: now less the trade's own
/// time (the activity row's time stamp, the block time of a chain fill). Nothing when the event
/// carries no time.
[[nodiscard]] std::optional<double> trade_age_s(const core::TradeEvent& ev, double now);

/// What a run's decisions and every task they start carry: mode, where to emit, and the run
/// itself (its data — flag, state record, queues, copy parameters — and its order client).
struct RunContext {
    bool live = false;
    std::shared_ptr<SignalEmitter> emitter;
    trading::RunScope run = trading::RunScope::standalone();
    /// The run's journal (null: the run keeps none).
    std::shared_ptr<RunJournal> journal = nullptr;
    /// Monotonic time the run last said that a balance read failed (shared by its tasks).
    std::shared_ptr<std::atomic<double>> balance_failure_said =
        std::make_shared<std::atomic<double>>(-1e18);
};

/// The hourly cap of a run in USDC: MAX_HOURLY_PCT of the balance last read, else (a dry run)
/// of the dry run's starting balance; below 0 when a live run has no balance to go by.
[[nodiscard]] double hourly_limit(const RunContext& ctx);

/// The run's current copy ratio.
[[nodiscard]] double ratio_of(const RunContext& ctx);

/// The copy decisions of one run. Group handling runs on the worker thread; buys and the
/// auto-sell relay start threads of their own that keep the emitter alive.
class CopyDecisions {
  public:
    explicit CopyDecisions(RunContext ctx);

    /// Filters, sizes and starts the buy of one token's new buy fills.
    void handle_buy_group(const std::vector<core::TradeEvent>& group);
    /// Sells the whole copied position when the trader sells the token; an exit that cannot
    /// be finished at once is followed by follow_exits().
    void handle_sell_group(const std::vector<core::TradeEvent>& group);
    /// Follows the trader's exits not finished yet (each loop, worker thread).
    void follow_exits();
    /// Books the settlement of a held position. While a sale of the position is on the wire
    /// the settlement waits in the state record and is booked by a later pass.
    void handle_redeem(const core::TradeEvent& ev);
    /// Books the settlements that waited for a sale to let go of their position; those still
    /// waiting stay for the next pass.
    void settle_pending_redeems();
    /// Starts one auto-sell pass on its own thread (skipped while another pass runs).
    void start_autosell();
    /// Starts one balance read on its own thread (live mode).
    void start_balance_read();

    /// The buy task, run on its own thread (exposed for tests).
    struct BuyTask {
        core::TradeEvent event;
        double bet = 0.0;
        double shares = 0.0;
        std::string outcome, cents, title, total, ts, token;
        std::size_t fills = 1;  ///< of the trader's trade
        std::string delay;
        /// The bet's reservation in the hourly window (0: none); the task settles or releases it.
        long long reservation = 0;
    };
    static void do_buy(const RunContext& ctx, const BuyTask& task);
    /// One auto-sell pass with its reports (exposed for tests).
    static void run_autosell(const RunContext& ctx);
    /// One balance read; a failure is logged at most once a minute (exposed for tests).
    static void read_balance(const RunContext& ctx);

  private:
    /// Why a buy group of the trader's is not copied whatever its size (the run paused, a
    /// combo, below the minimum original bet, out of the price band, a close-only region);
    /// nothing when it may be.
    [[nodiscard]] std::optional<std::string> refusal_of(const core::TradeEvent& first,
                                                        double total) const;
    /// The copy's bet for the trader's `total`, or why there is none.
    struct SizedBet {
        std::optional<double> usdc;
        std::string skip;
    };
    /// The bet at the run's ratio (at least the minimum bet), cut to the trader's max bet.
    [[nodiscard]] SizedBet sized_bet(double total) const;
    /// The first step of a buy group: buys older than MAX_TRADE_AGE_S are skipped with one line
    /// ("SKIP (trade too old: Ns)" and their market) and journalled as such; the others are
    /// returned.
    [[nodiscard]] std::vector<core::TradeEvent> drop_stale_buys(
        const std::vector<core::TradeEvent>& group);
    /// What became of a settlement.
    enum class Settled { booked, not_held, sale_on_the_wire };
    Settled settle(const core::PendingRedeem& redeem);
    /// Sends the buy of `bet` (`shares`), raised to the market's minimum order size when the
    /// settings ask for it; nothing when the raised copy is skipped (said and journalled).
    static std::optional<trading::BuyResult> place_buy(const RunContext& ctx, BuyTask& task,
                                                       double& bet, double& shares);
    /// Books and shows a copied buy (once the journal has it), or reports why it was not
    /// copied; settles the task's reservation when the copy is booked at once.
    static void report_buy(const RunContext& ctx, BuyTask& task, const trading::BuyResult& result,
                           const std::string& title, const std::string& outcome, double bet,
                           double shares);

    RunContext m_ctx;
    ExitFollower m_exits;
};

/// Emits a log line through the emitter.
void emit_log(SignalEmitter& e, const std::string& text, bool error = false);
/// Emits a fresh statistics snapshot.
void emit_stats(const RunContext& ctx);

}  // namespace echolyte::engine

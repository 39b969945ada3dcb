#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "core/trade_event.hpp"
#include "engine/bot_worker.hpp"

namespace echolyte::engine {

/// The copy bet for an original trade: the larger of the minimum bet and orig × ratio,
/// rounded to 4 decimals.
[[nodiscard]] double calc_bet(double orig_usdc, double ratio);

/// "+$x.xxx" for 0 or more (a negative zero too), else "-$x.xxx".
[[nodiscard]] std::string pnl_text(double pnl);

/// Price in whole cents (ties to even).
[[nodiscard]] long long cents_of(double price);

/// " +{ms}ms" when a chain event waited more than a second between detection and processing.
[[nodiscard]] std::string delay_tag(const core::TradeEvent& ev);

/// What a run's decisions need to know of their worker: mode, current ratio, and where to emit.
struct RunContext {
    bool live = false;
    std::function<double()> ratio;
    std::shared_ptr<SignalEmitter> emitter;
};

/// The copy decisions of one run. Group handling runs on the worker thread; buys and the
/// auto-sell relay start threads of their own that keep the emitter alive.
class CopyDecisions {
  public:
    explicit CopyDecisions(RunContext ctx);

    /// Filters, sizes and starts the buy of one token's new buy fills.
    void handle_buy_group(const std::vector<core::TradeEvent>& group);
    /// Sells the whole copied position when the trader sells the token.
    void handle_sell_group(const std::vector<core::TradeEvent>& group);
    /// Books the settlement of a held position.
    void handle_redeem(const core::TradeEvent& ev);
    /// Starts one auto-sell pass on its own thread (skipped while another pass runs).
    void start_autosell();

    /// The buy task, run on its own thread (exposed for tests).
    struct BuyTask {
        core::TradeEvent event;
        double bet = 0.0;
        double shares = 0.0;
        std::string outcome, cents, title, total, ts, token, group, delay;
    };
    static void do_buy(const RunContext& ctx, const BuyTask& task);
    /// One auto-sell pass with its reports (exposed for tests).
    static void run_autosell(const RunContext& ctx);

  private:
    RunContext m_ctx;
};

/// Emits a log line through the emitter.
void emit_log(SignalEmitter& e, const std::string& text, bool error = false);
/// Emits a fresh statistics snapshot.
void emit_stats(const RunContext& ctx);

}  // namespace echolyte::engine

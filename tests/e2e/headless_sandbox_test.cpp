// The copy engine without a window, in dry-run and live mode, against the scripted market on
// loopback: the same pipeline that runs against the exchange.
#include <gtest/gtest.h>

#include <atomic>
#include <csignal>
#include <map>
#include <set>
#include <thread>

#include "app/headless.hpp"
#include "app/sandbox.hpp"
#include "core/params.hpp"
#include "core/registries.hpp"
#include "core/run.hpp"
#include "core/state.hpp"
#include "core/text.hpp"
#include "engine/bot_worker.hpp"
#include "engine/event_text.hpp"
#include "support.hpp"
#include "trading/client_registry.hpp"
#include "trading/order_builder.hpp"

namespace app = echolyte::app;
namespace core = echolyte::core;
namespace e2e = echolyte::e2e;
namespace sim = echolyte::sim;
namespace trading = echolyte::trading;

namespace {

using Kind = sim::ScriptedEvent::Kind;

class HeadlessSandbox : public ::testing::Test {
  protected:
    void SetUp() override {
        core::export_env(e2e::FAST_CADENCES);
        core::reset_params();
        trading::reset_clob_client();
        (void)core::process_log().take_all();
    }
    void TearDown() override {
        // Threads of the finished run end at their next look at its flag.
        e2e::wait_for([] { return core::live_threads() == 0; }, 10000);
        m_session.stop();
        trading::reset_clob_client();
    }

    /// Plays the script against one headless run and stops the run with SIGTERM once the
    /// script and the activity feed behind it are done.
    void run(bool live, const sim::SandboxConfig& config) {
        std::string error;
        ASSERT_TRUE(m_session.start(config, error)) << error;
        m_market = m_session.market();
        app::HeadlessOptions o;
        o.live = live;
        o.session = &m_session;
        o.duration_s = 90.0;  // a safety net only
        o.stats_interval_s = 1.0;
        o.out = [this](const std::string& line) { m_out.add(line); };
        std::atomic<bool> finished{false};
        std::thread stopper([&] {
            const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(80);
            while (!finished && !m_market->script_done() &&
                   std::chrono::steady_clock::now() < give_up)
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
            // The last redeems reach the activity feed after its lag, the poller after that.
            for (int i = 0; i < 150 && !finished; ++i)
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
            if (!finished) std::raise(SIGTERM);
        });
        m_result = app::run_headless(o);
        finished = true;
        stopper.join();
        m_events = m_market->events();
    }

    [[nodiscard]] std::vector<sim::ScriptedEvent> fills(const std::string& side) const {
        std::vector<sim::ScriptedEvent> out;
        for (const auto& e : m_events)
            if (e.kind == Kind::fill && e.side == side) out.push_back(e);
        return out;
    }

    /// Checks shared by both modes: every trade announced once, the filters, sells,
    /// settlements, the auto-sale, the outage covered by the activity poller.
    void expect_common_story(bool live = false) {
        SCOPED_TRACE(m_out.text());
        EXPECT_EQ(m_result.exit_code, 0);
        EXPECT_TRUE(m_result.worker_finished);
        EXPECT_EQ(m_out.count(std::regex(
                      R"(^INFO  \[\d\d:\d\d:\d\d\] ✓ Ready — watching for new trades$)")),
                  1);
        // A line relayed from a background thread keeps its time stamp (the relay strips the
        // one it was queued with).
        EXPECT_GE(m_out.count(std::regex(R"(^INFO  \[\d\d:\d\d:\d\d\]  BC: connected$)")), 1);
        EXPECT_TRUE(m_out.has("INFO  Stopping (SIGTERM)..."));
        EXPECT_EQ(m_out.lines().back(), "INFO  Stopped.");
        EXPECT_GE(m_out.count("STATS balance="), 2);

        const auto buys = fills("BUY");
        const auto sells = fills("SELL");
        ASSERT_GE(buys.size(), 20u);
        // Each trade of the trader is announced exactly once: over the chain, or through the
        // activity feed when the chain connection was down, never both.
        EXPECT_EQ(m_out.trader_trades(), static_cast<int>(buys.size()));
        int small = 0;
        int out_of_band = 0;
        std::set<std::string> known;  // tokens of the markets the trader's history names
        for (const auto& m : m_market->markets())
            for (const auto& t : m.tokens) known.insert(t.first);
        int unnamed = 0;
        for (const auto& b : buys) {
            // (A transaction of several fills has a test of its own.) A market first met in
            // this run is announced at once, before its names are known.
            if (b.logs == 1 && known.count(b.token_id)) {
                EXPECT_TRUE(m_out.has(e2e::trader_line_part(b))) << b.title;
            } else if (b.logs == 1) {
                EXPECT_TRUE(m_out.has(e2e::trader_line_part(b)) ||
                            m_out.has(e2e::trader_line_part_unnamed(b)))
                    << b.title;
                unnamed += m_out.has(e2e::trader_line_part_unnamed(b)) ? 1 : 0;
            }
            if (b.usdc < 100.0) ++small;
            if (b.price > 0.97) ++out_of_band;
        }
        EXPECT_GT(small, 0);
        EXPECT_GT(out_of_band, 0);
        EXPECT_EQ(m_out.count(std::regex(R"(\] SKIP \(\$\d+ < \$100\)$)")), small);
        EXPECT_EQ(m_out.count(std::regex(R"(\] SKIP \(price 0\.9[89]0 out of range\)$)")),
                  out_of_band);
        EXPECT_EQ(m_out.count("SELL (no position)") + m_out.count(m_sell_line),
                  static_cast<int>(sells.size()));

        // Redeems of resolved markets are settled: a win and a loss per cycle.
        int wins = 0;
        int losses = 0;
        for (const auto& e : m_events) {
            if (e.kind != Kind::redeem) continue;
            (e.usdc > 0 ? wins : losses) += 1;
        }
        ASSERT_GT(wins, 0);
        ASSERT_GT(losses, 0);
        if (live) {
            // Live, a settlement books only what the copies hold: a copy that rested unfilled or
            // whose trade failed on chain holds nothing to settle.
            EXPECT_LE(m_out.count("] REDEEM WIN  "), wins);
            EXPECT_LE(m_out.count("] REDEEM LOSS  "), losses);
            EXPECT_GT(m_out.count("] REDEEM WIN  ") + m_out.count("] REDEEM LOSS  "), 0);
        } else {
            EXPECT_EQ(m_out.count("] REDEEM WIN  "), wins);
            EXPECT_EQ(m_out.count("] REDEEM LOSS  "), losses);
        }

        // The names of every market first met in the run arrived through the enrichment.
        EXPECT_GT(unnamed, 0);
        for (const auto& b : buys) {
            auto names = core::token_cache().get(b.token_id);
            ASSERT_TRUE(names) << b.title;
            EXPECT_EQ(names->title, b.title);
            EXPECT_EQ(names->outcome, b.outcome);
        }

        // The price that drifted to 0.99 was sold by the auto-sell, once per cycle.
        const int autosells = m_out.count(std::regex(R"(\] AUTO-SELL 99c .* P&L=\+\$)"));
        EXPECT_GE(autosells, 1);

        // The chain connection was dropped and came back; the trade made meanwhile arrived
        // through the activity poller (announced above, without a chain delay tag).
        std::vector<sim::ScriptedEvent> gap;
        for (const auto& b : buys)
            if (!b.on_chain) gap.push_back(b);
        ASSERT_EQ(gap.size(), 1u);
        for (const auto& e : m_events) {
            if (e.kind == Kind::fill && e.tx_hash != gap[0].tx_hash) {
                EXPECT_TRUE(e.on_chain) << e.title;
            }
        }
        const int gap_line = m_out.find(e2e::trader_line_part(gap[0]));
        ASSERT_GE(gap_line, 0);
        EXPECT_EQ(m_out.lines()[static_cast<std::size_t>(gap_line)].find("ms Tarvik"),
                  std::string::npos);  // no chain detection time: it came from the feed
        const int connected = m_out.find("BC: connected");
        ASSERT_GE(connected, 0);
        const int dropped = m_out.find("BC error: ", connected);
        ASSERT_GT(dropped, 0) << "the outage left no error line";
        EXPECT_EQ(m_out.lines()[static_cast<std::size_t>(dropped)].rfind("ERROR ", 0), 0u);
        // (Whether the error line or the trade the poller found shows first depends on which of
        // the two threads gets there first; under a sanitizer either does.)
        EXPECT_GT(m_out.find("BC: connected", dropped), dropped);
    }

    app::SandboxSession m_session;
    sim::SandboxMarket* m_market = nullptr;
    app::HeadlessResult m_result;
    e2e::Output m_out;
    std::vector<sim::ScriptedEvent> m_events;
    e2e::Output m_lines;  // collected on the worker's threads (guarded)
    std::regex m_sell_line{R"(^INFO  \[[0-9:]+\]( \+\d+ms)? SELL .*  P&L=[+-]\$\d+\.\d{3}$)"};
};

TEST_F(HeadlessSandbox, DryRunCopiesTheWholeStoryWithoutAnOrder) {
    run(false, e2e::fast_script(7));
    expect_common_story();
    SCOPED_TRACE(m_out.text());

    // Dry-run: every trade that passes the filters is booked; nothing reaches the book.
    int passing = 0;
    for (const auto& b : fills("BUY")) passing += e2e::passes_filters(b) ? 1 : 0;
    EXPECT_EQ(m_out.count(std::regex(R"(\] BUY .*  orig:\$)")), passing);
    EXPECT_EQ(m_out.count("SELL (no position)"), 0);
    EXPECT_FALSE(m_out.has("Order too small"));
    EXPECT_FALSE(m_out.has("CLOB client initialized."));
    EXPECT_TRUE(m_market->clob().requests_to("/order").empty());
    EXPECT_TRUE(m_market->clob().requests_to("/auth/api-key").empty());
    EXPECT_TRUE(m_market->clob().accepted_orders().empty());
    // The only error lines are those of the dropped chain connection.
    for (const auto& l : m_out.lines()) {
        if (l.rfind("ERROR ", 0) == 0) {
            EXPECT_NE(l.find("BC error: "), std::string::npos) << l;
        }
    }
    EXPECT_TRUE(m_out.has("balance=n/a"));
}

TEST_F(HeadlessSandbox, LiveSendsOneValidSignedOrderPerCopy) {
    run(true, e2e::fast_script(11));
    expect_common_story(true);
    SCOPED_TRACE(m_out.text());
    EXPECT_EQ(m_out.count(std::regex(R"(^INFO  \[[0-9:]{8}\] CLOB client initialized\.$)")), 1);
    EXPECT_EQ(m_out.count(std::regex(R"(^INFO  \[[0-9:]{8}\] Allowances: OK)")), 1);
    EXPECT_EQ(m_out.count(std::regex(R"(^INFO  \[[0-9:]{8}\]  CLOB: ready$)")), 1);

    const auto& id = m_market->identity();
    const auto orders = m_market->clob().accepted_orders();
    const auto posted = m_market->clob().requests_to("/order");
    EXPECT_EQ(m_market->clob().auth_failures(), 0);

    // Copies too small for the book's minimum of 5 shares are raised to it, and shown so.
    const std::regex raised(
        R"(^INFO  \[[0-9:]+\] BUY raised to the market's minimum of 5 sh: \$[0-9.]+ instead of \$[0-9.]+$)");
    int small_copies = 0;
    for (const auto& b : fills("BUY"))
        if (e2e::passes_filters(b) && 0.01 * b.usdc / b.price < 5.0) ++small_copies;
    ASSERT_GT(small_copies, 0);
    EXPECT_EQ(m_out.count(raised), small_copies);
    // Every order that reached the book was valid and accepted, but for small copies refused
    // before their market's minimum was known (then raised); the rest of the requests are the
    // cancels of copies that rested too long or still rested when the run stopped.
    std::size_t cancels = 0;
    for (const auto& r : posted) cancels += r.method == "DELETE" ? 1 : 0;
    EXPECT_GE(posted.size(), orders.size() + cancels);
    EXPECT_LE(posted.size(), orders.size() + cancels + static_cast<std::size_t>(small_copies));

    int buy_orders = 0;
    int sell_orders = 0;
    bool neg_risk_order = false;
    bool v3_order = false;
    std::map<std::string, std::set<double>> buy_prices;
    for (const auto& b : fills("BUY")) buy_prices[b.token_id].insert(b.price);
    std::set<std::string> neg_risk_tokens;
    std::set<std::string> v2_tokens;  // the script's own word, not the order builder's
    for (const auto& m : m_market->markets()) {
        for (const auto& t : m.tokens) {
            if (m.neg_risk) neg_risk_tokens.insert(t.first);
            if (m.position_v2) v2_tokens.insert(t.first);
        }
    }
    for (const auto& o : orders) {
        EXPECT_EQ(core::to_lower(o.signer), core::to_lower(id.signer));
        EXPECT_EQ(core::to_lower(o.maker), core::to_lower(id.funder));
        EXPECT_EQ(o.signature_type, 2);
        EXPECT_EQ(o.order_type, "GTC");
        EXPECT_EQ(o.exchange_version, v2_tokens.count(o.token_id) != 0 ? 3 : 2) << o.token_id;
        v3_order = v3_order || o.exchange_version == 3;
        neg_risk_order = neg_risk_order || neg_risk_tokens.count(o.token_id) != 0;
        if (o.side == "BUY") {
            ++buy_orders;
            // A copy is placed at the trader's own price.
            EXPECT_EQ(buy_prices[o.token_id].count(o.price), 1u) << o.token_id << " " << o.price;
        } else {
            ++sell_orders;
        }
    }
    EXPECT_TRUE(v3_order);
    EXPECT_TRUE(neg_risk_order);
    EXPECT_EQ(buy_orders, m_out.count(std::regex(R"(\] BUY .*  orig:\$)")));
    // A sale left resting past its time is offered again at the best bid, with a line of its
    // own.
    EXPECT_EQ(sell_orders, m_out.count(m_sell_line) + m_out.count("] SELL again at the best bid ") +
                               m_out.count(std::regex(R"(\] AUTO-SELL 99c )")));
    // An auto-sale goes out at 0.99.
    bool sold_at_99 = false;
    for (const auto& o : orders) sold_at_99 = sold_at_99 || (o.side == "SELL" && o.price == 0.99);
    EXPECT_TRUE(sold_at_99);
    // The book treated the copies as the real one may: some rested and filled later as makers,
    // one filled in part and rests, one matched trade failed on chain.
    int rested_then_filled = 0;
    int partly_filled = 0;
    for (const auto& o : orders) {
        if (o.status == "live" && o.state == "MATCHED") ++rested_then_filled;
        // Partly filled at once, the rest resting (or cancelled when the run stopped).
        if (o.status == "matched" && o.state != "MATCHED" && o.size_matched > 0) ++partly_filled;
    }
    EXPECT_GE(rested_then_filled, 2);
    EXPECT_GE(partly_filled, 1);
    bool failed_on_chain = false;
    for (const auto& f : m_market->clob().fills()) failed_on_chain = failed_on_chain || f.reversal;
    EXPECT_TRUE(failed_on_chain);
    // The output follows each copy to its end: resting, filled, cancelled after resting too
    // long (its filled part kept), failed.
    EXPECT_TRUE(m_out.has(": resting on the book ("));
    EXPECT_TRUE(m_out.has(": filled "));
    EXPECT_TRUE(m_out.has(" sh filled"));
    EXPECT_TRUE(m_out.has("a trade failed on chain"));
    EXPECT_TRUE(m_out.has(": failed, nothing filled"));
    // A balance was read, so the statistics show it.
    EXPECT_TRUE(m_out.has(" balance=$"));
    for (const auto& l : m_out.lines()) {
        if (l.rfind("ERROR ", 0) != 0) continue;
        // The chain's drops, and the copies whose trade failed on chain (taken back).
        EXPECT_TRUE(l.find("BC error: ") != std::string::npos ||
                    l.find("a trade failed on chain") != std::string::npos ||
                    l.find(": failed, nothing filled") != std::string::npos)
            << l;
    }
}

TEST_F(HeadlessSandbox, LiveHourlyCapFollowsTheBalanceRead) {
    auto config = e2e::fast_script(5, 20);
    config.account_balance_usdc = 60.0;  // a cap of 12 USDC at 20 %
    run(true, config);
    SCOPED_TRACE(m_out.text());
    EXPECT_EQ(m_result.exit_code, 0);

    // The balance grows only by what the copies sold, so the cap never exceeds 20 % of that.
    double buys = 0.0;
    double proceeds = 0.0;
    for (const auto& o : m_market->clob().accepted_orders())
        (o.side == "BUY" ? buys : proceeds) += o.size * o.price;
    const double highest_cap = 0.2 * (60.0 + proceeds);
    const std::regex cap(R"(\] SKIP \(hourly \$([0-9.]+)/\$([0-9.]+)\)$)");
    const auto skipped = m_out.matching(cap);
    ASSERT_FALSE(skipped.empty());
    for (const auto& l : skipped) {
        std::smatch m;
        ASSERT_TRUE(std::regex_search(l, m, cap));
        const double limit = std::stod(m[2].str());
        EXPECT_GT(limit, 0.0);  // a balance had been read
        EXPECT_LE(limit, highest_cap + 0.005);
    }
    // What the copies spent within the hour stays within the cap of the balances read.
    EXPECT_GT(buys, 0.0);
    EXPECT_LE(buys, highest_cap + 1e-6);
}

TEST_F(HeadlessSandbox, TransactionOfTwoFillsIsCopiedWithItsWholeSize) {
    // The node announces each fill of a transaction in a message of its own, back to back;
    // the trade is the sum of both.
    auto config = e2e::fast_script(9);
    std::string error;
    ASSERT_TRUE(m_session.start(config, error)) << error;
    m_market = m_session.market();
    echolyte::engine::BotWorker worker(false, 0.01);
    QObject::connect(
        worker.emitter().get(), &echolyte::engine::SignalEmitter::run_event, worker.emitter().get(),
        [this](const echolyte::engine::RunEvent& ev) {
            if (const auto line = echolyte::engine::log_line(ev))
                m_lines.add(app::format_log_line(line->text, line->error));
        },
        Qt::DirectConnection);
    worker.start();
    ASSERT_TRUE(e2e::wait_for([&] { return m_lines.has("✓ Ready"); }, 20000));
    ASSERT_TRUE(m_market->node().wait_for_subscriptions(3, 10));
    const auto ev = m_market->trade(1, 0, true, 50, 1000.0, 2);
    ASSERT_EQ(ev.logs, 2);
    ASSERT_TRUE(ev.on_chain);
    const bool bought = e2e::wait_for([&] { return m_lines.has("] BUY Lakers 50c"); }, 5000);
    QThread::msleep(300);
    worker.stop();
    worker.wait(5000);
    SCOPED_TRACE(m_lines.text());
    ASSERT_TRUE(bought);
    EXPECT_EQ(m_lines.trader_trades(), 1);
    EXPECT_TRUE(m_lines.has(e2e::trader_line_part(ev)));
    EXPECT_TRUE(m_lines.has("$10.00  (20.0sh)  orig:$1000.00"));
}

}  // namespace

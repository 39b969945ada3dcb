// Money under timing: the hourly cap counts buys that wait for their answer, the statistics
// count what filled, and the equity never holds new shares without their cost. The order book
// answers its private side late, as the exchange does under load.
#include <cmath>
#include <mutex>

#include "engine/copy_decisions.hpp"
#include "sim/fake_user_channel.hpp"
#include "worker_fixture.hpp"

namespace {

using namespace echolyte::test;

constexpr std::uint64_t USDC = 1'000'000;  // base units of one pUSD

class MoneyTimingTest : public WorkerTest {
  protected:
    void SetUp() override {
        WorkerTest::SetUp();
        core::reset_params();
    }
    void start_live(double ratio = 0.05) {
        start(true, ratio);
        ASSERT_TRUE(ready());
        ASSERT_TRUE(wait_for([this] { return account()->snapshot().balance_usdc >= 0; }));
        ASSERT_TRUE(m_clob.user_channel()->wait_for_subscribed(1, 10));
    }
    std::size_t buy_orders() {
        std::size_t n = 0;
        for (const auto& o : m_clob.accepted_orders()) n += o.side == "BUY" ? 1 : 0;
        return n;
    }
    // Every statistics snapshot of the current run from now on.
    void record_stats() {
        QObject::connect(
            m_worker->emitter().get(), &engine::SignalEmitter::run_event, m_worker->emitter().get(),
            [this](const engine::RunEvent& ev) {
                const auto* s = std::get_if<engine::StatsChanged>(&ev);
                if (!s) return;
                std::lock_guard lock(m_stats_mutex);
                m_stats.push_back(s->stats);
            },
            Qt::DirectConnection);
    }
    std::vector<engine::StatsSnapshot> stats() {
        std::lock_guard lock(m_stats_mutex);
        return m_stats;
    }

    std::mutex m_stats_mutex;
    std::vector<engine::StatsSnapshot> m_stats;
};

TEST_F(MoneyTimingTest, ABuyWaitingForItsAnswerHoldsItsPriceInTheHourlyCap) {
    // $100 in the account, a cap of 20 %: room for one $15 copy, not two.
    m_clob.set_default_balance(100 * USDC);
    start_live();
    // Each order's answer takes 0.6 s: the second copy is decided while the first waits.
    m_clob.set_private_delay_ms(600);
    push_fill(TX1, true, 300.0, 600.0);  // $15 copy at 0.5
    ASSERT_TRUE(wait_for([&] { return count_lines("Tarvik") == 1; }));
    push_fill(TX2, true, 300.0, 600.0);
    ASSERT_TRUE(wait_for([&] { return has_line("SKIP (hourly $15.00/$20.00)"); }));
    ASSERT_TRUE(wait_for([&] { return has_line(" BUY Yes "); }));
    EXPECT_EQ(buy_orders(), 1u);
    // Filled at once: the window holds what the order cost, once.
    EXPECT_TRUE(
        wait_for([this] { return std::fabs(account()->get_hourly_spent() - 15.0) < 1e-6; }));
}

TEST_F(MoneyTimingTest, ARefusedBuyGivesItsRoomBack) {
    m_clob.set_default_balance(100 * USDC);
    start_live();
    m_clob.set_private_delay_ms(300);
    m_clob.script_order(sim::OrderRefusal::market_closed());
    push_fill(TX1, true, 300.0, 600.0);
    ASSERT_TRUE(wait_for([&] { return has_line("BUY FAIL"); }));
    EXPECT_EQ(account()->get_hourly_spent(), 0.0);
    push_fill(TX2, true, 300.0, 600.0);
    ASSERT_TRUE(wait_for([&] { return has_line(" BUY Yes "); }));
    EXPECT_EQ(buy_orders(), 1u);
}

TEST_F(MoneyTimingTest, CopiesCountFilledBuysAndSalesAreNoCopies) {
    m_clob.set_default_balance(1000 * USDC);
    m_clob.script_order_behaviour(sim::OrderBehaviour::rests());
    start_live();
    push_fill(TX1, true, 200.0, 400.0);  // $10 copy at 0.5, resting
    ASSERT_TRUE(wait_for([&] { return m_rec->last_stats().placed == 1; }));
    EXPECT_EQ(m_rec->last_stats().copied, 0);
    ASSERT_TRUE(m_clob.fill_resting(m_clob.accepted_orders().at(0).order_id, 20.0));
    ASSERT_TRUE(wait_for([&] { return m_rec->last_stats().copied == 1; }));
    // The trader sells: our sale fills, and it is neither a copy nor a copy placed.
    push_fill(TX2, false, 200.0, 400.0);
    ASSERT_TRUE(wait_for([&] { return has_line(" SELL Yes "); }));
    ASSERT_TRUE(wait_for([&] { return m_clob.accepted_orders().size() == 2; }));
    const auto s = m_rec->last_stats();
    EXPECT_EQ(s.copied, 1);
    EXPECT_EQ(s.placed, 1);
}

TEST_F(MoneyTimingTest, TheEquityNeverHoldsNewSharesWithoutTheirCost) {
    m_clob.set_default_balance(100 * USDC);
    m_clob.set_midpoint(TOKEN, 0.5);
    start_live();
    // The balance is read once at the start; the next regular read is far away.
    ASSERT_TRUE(wait_for([this] { return account()->snapshot().start_balance == 100.0; }));
    record_stats();
    push_fill(TX1, true, 300.0, 600.0);  // $15 copy, filled at once
    ASSERT_TRUE(wait_for([&] { return has_line(" BUY Yes "); }));
    ASSERT_TRUE(wait_for([this] { return record()->position_shares(TOKEN) > 0; }));
    // Through the fill and the balance read that follows it, the equity change stays what it
    // was: the shares are held at their cost.
    ASSERT_TRUE(wait_for([this] { return account()->snapshot().balance_usdc < 100.0; }));
    const auto seen = stats();
    ASSERT_FALSE(seen.empty());
    for (const auto& s : seen) EXPECT_NEAR(s.pnl, 0.0, 0.01) << "balance " << s.balance;
}

TEST_F(MoneyTimingTest, ADryRunAfterALiveRunHasItsOwnHourlyWindow) {
    m_clob.set_default_balance(100 * USDC);
    start_live();
    push_fill(TX1, true, 300.0, 600.0);  // $15 spent live
    ASSERT_TRUE(wait_for([&] { return has_line(" BUY Yes "); }));
    ASSERT_TRUE(wait_for([this] { return account()->get_hourly_spent() > 14.0; }));
    m_worker->stop();
    ASSERT_TRUE(m_worker->wait(5000));
    // The dry run does not count the live spending as its own, and its cap stands on the
    // last balance read.
    m_old_worker = std::move(m_worker);
    m_old_rec = std::move(m_rec);
    start(false, 0.05);
    ASSERT_TRUE(ready());
    ASSERT_TRUE(wait_for([&] { return m_rec->stats() > 0; }));
    const auto s = m_rec->last_stats();
    EXPECT_EQ(s.h_spent, 0.0);
    EXPECT_NEAR(s.h_limit, 0.2 * s.balance, 1e-9);
    EXPECT_GT(s.h_limit, 0.0);
    push_fill(TX2, true, 300.0, 600.0);
    ASSERT_TRUE(wait_for([&] { return has_line(" BUY Yes "); }));
}

// Dry-run decisions without any balance read: the cap stands on the dry run's starting balance.
TEST(DryRunCap, HoldsWithoutABalance) {
    core::reset_params();
    core::set_dry_run_balance(100.0);  // cap $20
    const auto run = core::make_run();
    run->set_bet_ratio(0.05);
    auto emitter = std::make_shared<engine::SignalEmitter>();
    echolyte::test::Recorder rec(*emitter);
    engine::CopyDecisions decisions({false, emitter, trading::RunScope::standalone(run)});
    auto trade = [](const std::string& tx) {
        return core::TradeEvent(json{{"transactionHash", tx},
                                     {"type", "TRADE"},
                                     {"side", "BUY"},
                                     {"asset", "111"},
                                     {"price", 0.5},
                                     {"usdcSize", 300.0},
                                     {"title", "Will it rain?"},
                                     {"outcome", "Yes"}});
    };
    decisions.handle_buy_group({trade("0x1")});
    decisions.handle_buy_group({trade("0x2")});
    ASSERT_TRUE(rec.wait_for([&] { return core::live_threads() == 0 && rec.lines().size() >= 4; }));
    int skipped = 0;
    for (const auto& l : rec.lines())
        skipped += l.text.find("SKIP (hourly $15.00/$20.00)") != std::string::npos;
    EXPECT_EQ(skipped, 1);
    EXPECT_NEAR(run->account()->get_hourly_spent(), 15.0, 1e-9);
    core::reset_params();
}

}  // namespace

// Two trader runs of one account hold the same token, each in its own book: a trader's sale
// sells only the shares its copies bought (never the other trader's, never the user's own), and a
// redeem settles each book's shares at its own cost. Two workers on one shared feed and order
// client, against the simulated market.
#include <cmath>

#include "core/clock.hpp"
#include "engine/order_follow.hpp"

#include "worker_fixture.hpp"

namespace {

using namespace echolyte::test;

const std::string OTHER = "0x2222222222222222222222222222222222222222";

class SharedBooksTest : public WorkerTest {
  protected:
    void TearDown() override {
        for (auto& w : m_workers) w->stop();
        for (auto& w : m_workers) w->wait(5000);
        if (m_shared) m_shared->session()->stop();
        WorkerTest::TearDown();
    }
    /// Starts TRADER's and OTHER's runs at 5 % in one session, as a desk does: both registered
    /// before either starts, sharing the order client; waits until both are ready.
    void start_pair(bool live) {
        m_shared = std::make_shared<core::Account>();
        m_shared->begin_session();
        const auto client = trading::RunScope::share_client();
        for (const std::string& wallet : {TRADER, OTHER}) {
            auto run = std::make_shared<core::RunData>(core::copy_params(),
                                                       core::RunTarget{wallet, "test-node-key-123"},
                                                       core::make_run_flag(), nullptr, m_shared);
            run->set_bet_ratio(0.05);
            m_shared->session()->add(run);
            m_runs.push_back(run);
        }
        for (const auto& run : m_runs) {
            m_workers.push_back(std::make_unique<engine::BotWorker>(live, run, client));
            m_recs.push_back(std::make_unique<Recorder>(*m_workers.back()->emitter()));
        }
        for (auto& w : m_workers) w->start();
        for (auto& r : m_recs) ASSERT_TRUE(r->wait_for([&] { return said(*r, "✓ Ready"); }));
        ASSERT_TRUE(m_node.wait_for_subscriptions(4, 10));
        if (!live) return;
        ASSERT_TRUE(wait_for([&] { return m_shared->snapshot().balance_usdc >= 0; }));
    }
    static bool said(Recorder& r, const std::string& part) {
        for (const auto& l : r.lines())
            if (l.text.find(part) != std::string::npos) return true;
        return false;
    }
    double held(std::size_t i) const { return m_runs[i]->state()->position_shares(TOKEN); }
    std::vector<sim::AcceptedOrder> orders(const std::string& side) {
        std::vector<sim::AcceptedOrder> out;
        for (auto& o : m_clob.accepted_orders())
            if (o.side == side) out.push_back(std::move(o));
        return out;
    }

    std::shared_ptr<core::Account> m_shared;
    std::vector<core::RunRef> m_runs;
    std::vector<std::unique_ptr<engine::BotWorker>> m_workers;
    std::vector<std::unique_ptr<Recorder>> m_recs;
};

TEST_F(SharedBooksTest, ATradersSaleSellsOnlyItsOwnSharesOfATokenBothHold) {
    start_pair(true);
    push_fill(TX1, true, 200.0, 400.0);            // TRADER: a $10 copy, 20 shares
    push_fill(TX2, true, 120.0, 240.0, 0, OTHER);  // OTHER: a $6 copy, 12 shares
    ASSERT_TRUE(wait_for([&] { return std::fabs(held(0) - 20.0) < 1e-6; }, 15000));
    ASSERT_TRUE(wait_for([&] { return std::fabs(held(1) - 12.0) < 1e-6; }, 15000));
    ASSERT_EQ(orders("BUY").size(), 2u);
    // The account shows 25 shares: OTHER's 12 are OTHER's, so at most 13 are TRADER's to sell
    // (the rest of its 20 waits until the account shows them).
    const auto account = orders("BUY")[0].account;
    m_clob.set_token_balance(account, TOKEN, 25'000'000);
    const std::string tx3 = "0x" + std::string(63, '0') + "3";
    push_fill(tx3, false, 100.0, 200.0);
    ASSERT_TRUE(wait_for([&] { return !orders("SELL").empty(); }, 15000));
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    const auto sales = orders("SELL");
    ASSERT_EQ(sales.size(), 1u);
    EXPECT_NEAR(sales[0].size, 13.0, 1e-6);
    ASSERT_TRUE(wait_for([&] { return std::fabs(held(0) - 7.0) < 1e-6; }, 15000));
    EXPECT_NEAR(held(1), 12.0, 1e-6);
    // OTHER never heard of TRADER's trades, and TRADER's book is its own.
    EXPECT_FALSE(said(*m_recs[1], " SELL "));
    EXPECT_NEAR(*m_runs[1]->state()->snapshot().our_costs.find(TOKEN), 6.0, 1e-6);
}

TEST_F(SharedBooksTest, ARedeemOfOneTraderSettlesEveryBookAtItsOwnCost) {
    start_pair(false);
    push_fill(TX1, true, 200.0, 400.0);
    push_fill(TX2, true, 120.0, 240.0, 0, OTHER);
    ASSERT_TRUE(wait_for([&] { return held(0) > 0 && held(1) > 0; }));
    // TRADER redeems the market (it resolved for everyone): each book settles its own shares.
    m_data.add_activity(json{{"proxy_wallet", TRADER},
                             {"type", "REDEEM"},
                             {"transaction_hash", "0xredeem"},
                             {"token_id", TOKEN},
                             {"usdc_size", 400.0},
                             {"title", "Will it rain tomorrow?"},
                             {"outcome", "Yes"},
                             {"timestamp", static_cast<long long>(core::wall_now())}});
    for (auto& r : m_recs) ASSERT_TRUE(r->wait_for([&] { return said(*r, "REDEEM WIN"); }));
    EXPECT_TRUE(said(*m_recs[0], "REDEEM WIN  Will it rain tomorrow?  P&L=+$10.000"));
    EXPECT_TRUE(said(*m_recs[1], "REDEEM WIN  Will it rain tomorrow?  P&L=+$6.000"));
    EXPECT_EQ(held(0), 0.0);
    EXPECT_EQ(held(1), 0.0);
    EXPECT_NEAR(m_runs[0]->state()->snapshot().total_pnl, 10.0, 1e-9);
    EXPECT_NEAR(m_runs[1]->state()->snapshot().total_pnl, 6.0, 1e-9);
}

TEST(UserChannelClaim, ARunWithoutCredentialsLeavesTheChannelToARunWithThem) {
    // The session opens one order-update channel; a run without an order client (no API
    // credentials) says so once and leaves the channel unclaimed for a run that has them.
    auto account = std::make_shared<core::Account>();
    account->begin_session();
    auto run = std::make_shared<core::RunData>(core::copy_params(), core::RunTarget{TRADER, ""},
                                               core::make_run_flag(), nullptr, account);
    account->session()->add(run);
    auto emitter = std::make_shared<engine::SignalEmitter>();
    Recorder rec(*emitter);
    engine::OrderFollower follower(
        engine::RunContext{true, emitter, trading::RunScope::standalone(run)});
    EXPECT_FALSE(follower.start_user_channel());
    EXPECT_FALSE(follower.start_user_channel());
    ASSERT_TRUE(rec.wait_for([&] { return !rec.lines().empty(); }));
    int notes = 0;
    for (const auto& l : rec.lines())
        notes += l.text.find("no API credentials") != std::string::npos;
    EXPECT_EQ(notes, 1);
    EXPECT_TRUE(account->session()->claim_user_channel());
}

}  // namespace

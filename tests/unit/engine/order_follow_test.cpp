// A live run follows its copy orders at the simulated order book: what is held comes from the
// fills the book reports (answer, user channel, order lookups), never from what was ordered.
#include <cmath>

#include "sim/fake_user_channel.hpp"
#include "worker_fixture.hpp"

namespace {

using namespace echolyte::test;

class OrderFollowTest : public WorkerTest {
  protected:
    void TearDown() override {
        for (const char* k : {"COPY_ORDER_TTL_S", "MIN_SIZE_POLICY", "ECHOLYTE_ORDER_RECONCILE_S"})
            core::unset_env(k);
        WorkerTest::TearDown();
    }
    // Starts a live run and waits until it is ready, has a balance and follows its orders.
    void start_live(double ratio = 0.05) {
        start(true, ratio);
        ASSERT_TRUE(ready());
        ASSERT_TRUE(wait_for([this] { return account()->snapshot().balance_usdc >= 0; }));
        ASSERT_TRUE(m_clob.user_channel()->wait_for_subscribed(1, 10));
    }
    double held() { return record()->position_shares(TOKEN); }
    double cost_of(const std::string& token) const {
        const auto snap = record()->snapshot();
        const double* c = snap.our_costs.find(token);
        return c ? *c : 0.0;
    }
    std::vector<sim::AcceptedOrder> buys() {
        std::vector<sim::AcceptedOrder> out;
        for (auto& o : m_clob.accepted_orders())
            if (o.side == "BUY") out.push_back(std::move(o));
        return out;
    }
    bool has_update(const std::string& state) {
        for (const auto& u : m_rec->updates())
            if (u.state == state) return true;
        return false;
    }
};

TEST_F(OrderFollowTest, ARestingCopyHoldsNothingUntilTheBookReportsItsFill) {
    m_clob.set_order_behaviour(sim::OrderBehaviour::rests());
    start_live();
    push_fill(TX1, true, 200.0, 400.0);  // $10 copy at 0.5: 20 shares
    ASSERT_TRUE(wait_for([&] { return has_line("resting on the book"); }));
    ASSERT_EQ(buys().size(), 1u);
    EXPECT_EQ(held(), 0.0);
    EXPECT_TRUE(has_update("resting"));
    // The copies placed count at once, the copies (filled) only once something filled.
    ASSERT_TRUE(wait_for([&] { return m_rec->last_stats().placed == 1; }));
    EXPECT_EQ(m_rec->last_stats().copied, 0);
    const auto rows = m_rec->rows();
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0][8].toStdString(), buys()[0].order_id);

    // Filled later as a maker, in two parts: each part is held as it is reported.
    ASSERT_TRUE(m_clob.fill_resting(buys()[0].order_id, 8.0));
    ASSERT_TRUE(wait_for([&] { return std::fabs(held() - 8.0) < 1e-6; }));
    // The row's line follows the booking.
    EXPECT_TRUE(wait_for([&] { return has_line("filled 8 of 20 sh"); }));
    ASSERT_TRUE(m_clob.fill_resting(buys()[0].order_id, 12.0));
    ASSERT_TRUE(wait_for([&] { return has_update("filled"); }));
    EXPECT_NEAR(held(), 20.0, 1e-6);
    EXPECT_NEAR(cost_of(TOKEN), 10.0, 1e-6);
    ASSERT_TRUE(wait_for([&] { return m_rec->last_stats().copied == 1; }));
}

TEST_F(OrderFollowTest, APartFillThenTheTimeLimitCancelsTheRestAndKeepsThePart) {
    core::export_env("COPY_ORDER_TTL_S", "0.5");
    m_clob.set_order_behaviour(sim::OrderBehaviour::partly(0.25));
    start_live();
    push_fill(TX1, true, 200.0, 400.0);
    ASSERT_TRUE(wait_for([&] { return has_line("cancelled, 5 of 20 sh filled"); }));
    EXPECT_EQ(m_clob.requests_to("/order").size(), 2u);  // the post and its cancel
    EXPECT_NEAR(held(), 5.0, 1e-6);
    ASSERT_EQ(buys().size(), 1u);
    EXPECT_EQ(buys()[0].state, "CANCELED");
    EXPECT_TRUE(has_update("cancelled"));
}

TEST_F(OrderFollowTest, AMatchedTradeThatFailsOnChainIsTakenBack) {
    m_clob.set_order_behaviour(sim::OrderBehaviour::fails_on_chain());
    start_live();
    push_fill(TX1, true, 200.0, 400.0);
    ASSERT_TRUE(wait_for([&] { return has_line("a trade failed on chain, 20 sh taken back"); }));
    EXPECT_EQ(held(), 0.0);
    EXPECT_FALSE(record()->snapshot().our_costs.contains(TOKEN));
    ASSERT_TRUE(wait_for([&] { return has_update("failed"); }));
    bool error_line = false;
    for (const auto& l : m_rec->lines())
        error_line = error_line || (l.error && l.text.find("failed on chain") != std::string::npos);
    EXPECT_TRUE(error_line);
}

TEST_F(OrderFollowTest, AFillMissedWhileTheChannelWasDownIsBookedFromTheLookup) {
    m_clob.set_order_behaviour(sim::OrderBehaviour::rests());
    start_live();
    push_fill(TX1, true, 200.0, 400.0);
    ASSERT_TRUE(wait_for([&] { return has_line("resting on the book"); }));
    // The feed stalls: the fill is never delivered; the channel then drops and comes back.
    m_clob.user_channel()->set_delivering(false);
    ASSERT_TRUE(m_clob.fill_resting(buys()[0].order_id, 20.0));
    m_clob.user_channel()->set_delivering(true);
    m_clob.user_channel()->drop_all();
    ASSERT_TRUE(wait_for([&] { return std::fabs(held() - 20.0) < 1e-6; }, 15000));
    EXPECT_FALSE(m_clob.requests_to("/data/order/" + buys()[0].order_id).empty());
    // The row's update follows the booking on the worker's next pass.
    EXPECT_TRUE(wait_for([&] { return has_update("filled"); }));
}

TEST_F(OrderFollowTest, APostWhoseAnswerWasLostIsPlacedOnceAndBookedOnce) {
    core::export_env("ECHOLYTE_ORDER_RECONCILE_S", "0.3");
    core::export_env("ECHOLYTE_ORDER_RETRY_FIRST_S", "0.05");
    start_live();
    // The book takes the order but the answer is a server error; the repeat of the same signed
    // order is refused as a duplicate, which says it is there.
    m_clob.script_order(sim::OrderRefusal::placed_then_server_error());
    push_fill(TX1, true, 200.0, 400.0);
    ASSERT_TRUE(wait_for([&] { return std::fabs(held() - 20.0) < 1e-6; }, 15000));
    core::unset_env("ECHOLYTE_ORDER_RETRY_FIRST_S");
    EXPECT_EQ(buys().size(), 1u);
    std::this_thread::sleep_for(std::chrono::milliseconds(800));  // later lookups change nothing
    EXPECT_NEAR(held(), 20.0, 1e-6);
    EXPECT_NEAR(cost_of(TOKEN), 10.0, 1e-6);
    EXPECT_EQ(record()->snapshot().copies_filled, 1);
}

TEST_F(OrderFollowTest, TheTradersSaleSellsOnlyWhatTheCopiesHold) {
    start_live();
    push_fill(TX1, true, 200.0, 400.0);
    ASSERT_TRUE(wait_for([&] { return std::fabs(held() - 20.0) < 1e-6; }));
    // The user bought 30 more shares by hand: the account holds 50.
    const auto account = buys()[0].account;
    m_clob.set_token_balance(account, TOKEN, 50'000'000);
    push_fill(TX2, false, 100.0, 200.0);
    ASSERT_TRUE(wait_for([&] { return has_line(" SELL "); }));
    std::vector<sim::AcceptedOrder> sales;
    for (auto& o : m_clob.accepted_orders())
        if (o.side == "SELL") sales.push_back(o);
    ASSERT_EQ(sales.size(), 1u);
    EXPECT_NEAR(sales[0].size, 20.0, 1e-6);
    ASSERT_TRUE(wait_for([&] { return held() == 0.0; }));
}

// A $200 trade at 0.5 copied at 0.005 is a $1 copy of 2 shares, under the book's 5-share
// minimum.
TEST_F(OrderFollowTest, ACopyBelowTheMarketsMinimumIsRaisedToIt) {
    start_live(0.005);
    push_fill(TX1, true, 200.0, 400.0);
    ASSERT_TRUE(wait_for([&] { return has_line("resting on the book") || has_line("filled"); }));
    EXPECT_TRUE(has_line("BUY raised to the market's minimum of 5 sh: $2.50 instead of $1.00"));
    ASSERT_EQ(buys().size(), 1u);
    EXPECT_NEAR(buys()[0].size, 5.0, 1e-6);
}

TEST_F(OrderFollowTest, ARaiseBeyondTheTradersMaxBetIsASkip) {
    next_run().set_max_bet(2.0);
    start_live(0.005);
    push_fill(TX1, true, 200.0, 400.0);
    ASSERT_TRUE(wait_for([&] {
        return has_line("SKIP (the market's minimum of 5 sh needs $2.50, above the max bet $2.00)");
    }));
    EXPECT_FALSE(has_line("raised"));
    EXPECT_TRUE(buys().empty());
    EXPECT_EQ(held(), 0.0);
}

TEST_F(OrderFollowTest, ACopyBelowTheMarketsMinimumIsSkippedWhenSoSet) {
    core::export_env("MIN_SIZE_POLICY", "skip");
    start_live(0.005);
    push_fill(TX1, true, 200.0, 400.0);
    ASSERT_TRUE(wait_for([&] { return has_line("Order too small"); }));
    EXPECT_FALSE(has_line("raised"));
    EXPECT_TRUE(buys().empty());
    EXPECT_EQ(held(), 0.0);
}

}  // namespace

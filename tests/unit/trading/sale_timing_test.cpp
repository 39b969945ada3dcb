// Orders under timing: a sale sized just under a round figure, a zero balance read of a run that
// follows its orders, an order answered after its run stopped, a repeat refused for want of
// balance, the best bid of a book answer, and a lookup that says less matched than was reported.
#include <gtest/gtest.h>

#include "core/run.hpp"
#include "monitor/order_book.hpp"
#include "ops_support.hpp"
#include "trading/operations.hpp"
#include "trading/order_errors.hpp"

namespace echolyte::trading {
namespace {

using namespace test;
using sim::OrderRefusal;

using SaleTimingTest = OpsTest;

TEST_F(SaleTimingTest, ASaleIsSizedDownToWhatIsHeld) {
    // 12.34996 shares rounded to the nearest would offer 12.35, more than the account has.
    book(TOKEN_A, 12.34996, 6.0);
    account_holds(TOKEN_A, 12.34996);
    auto r = execute_sell(m_run, trade(TOKEN_A, 0.6), true);
    ASSERT_TRUE(r.ok) << r.message;
    ASSERT_EQ(new_orders().size(), 1u);
    EXPECT_DOUBLE_EQ(new_orders()[0].size, 12.34);
}

TEST_F(SaleTimingTest, AZeroBalanceNeverDropsAPositionTheRunFollows) {
    // The run's positions come from the exchange's fills; the balance figure lags them.
    const auto run = RunScope::begin(m_run.data_ref());
    book(TOKEN_A, 8.0, 4.0);
    for (int i = 0; i < 4; ++i) {
        auto r = execute_sell(run, trade(TOKEN_A, 0.6), true);
        EXPECT_FALSE(r.ok);
        EXPECT_EQ(r.message, SKIP_ZERO_BALANCE_RETRY);
        EXPECT_DOUBLE_EQ(state()->position_shares(TOKEN_A), 8.0);
    }
    EXPECT_TRUE(new_orders().empty());
    // Once the balance shows the shares the sale goes out.
    account_holds(TOKEN_A, 8.0);
    auto r = execute_sell(run, trade(TOKEN_A, 0.6), true);
    ASSERT_TRUE(r.ok) << r.message;
    EXPECT_EQ(new_orders().size(), 1u);
    run.flag()->store(false);
}

TEST_F(SaleTimingTest, AnOrderAnsweredAfterItsRunStoppedIsCancelledAndWhatFilledBooked) {
    struct Case {
        const char* name;
        Side side;
        const char* status;      // how the book treats the order
        const char* book_state;  // the order at the book afterwards
        double filled;
    };
    const std::vector<Case> cases{
        {"resting buy", Side::buy, "live", "CANCELED", 0.0},
        {"buy filled at once", Side::buy, "matched", "MATCHED", 2.0},
        {"resting sale", Side::sell, "live", "CANCELED", 0.0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        m_run = RunScope::standalone();  // a fresh record for every case
        s_clob->clear_requests();
        s_clob->set_order_status(c.status);
        s_clob->set_private_delay_ms(300);  // the answer is on its way when the run stops
        const auto before = new_orders().size();
        const auto run = RunScope::begin(m_run.data_ref());
        std::optional<OrderChange> change;
        std::string message;
        if (c.side == Side::buy) {
            StopOnPost stop(*s_clob, run.flag());
            auto r = execute_buy(run, trade(TOKEN_B, 0.5), 1.0, true);
            message = r.message;
            change = r.change;
        } else {
            book(TOKEN_B, 4.0, 2.0);
            account_holds(TOKEN_B, 4.0);
            StopOnPost stop(*s_clob, run.flag());
            auto r = execute_sell(run, trade(TOKEN_B, 0.6), true);
            message = r.message;
            change = r.change;
        }
        s_clob->set_private_delay_ms(0);
        EXPECT_EQ(message, RUN_STOPPED);
        const auto orders = new_orders();
        ASSERT_EQ(orders.size(), before + 1);
        EXPECT_EQ(orders.back().state, c.book_state);
        ASSERT_TRUE(change);
        EXPECT_EQ(change->order_id, order_key(orders.back().order_id));
        EXPECT_DOUBLE_EQ(change->filled, c.filled);
        // The account's shares are what the book says: a bought part is held, an unsold sale
        // keeps the position.
        const double held = c.side == Side::buy ? c.filled : 4.0;
        EXPECT_DOUBLE_EQ(state()->position_shares(TOKEN_B), held);
        bool said = false;
        for (const auto& l : take_logs())
            said |= l.error && l.text.find("answered after the run stopped") != std::string::npos;
        EXPECT_TRUE(said);
    }
    s_clob->set_order_status("matched");
}

TEST_F(SaleTimingTest, ARepeatRefusedForBalanceIsLookedUpBeforeANewOrderIsSigned) {
    // The first send is placed but answered 500; its repeat then finds the money taken by the
    // order itself. Signing a new order would buy twice.
    s_clob->script_order(OrderRefusal::placed_then_server_error());
    s_clob->script_order(OrderRefusal::not_enough_balance());
    auto r = execute_buy(m_run, trade(TOKEN_C, 0.5), 1.0, true);
    ASSERT_TRUE(r.ok) << r.message;
    EXPECT_EQ(new_orders().size(), 1u);
    EXPECT_DOUBLE_EQ(state()->position_shares(TOKEN_C), 2.0);
    EXPECT_FALSE(s_clob->requests_to("/data/order/" + new_orders()[0].order_id).empty());
}

TEST(BestBid, TheHighestUsableBidWhateverTheOrder) {
    using nlohmann::ordered_json;
    struct Case {
        const char* name;
        ordered_json book;
        std::optional<double> bid;
    };
    const std::vector<Case> cases{
        {"ascending, as the exchange lists them",
         ordered_json::parse(
             R"({"bids":[{"price":"0.40","size":"10"},{"price":"0.47","size":"5"}]})"),
         0.47},
        {"descending",
         ordered_json::parse(
             R"({"bids":[{"price":"0.47","size":"5"},{"price":"0.4","size":"1"}]})"),
         0.47},
        {"numbers", ordered_json::parse(R"({"bids":[{"price":0.3,"size":2}]})"), 0.3},
        {"empty levels and junk are skipped",
         ordered_json::parse(
             R"({"bids":[{"price":"0.9","size":"0"},{"price":"x","size":"3"},7,{"price":"0.2","size":"1"}]})"),
         0.2},
        {"no bids", ordered_json::parse(R"({"bids":[],"asks":[{"price":"0.6","size":"1"}]})"),
         std::nullopt},
        {"not a book", ordered_json::parse(R"(["bids"])"), std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(monitor::best_bid_of(c.book), c.bid);
    }
}

TEST(MatchedSize, ALookupThatSaysLessMatchedTakesTheFailedPartBack) {
    auto state = std::make_shared<core::State>();
    OrderTracker tracker(state, std::make_shared<core::Account>());
    const std::string token = "123";
    OrderAnswer a;
    a.order_id = "0xab";
    a.status = "matched";
    a.making_amount = "5";
    a.taking_amount = "10";
    (void)tracker.add(PlacedOrder{token, Side::buy, 0.5, 10.0, {}}, a);
    EXPECT_DOUBLE_EQ(state->position_shares(token), 10.0);
    // A match of 4 shares failed on chain; the user channel never said so, the book does.
    auto c = tracker.apply_progress(OrderProgress{"0xab", "MATCHED", 6.0, true, true});
    ASSERT_TRUE(c);
    EXPECT_DOUBLE_EQ(c->filled, 6.0);
    EXPECT_DOUBLE_EQ(state->position_shares(token), 6.0);
    // An older order message with the earlier figure changes nothing.
    (void)tracker.apply_progress(OrderProgress{"0xab", "MATCHED", 10.0, true, false});
    EXPECT_DOUBLE_EQ(state->position_shares(token), 6.0);
}

}  // namespace
}  // namespace echolyte::trading

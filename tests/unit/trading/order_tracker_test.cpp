// The booking of copy orders from what the exchange reports: the answer to the order, its
// trades through their statuses, and the order's own status. One fresh state record per test.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "core/state.hpp"
#include "trading/order_tracker.hpp"

namespace {

using namespace echolyte;
using trading::FillReport;
using trading::OrderAnswer;
using trading::OrderProgress;
using trading::OrderState;
using trading::OrderTracker;
using trading::PlacedOrder;
using trading::Side;

const std::string TOKEN = "123456789";
const std::string ORDER = "0xAbC1";

class OrderTrackerTest : public ::testing::Test {
  protected:
    std::shared_ptr<core::State> m_state = std::make_shared<core::State>();
    std::shared_ptr<core::Account> m_account = std::make_shared<core::Account>();
    OrderTracker m_tracker{m_state, m_account};

    static OrderAnswer answer(std::string status, std::string making = "",
                              std::string taking = "") {
        OrderAnswer a;
        a.order_id = ORDER;
        a.status = std::move(status);
        a.making_amount = std::move(making);
        a.taking_amount = std::move(taking);
        return a;
    }
    trading::OrderChange buy(const OrderAnswer& a, double size = 10.0, double price = 0.5) {
        return m_tracker.add(PlacedOrder{TOKEN, Side::buy, price, size, "row-1"}, a);
    }
    trading::OrderChange fill(const std::string& trade, const std::string& status, double shares,
                              double price) {
        auto c = m_tracker.apply_fill(FillReport{ORDER, trade, status, shares, price});
        EXPECT_TRUE(c);
        return c ? *c : trading::OrderChange{};
    }
    double held() const { return m_state->position_shares(TOKEN); }
    double cost() const {
        return m_state->with([](const core::StateData& d) {
            const double* c = d.our_costs.find(TOKEN);
            return c ? *c : 0.0;
        });
    }
    core::StateData data() const { return m_state->snapshot(); }
};

TEST_F(OrderTrackerTest, ARestingOrderHoldsNothingUntilItsFillIsReported) {
    auto placed = buy(answer("live"));
    EXPECT_EQ(placed.state, OrderState::resting);
    EXPECT_EQ(held(), 0.0);
    EXPECT_EQ(data().total_copies, 1);
    EXPECT_EQ(data().copies_filled, 0);
    // The money it holds counts against the hourly cap while it rests.
    EXPECT_DOUBLE_EQ(m_account->get_hourly_spent(), 5.0);

    // Filled later, as a maker: at its own price, in two trades.
    auto first = fill("t1", "MATCHED", 4.0, 0.5);
    EXPECT_EQ(first.state, OrderState::partly_filled);
    EXPECT_DOUBLE_EQ(first.delta_shares, 4.0);
    EXPECT_DOUBLE_EQ(held(), 4.0);
    EXPECT_DOUBLE_EQ(cost(), 2.0);
    EXPECT_EQ(data().copies_filled, 1);
    auto second = fill("t2", "MATCHED", 6.0, 0.5);
    EXPECT_EQ(second.state, OrderState::filled);
    EXPECT_DOUBLE_EQ(held(), 10.0);
    EXPECT_DOUBLE_EQ(data().total_vol, 5.0);
    EXPECT_FALSE(second.confirmed);

    fill("t1", "MINED", 4.0, 0.5);
    fill("t1", "CONFIRMED", 4.0, 0.5);
    auto last = fill("t2", "CONFIRMED", 6.0, 0.5);
    EXPECT_TRUE(last.confirmed);
    EXPECT_EQ(last.delta_shares, 0.0);
    EXPECT_DOUBLE_EQ(held(), 10.0);
    EXPECT_EQ(data().copies_filled, 1);
    EXPECT_DOUBLE_EQ(m_account->get_hourly_spent(), 5.0);
}

TEST_F(OrderTrackerTest, AMatchedAnswerIsBookedOnceWhateverReportsFollow) {
    // Bought 9.999999 shares for 4.999999 pUSD at once: the answer's own figures.
    auto placed = buy(answer("matched", "4.999999", "9.999999"));
    EXPECT_DOUBLE_EQ(placed.delta_shares, 9.999999);
    EXPECT_DOUBLE_EQ(held(), 9.999999);
    EXPECT_DOUBLE_EQ(cost(), 4.999999);

    // The same fill reported by its trade, twice and out of order, and by the order status.
    fill("t1", "CONFIRMED", 9.999999, 0.5);
    fill("t1", "MATCHED", 9.999999, 0.5);  // a final status is never undone
    ASSERT_TRUE(m_tracker.apply_progress(OrderProgress{ORDER, "MATCHED", 9.999999, true}));
    EXPECT_DOUBLE_EQ(held(), 9.999999);
    EXPECT_NEAR(cost(), 4.9999995, 1e-6);
    EXPECT_EQ(data().total_copies, 1);
    EXPECT_EQ(data().copies_filled, 1);
    EXPECT_TRUE(m_tracker.status(ORDER)->confirmed);
}

TEST_F(OrderTrackerTest, AFailedMatchIsTakenBack) {
    buy(answer("matched", "5", "10"));
    EXPECT_DOUBLE_EQ(held(), 10.0);
    fill("t1", "MATCHED", 10.0, 0.5);
    fill("t1", "RETRYING", 10.0, 0.5);
    EXPECT_DOUBLE_EQ(held(), 10.0);
    auto failed = fill("t1", "FAILED", 10.0, 0.5);
    EXPECT_TRUE(failed.rolled_back);
    EXPECT_DOUBLE_EQ(failed.delta_shares, -10.0);
    EXPECT_EQ(failed.state, OrderState::failed);
    EXPECT_EQ(held(), 0.0);
    EXPECT_FALSE(data().our_positions.contains(TOKEN));
    EXPECT_EQ(data().copies_filled, 0);
    EXPECT_DOUBLE_EQ(data().total_vol, 0.0);
    EXPECT_DOUBLE_EQ(m_account->get_hourly_spent(), 0.0);
    // A late report of the failed trade books nothing again.
    fill("t1", "MATCHED", 10.0, 0.5);
    EXPECT_EQ(held(), 0.0);
}

TEST_F(OrderTrackerTest, APartFillThenACancelKeepsOnlyTheFilledPart) {
    buy(answer("matched", "2", "4"));  // 4 of 10 at once, the rest rests
    EXPECT_EQ(m_tracker.status(ORDER)->state, OrderState::partly_filled);
    EXPECT_EQ(m_tracker.open_orders().size(), 1u);
    auto cancelled = m_tracker.mark_cancelled(ORDER);
    ASSERT_TRUE(cancelled);
    EXPECT_EQ(cancelled->state, OrderState::cancelled);
    EXPECT_DOUBLE_EQ(cancelled->filled, 4.0);
    EXPECT_DOUBLE_EQ(held(), 4.0);
    EXPECT_TRUE(m_tracker.open_orders().empty());
    // Only what was spent stays in the hourly window.
    EXPECT_DOUBLE_EQ(m_account->get_hourly_spent(), 2.0);

    // A resting order cancelled with nothing filled holds nothing.
    OrderAnswer other = answer("live");
    other.order_id = "0xdef";
    m_tracker.add(PlacedOrder{TOKEN, Side::buy, 0.5, 10.0, ""}, other);
    auto none = m_tracker.apply_progress(OrderProgress{"0xDEF", "CANCELED", 0.0, true});
    ASSERT_TRUE(none);
    EXPECT_EQ(none->state, OrderState::cancelled);
    EXPECT_DOUBLE_EQ(held(), 4.0);
}

TEST_F(OrderTrackerTest, TheOrderStatusBooksWhatNoTradeReportedAtTheOrdersPrice) {
    buy(answer("live"));
    // A lookup after a missed trade message: 6 of 10 matched.
    auto looked = m_tracker.apply_progress(OrderProgress{ORDER, "LIVE", 6.0, true});
    ASSERT_TRUE(looked);
    EXPECT_DOUBLE_EQ(looked->delta_shares, 6.0);
    EXPECT_DOUBLE_EQ(cost(), 3.0);
    // The trade's own report then names a better price: the cost follows it.
    fill("t1", "MATCHED", 6.0, 0.48);
    EXPECT_DOUBLE_EQ(held(), 6.0);
    EXPECT_DOUBLE_EQ(cost(), 2.88);
    // Never more than the order's size, whatever is reported.
    fill("t2", "MATCHED", 7.0, 0.5);
    EXPECT_DOUBLE_EQ(held(), 10.0);
    EXPECT_EQ(m_tracker.status(ORDER)->state, OrderState::filled);
}

TEST_F(OrderTrackerTest, ASaleRealisesItsFillsAndAFailedOneGivesThemBack) {
    m_state->book_buy(TOKEN, 10.0, 4.0);
    OrderAnswer a = answer("live");
    m_tracker.add(PlacedOrder{TOKEN, Side::sell, 0.6, 10.0, ""}, a);
    EXPECT_DOUBLE_EQ(held(), 10.0);
    EXPECT_DOUBLE_EQ(m_tracker.selling(TOKEN), 10.0);

    auto part = fill("t1", "MATCHED", 4.0, 0.6);
    EXPECT_DOUBLE_EQ(part.delta_pnl, 0.8);  // 4 × 0.6 − 4 × 0.4
    EXPECT_DOUBLE_EQ(held(), 6.0);
    EXPECT_DOUBLE_EQ(cost(), 2.4);
    EXPECT_DOUBLE_EQ(data().total_pnl, 0.8);
    EXPECT_DOUBLE_EQ(m_tracker.selling(TOKEN), 6.0);

    auto failed = fill("t1", "FAILED", 4.0, 0.6);
    EXPECT_TRUE(failed.rolled_back);
    EXPECT_DOUBLE_EQ(failed.delta_pnl, -0.8);
    EXPECT_DOUBLE_EQ(held(), 10.0);
    EXPECT_DOUBLE_EQ(cost(), 4.0);
    EXPECT_NEAR(data().total_pnl, 0.0, 1e-9);

    fill("t2", "MATCHED", 10.0, 0.65);
    EXPECT_FALSE(data().our_positions.contains(TOKEN));
    EXPECT_NEAR(data().total_pnl, 2.5, 1e-9);
    EXPECT_EQ(m_tracker.status(ORDER)->state, OrderState::filled);
}

TEST_F(OrderTrackerTest, OpenOrdersExpiryAndPruning) {
    buy(answer("delayed"));
    EXPECT_EQ(m_tracker.status(ORDER)->state, OrderState::pending);
    EXPECT_EQ(m_tracker.open_buys_of(TOKEN).size(), 1u);
    EXPECT_TRUE(m_tracker.expired(1e12, 0.0).empty());  // 0 = never
    EXPECT_EQ(m_tracker.expired(1e12, 60.0).size(), 1u);
    EXPECT_FALSE(m_tracker.apply_fill(FillReport{"0xnot-ours", "t9", "MATCHED", 1.0, 0.5}));

    fill("t1", "CONFIRMED", 10.0, 0.5);
    EXPECT_TRUE(m_tracker.open_orders().empty());
    EXPECT_EQ(m_tracker.prune(1e12, 3600.0), std::vector<std::string>{"0xabc1"});  // as reported
    EXPECT_FALSE(m_tracker.is_ours(ORDER));
    EXPECT_TRUE(m_tracker.prune(1e12, 3600.0).empty());
    EXPECT_DOUBLE_EQ(held(), 10.0);
    // What the forgotten buy spent still counts in the hour, now as a plain spend.
    EXPECT_DOUBLE_EQ(m_account->get_hourly_spent(), 5.0);
    EXPECT_TRUE(m_account->snapshot().order_spends.empty());
}

}  // namespace

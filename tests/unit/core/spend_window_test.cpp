// The hourly spend window: buys hold their place from their decision, each mode has a window of
// its own, and what our orders move counts as cash until a balance read holds it.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "core/account.hpp"
#include "core/clock.hpp"
#include "core/numbers.hpp"

namespace core = echolyte::core;

namespace {

std::atomic<double> g_wall{2'000'000.0};
double fake_wall() {
    return g_wall.load();
}

class SpendWindowTest : public ::testing::Test {
  protected:
    void SetUp() override { core::set_wall_clock(&fake_wall); }
    void TearDown() override { core::set_wall_clock(nullptr); }
    const double now = g_wall.load();
};

TEST_F(SpendWindowTest, AReservationHoldsItsPlaceUntilItIsSettledOrReleased) {
    core::Account s;
    s.add_hourly_spend(4.0);
    const auto a = s.reserve_hourly(15.0, 20.0);
    ASSERT_NE(a.id, 0);
    EXPECT_EQ(a.spent, 4.0);
    // The second buy sees the first one's reservation.
    const auto b = s.reserve_hourly(1.5, 20.0);
    EXPECT_EQ(b.id, 0);
    EXPECT_EQ(b.spent, 19.0);
    EXPECT_NE(s.reserve_hourly(1.0, 20.0).id, 0);  // equal to the cap passes
    EXPECT_EQ(s.get_hourly_spent(), 20.0);
    EXPECT_NE(s.reserve_hourly(100.0, -1.0).id, 0);  // no cap
}

TEST_F(SpendWindowTest, ResizingChecksTheRestOfTheWindow) {
    core::Account s;
    const auto a = s.reserve_hourly(5.0, 20.0);
    ASSERT_NE(s.reserve_hourly(10.0, 20.0).id, 0);
    // Raised to $10: 10 held by the other buy plus 10 fits; $10.01 does not.
    EXPECT_EQ(s.resize_reservation(a.id, 10.01, 20.0).id, 0);
    EXPECT_EQ(s.get_hourly_spent(), 15.0);  // unchanged
    const auto r = s.resize_reservation(a.id, 10.0, 20.0);
    EXPECT_EQ(r.id, a.id);
    EXPECT_EQ(r.spent, 10.0);
    EXPECT_EQ(s.get_hourly_spent(), 20.0);
}

TEST_F(SpendWindowTest, SettledAtWhatItCostReleasedToNothing) {
    core::Account s;
    const auto a = s.reserve_hourly(15.0, 20.0);
    const auto b = s.reserve_hourly(5.0, 20.0);
    g_wall = now + 30;  // answered later: the spend still dates from the decision
    s.settle_reservation(a.id, 12.5);
    s.release_reservation(b.id);
    EXPECT_EQ(s.get_hourly_spent(), 12.5);
    EXPECT_EQ(s.snapshot().hourly_spends.front().at, now);
    g_wall = now + 3600.5;
    EXPECT_EQ(s.get_hourly_spent(), 0.0);
    g_wall = now;
}

TEST_F(SpendWindowTest, ConcurrentBuysNeverPassTheCapTogether) {
    core::Account s;
    std::atomic<int> placed{0};
    std::vector<std::thread> threads;
    for (int i = 0; i < 8; ++i)
        threads.emplace_back([&] { placed += s.reserve_hourly(15.0, 20.0).id != 0; });
    for (auto& t : threads) t.join();
    EXPECT_EQ(placed.load(), 1);
}

TEST_F(SpendWindowTest, EachModeCountsOnlyItsOwnSpending) {
    core::Account s;
    s.use_window(true);
    s.add_hourly_spend(30.0);
    s.set_order_spend("0xlive", now, 12.0);
    (void)s.reserve_hourly(5.0, -1.0);
    EXPECT_EQ(s.get_hourly_spent(), 47.0);
    s.use_window(false);
    EXPECT_EQ(s.get_hourly_spent(), 0.0);
    s.add_hourly_spend(2.0);
    // A live order that ends while the dry run goes on stays live spending.
    s.close_order_spend("0xlive");
    EXPECT_EQ(s.get_hourly_spent(), 2.0);
    s.use_window(true);
    EXPECT_EQ(s.get_hourly_spent(), 47.0);
}

TEST_F(SpendWindowTest, CashOurOrdersMovedCountsUntilAReadStartedAfterItAnswers) {
    core::Account s;
    s.with([](core::AccountData& d) { d.last_balance_ts = 50.0; });
    s.set_order_spend("0xa", now, 15.0);  // taken: its full price leaves the cash
    auto d = s.snapshot();
    EXPECT_EQ(d.cash_unread, -15.0);
    EXPECT_EQ(d.last_balance_ts, 0.0);    // a read is due at once
    s.set_order_spend("0xa", now, 14.0);  // filled for less
    EXPECT_EQ(s.snapshot().cash_unread, -14.0);
    // A read starts, then another order moves cash before the answer comes.
    s.with([](core::AccountData& r) { r.cash_unread_at_read = r.cash_unread; });
    s.set_order_spend("0xb", now, 3.0);
    s.balance_read_answered(86.0);
    d = s.snapshot();
    EXPECT_EQ(d.balance_usdc, 86.0);
    EXPECT_EQ(d.start_balance, 86.0);
    EXPECT_EQ(d.cash_unread, -3.0);
    // An order older than the window that reports again moves nothing.
    s.set_order_spend("0xold", now - 3700, 9.0);
    EXPECT_EQ(s.snapshot().cash_unread, -3.0);
}

// Two traders' runs share one account's window: each trader's own share is checked against what
// that trader's copies spent and hold, the cap against everything.
TEST_F(SpendWindowTest, ATradersShareRefusesItsOwnBuyWhileTheCapHasRoom) {
    core::Account s;
    s.add_hourly_spend(4.0, "0xa");
    s.add_hourly_spend(3.0, "0xb");
    const auto refused = s.reserve_hourly(2.0, 20.0, "0xa", 5.0);
    EXPECT_EQ(refused.id, 0);
    EXPECT_TRUE(refused.over_share);
    EXPECT_EQ(refused.trader_spent, 4.0);
    EXPECT_EQ(refused.spent, 7.0);
    // The other trader has no share of its own: only the cap counts for it.
    const auto other = s.reserve_hourly(2.0, 20.0, "0xb", -1.0);
    EXPECT_NE(other.id, 0);
    EXPECT_FALSE(other.over_share);
    // A's reservation that fits grows only within the share; B's does not count in it.
    const auto a = s.reserve_hourly(1.0, 20.0, "0xa", 5.0);
    ASSERT_NE(a.id, 0);
    EXPECT_EQ(s.resize_reservation(a.id, 1.5, 20.0, 5.0).id, 0);
    EXPECT_EQ(s.resize_reservation(a.id, 1.0, 20.0, 5.0).id, a.id);
    EXPECT_EQ(s.get_hourly_spent("0xa"), 5.0);
    EXPECT_EQ(s.get_hourly_spent("0xb"), 5.0);
    EXPECT_EQ(s.get_hourly_spent(), 10.0);
    // The cap refuses whoever would pass it, share or not.
    const auto over = s.reserve_hourly(11.0, 20.0, "0xb", -1.0);
    EXPECT_EQ(over.id, 0);
    EXPECT_FALSE(over.over_share);
}

TEST_F(SpendWindowTest, RacingBuysOfTwoTradersKeepTheCapAndTheShare) {
    for (int round = 0; round < 20; ++round) {
        core::Account s;
        std::atomic<int> a_placed{0};
        std::atomic<int> b_placed{0};
        std::vector<std::thread> threads;
        for (int i = 0; i < 8; ++i) {
            threads.emplace_back(
                [&] { a_placed += s.reserve_hourly(3.0, 20.0, "0xa", 6.0).id != 0; });
            threads.emplace_back([&] { b_placed += s.reserve_hourly(3.0, 20.0, "0xb").id != 0; });
        }
        for (auto& t : threads) t.join();
        EXPECT_LE(a_placed.load() * 3.0, 6.0);
        EXPECT_LE((a_placed.load() + b_placed.load()) * 3.0, 20.0);
        // Every buy that fitted was placed: the window is as full as three-dollar buys make it.
        EXPECT_GT((a_placed.load() + b_placed.load()) * 3.0, 20.0 - 3.0);
        EXPECT_EQ(s.get_hourly_spent(), (a_placed.load() + b_placed.load()) * 3.0);
        EXPECT_EQ(s.get_hourly_spent("0xa"), a_placed.load() * 3.0);
    }
}

TEST(Numbers, NanAndInfinityAreNoNumbers) {
    for (const char* text : {"nan", "NaN", "inf", "-inf", "Infinity", " inf ", "1e999"})
        EXPECT_FALSE(core::parse_double(text)) << text;
    EXPECT_EQ(core::parse_double("1e300"), 1e300);
}

}  // namespace

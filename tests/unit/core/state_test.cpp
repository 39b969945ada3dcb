#include <gtest/gtest.h>

#include <atomic>
#include <deque>
#include <thread>
#include <vector>

#include "core/account.hpp"
#include "core/clock.hpp"
#include "core/ordered_map.hpp"
#include "core/params.hpp"
#include "core/run_data.hpp"
#include "core/state.hpp"

namespace core = echolyte::core;

namespace {

std::atomic<double> g_wall{1'000'000.0};
double fake_wall() {
    return g_wall.load();
}
std::atomic<double> g_mono{5'000.0};
double fake_mono() {
    return g_mono.load();
}

class StateTest : public ::testing::Test {
  protected:
    void SetUp() override {
        core::set_wall_clock(&fake_wall);
        core::set_mono_clock(&fake_mono);
    }
    void TearDown() override {
        core::set_wall_clock(nullptr);
        core::set_mono_clock(nullptr);
    }
};

TEST_F(StateTest, FreshRecordHasItsDefaults) {
    core::State s;
    core::Account account;
    auto d = s.snapshot();
    const auto a = account.snapshot();
    EXPECT_EQ(a.balance_usdc, -1.0);
    EXPECT_EQ(a.start_balance, -1.0);
    EXPECT_TRUE(d.running);
    EXPECT_FALSE(a.bc_connected);
    EXPECT_EQ(d.total_copies, 0);
    EXPECT_GT(d.start_ts, 0.0);
}

TEST_F(StateTest, HourlyWindowDropsOnlyEntriesOlderThanAnHour) {
    core::Account s;
    const double now = g_wall.load();
    s.with([&](core::AccountData& d) {
        d.hourly_spends = {{now - 3601, 5.0, ""}, {now - 3600, 2.0, ""}, {now - 10, 1.5, ""}};
    });
    EXPECT_DOUBLE_EQ(s.get_hourly_spent(), 3.5);
    EXPECT_EQ(s.snapshot().hourly_spends.size(), 2u);
    core::Account empty;
    EXPECT_EQ(empty.get_hourly_spent(), 0.0);
}

TEST_F(StateTest, AnOrdersSpendIsCountedOnceAtItsLatestAmount) {
    core::Account s;
    const double now = g_wall.load();
    const std::string id = "0x" + std::string(63, '0') + "a";
    s.set_order_spend(id, now - 60, 10.0);   // the full price while it may still fill
    s.set_order_spend(id, now - 60, 4.0);    // then what its fills cost
    s.set_order_spend("order-7", now, 2.5);  // an id of another form
    s.set_order_spend("0x" + std::string(63, '0') + "b", now - 3601, 50.0);  // over an hour
    EXPECT_DOUBLE_EQ(s.get_hourly_spent(), 6.5);
    EXPECT_EQ(s.snapshot().order_spends.size(), 2u);

    // An order no longer followed is kept as a plain spend of the time it was taken: the sum
    // stays, and the spend leaves the window an hour after the order was taken.
    s.add_hourly_spend(1.0);
    s.close_order_spend(id);
    s.close_order_spend("order-unknown");
    EXPECT_DOUBLE_EQ(s.get_hourly_spent(), 7.5);
    const auto d = s.snapshot();
    EXPECT_EQ(d.order_spends.size(), 1u);
    using Spends = std::deque<core::SpendEntry>;
    EXPECT_EQ(d.hourly_spends, (Spends{{now - 60, 4.0, ""}, {now, 1.0, ""}}));  // oldest first
    g_wall = now + 3545;
    EXPECT_DOUBLE_EQ(s.get_hourly_spent(), 3.5);
    g_wall = now;
}

TEST_F(StateTest, SeenSetTrimsToNewestAndReaddingDoesNotRenew) {
    core::State s;
    s.mark_seen("first");
    for (int i = 0; i < 5000; ++i) s.mark_seen("h" + std::to_string(i));
    s.mark_seen("first");  // already present: stays the oldest
    EXPECT_EQ(s.snapshot().seen_ids.size(), 5001u);
    g_mono = g_mono + core::SEEN_KEEP_S + 1.0;
    EXPECT_TRUE(s.trim_seen());
    auto d = s.snapshot();
    EXPECT_EQ(d.seen_ids.size(), 2000u);
    EXPECT_FALSE(d.seen_ids.contains("first"));
    EXPECT_TRUE(d.seen_ids.contains("h4999"));
    EXPECT_TRUE(d.seen_ids.contains("h3000"));
    EXPECT_FALSE(d.seen_ids.contains("h2999"));
    EXPECT_FALSE(s.trim_seen());  // at or below the limit nothing happens

    // A copy keeps its own order: trimming it leaves the record alone, and the copy forgets
    // its oldest ids, not the record's.
    d.seen_ids.keep_newest(10);
    EXPECT_TRUE(d.seen_ids.contains("h4990"));
    EXPECT_FALSE(d.seen_ids.contains("h4989"));
    EXPECT_TRUE(s.is_seen("h3000"));
    s.mark_seen("h5000");
    EXPECT_EQ(s.snapshot().seen_ids.size(), 2001u);
}

TEST_F(StateTest, SeenIdsOfTheLastTwoMinutesOutlastTheTrim) {
    // A trader filling 100 times a second: the activity poll reads half a minute of its rows
    // again, and each of them must still be seen, or it is copied a second time.
    core::State s;
    for (int i = 0; i < 6000; ++i) {
        s.mark_seen("old" + std::to_string(i));
        g_mono = g_mono + 0.01;
    }
    for (int i = 0; i < 3000; ++i) {
        s.mark_seen("young" + std::to_string(i));
        g_mono = g_mono + 0.01;
    }
    EXPECT_FALSE(s.trim_seen());  // the first ones are a minute and a half old
    // 40 s later the first 10 s of them are over two minutes old: only those go.
    g_mono = g_mono + 40.0;
    EXPECT_TRUE(s.trim_seen());
    const auto d = s.snapshot();
    EXPECT_FALSE(d.seen_ids.contains("old500"));
    EXPECT_TRUE(d.seen_ids.contains("old1500"));
    EXPECT_TRUE(d.seen_ids.contains("young0"));
    EXPECT_GT(d.seen_ids.size(), 7900u);
    // Once they are all older, the newest 2000 remain.
    g_mono = g_mono + core::SEEN_KEEP_S;
    EXPECT_TRUE(s.trim_seen());
    EXPECT_EQ(s.snapshot().seen_ids.size(), 2000u);
    EXPECT_TRUE(s.is_seen("young2999"));
}

TEST_F(StateTest, ClaimedPositionIsSoldOnce) {
    core::State s;
    s.book_buy("tok", 10.0, 6.0);
    auto first = s.claim_position("tok");
    ASSERT_TRUE(first);
    EXPECT_DOUBLE_EQ(first->shares, 10.0);
    EXPECT_DOUBLE_EQ(first->cost, 6.0);
    EXPECT_FALSE(s.claim_position("tok"));  // a second seller finds no position
    s.release_position("tok");              // the sale failed: the position stays
    auto again = s.claim_position("tok");
    ASSERT_TRUE(again);
    s.close_position("tok", 3.9);
    EXPECT_FALSE(s.claim_position("tok"));
    auto d = s.snapshot();
    EXPECT_FALSE(d.our_positions.contains("tok"));
    EXPECT_FALSE(d.our_costs.contains("tok"));
    EXPECT_DOUBLE_EQ(d.total_pnl, 3.9);
}

TEST_F(StateTest, ConcurrentBuysAddUpExactly) {
    core::State s;
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&] {
            for (int i = 0; i < 1000; ++i) s.book_buy("tok", 0.5, 0.25);
        });
    for (auto& t : threads) t.join();
    auto d = s.snapshot();
    EXPECT_DOUBLE_EQ(*d.our_positions.find("tok"), 2000.0);
    EXPECT_DOUBLE_EQ(*d.our_costs.find("tok"), 1000.0);
    EXPECT_EQ(d.total_copies, 4000);
    EXPECT_DOUBLE_EQ(d.total_vol, 1000.0);
}

// Each run starts a record of its own unless handed the previous run's; a thread of an ended
// run still holds that run's record safely.
TEST_F(StateTest, NewRunHasAFreshRecordAndOldHoldersStaySafe) {
    auto first = core::make_run();
    auto old = first->state();
    old->book_buy("tok", 1.0, 1.0);
    first.reset();
    const auto next = core::make_run();
    EXPECT_NE(next->state().get(), old.get());
    EXPECT_EQ(next->state()->snapshot().total_copies, 0);
    EXPECT_EQ(old->snapshot().total_copies, 1);  // still usable by a thread of the old run
    const core::RunData kept(core::copy_params(), core::RunTarget{}, core::make_run_flag(), old);
    EXPECT_EQ(kept.state().get(), old.get());
}

TEST(OrderedMapTest, KeepsInsertionOrderAndFindsEveryKeyAfterErasing) {
    core::OrderedMap<int> m;
    for (int i = 0; i < 5; ++i) m.set("k" + std::to_string(i), i);
    m["k2"] = 20;  // in place
    EXPECT_TRUE(m.erase("k1"));
    EXPECT_FALSE(m.erase("k1"));
    m.set("k1", 10);  // back at the end
    std::vector<std::string> keys;
    for (const auto& [k, v] : m) {
        keys.push_back(k);
        ASSERT_NE(m.find(k), nullptr);
        EXPECT_EQ(*m.find(k), v);
    }
    EXPECT_EQ(keys, (std::vector<std::string>{"k0", "k2", "k3", "k4", "k1"}));
    EXPECT_EQ(*m.find("k2"), 20);
    EXPECT_FALSE(m.contains("k9"));
    const auto copy = m;
    m.clear();
    EXPECT_TRUE(m.empty());
    EXPECT_FALSE(m.contains("k0"));
    EXPECT_EQ(*copy.find("k4"), 4);
}

TEST(ParamsTest, InitialValuesAndMakerTopic) {
    core::reset_params();
    EXPECT_DOUBLE_EQ(core::bet_ratio(), 0.01);
    EXPECT_DOUBLE_EQ(core::min_orig_bet(), 100.0);
    EXPECT_DOUBLE_EQ(core::max_hourly_pct(), 0.2);
    const auto run = core::make_run();
    EXPECT_EQ(run->maker_topic(), "0x" + std::string(24, '0'));
    run->set_target({"0xAbCdEf0123456789aBCdef0123456789ABCDEF01", ""});
    EXPECT_EQ(run->maker_topic(),
              "0x000000000000000000000000abcdef0123456789abcdef0123456789abcdef01");
    EXPECT_EQ(run->maker_topic().size(), 66u);
    core::reset_params();
}

}  // namespace

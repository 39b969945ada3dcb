#include <gtest/gtest.h>

#include "core/clock.hpp"
#include "core/registries.hpp"
#include "core/state.hpp"
#include "engine/snapshots.hpp"

namespace core = echolyte::core;
namespace engine = echolyte::engine;

namespace {

TEST(Snapshots, UptimeText) {
    EXPECT_EQ(engine::uptime_text(59.9), "0m 59s");
    EXPECT_EQ(engine::uptime_text(3600), "1h 0m");
    EXPECT_EQ(engine::uptime_text(3725), "1h 2m");
    EXPECT_EQ(engine::uptime_text(0), "0m 0s");
}

TEST(Snapshots, DryRunStatsUseRealisedPnl) {
    core::reset_state();
    core::state()->with([](core::StateData& d) { d.total_pnl = 1.25; });
    auto s = engine::build_stats(0.02);
    EXPECT_EQ(s.balance, -1.0);
    EXPECT_EQ(s.h_limit, 0.0);
    EXPECT_EQ(s.pnl, 1.25);
    EXPECT_EQ(s.ratio, 0.02);
}

TEST(Snapshots, LiveStatsUseTheBalanceChange) {
    core::reset_state();
    core::state()->with([](core::StateData& d) {
        d.start_balance = 100.0;
        d.balance_usdc = 97.5;
        d.total_pnl = 50.0;
    });
    auto s = engine::build_stats(0.01);
    EXPECT_DOUBLE_EQ(s.pnl, -2.5);
    EXPECT_DOUBLE_EQ(s.h_limit, 0.2 * 97.5);
}

TEST(Snapshots, PositionsAccountFirstThenCopyOnly) {
    core::reset_state();
    EXPECT_TRUE(engine::build_positions().empty());
    auto st = core::state();
    st->book_buy("held-both", 10, 4.0);
    st->book_buy("copy-only-unknown", 2, 1.0);
    st->with([](core::StateData& d) {
        d.api_positions = {{"held-both", 10, 4.5, "Both", "Yes"},
                           {"manual", 3, 2.0, "Manual", "No"}};
        d.positions_pnl["manual"] = {0.7, 0.1};
    });
    auto rows = engine::build_positions();
    ASSERT_EQ(rows.size(), 3u);
    EXPECT_EQ(rows[0].title, "Both");
    EXPECT_FALSE(rows[0].manual);
    EXPECT_DOUBLE_EQ(rows[0].cost, 4.5);  // the account's cost
    EXPECT_TRUE(rows[1].manual);
    EXPECT_DOUBLE_EQ(rows[1].price, 0.7);
    EXPECT_EQ(rows[2].title, "");
    EXPECT_EQ(rows[2].outcome, "?");
    EXPECT_DOUBLE_EQ(rows[2].cost, 1.0);
}

}  // namespace

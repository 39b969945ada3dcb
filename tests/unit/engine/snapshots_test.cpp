/*
 * Checks the figures and rows built for display from a run's state and its account. Each test
 * writes the state directly, with no worker or network, then calls the builder once and compares
 * the result with amounts worked out by hand. The statistics cases cover live and dry runs, with
 * and without a known balance or price. The positions case covers how the account's holdings and
 * the copies' own book merge into one list.
 */
#include <gtest/gtest.h>

#include "core/clock.hpp"
#include "core/params.hpp"
#include "core/registries.hpp"
#include "core/run_data.hpp"
#include "core/state.hpp"
#include "engine/snapshots.hpp"

namespace core = echolyte::core;
namespace engine = echolyte::engine;

namespace {

// Parts of a second are cut, not rounded, so 59.9 stays at 59s. From one hour on the seconds are
// left out: 3725 s is 1h 2m 5s and reads "1h 2m".
TEST(Snapshots, UptimeText) {
    EXPECT_EQ(engine::uptime_text(59.9), "0m 59s");
    EXPECT_EQ(engine::uptime_text(3600), "1h 0m");
    EXPECT_EQ(engine::uptime_text(3725), "1h 2m");
    EXPECT_EQ(engine::uptime_text(0), "0m 0s");
}

TEST(Snapshots, DryRunStatsUseRealisedPnl) {
    core::reset_params();
    core::RunData run;
    run.set_bet_ratio(0.02);
    run.state()->with([](core::StateData& d) { d.total_pnl = 1.25; });
    auto s = engine::build_stats(run);
    // A balance of -1 means that none has been read yet.
    EXPECT_EQ(s.balance, -1.0);
    // Without a balance a dry run's cap stands on its starting balance.
    EXPECT_EQ(s.h_limit, 0.2 * core::DEFAULT_DRY_RUN_BALANCE);
    EXPECT_EQ(s.pnl, 1.25);
    EXPECT_EQ(s.ratio, 0.02);
}

TEST(Snapshots, ThePnlIsTheChangeOfEquityLiveAndRealisedPlusOpenInDryRun) {
    // $28 of copies bought: 40 shares of one token, 20 of another; a sale realised $1.
    core::reset_params();
    core::RunRef run;
    // Builds a new run for each case, since bookings add up and a price set for one case would
    // carry over to the next.
    auto prepare = [&](bool priced) {
        run = core::make_run();
        run->set_bet_ratio(0.01);
        const auto& st = run->state();
        st->book_buy("a", 40, 20.0);
        st->book_buy("b", 20, 8.0);
        run->account()->with([](core::AccountData& d) {
            d.start_balance = 100.0;
            d.balance_usdc = 73.0;  // -28 for the buys, +1 from the sale
        });
        st->with([&](core::StateData& d) {
            d.total_pnl = 1.0;
            // 40 shares at 0.6 are worth $24 against a cost of $20, an open gain of $4.
            if (priced) d.positions_pnl["a"] = {0.6, 40 * 0.6 - 20.0};  // b has no midpoint
        });
    };
    struct Case {
        bool live, priced;
        double pnl;
    };
    // Live, the cash change is 73 - 100 = -27, and the holdings are added to it: 28 at cost gives
    // 1, 24 + 8 gives 5. A dry run reaches the same totals from the realised 1 plus the open 4.
    for (const Case c : {Case{true, false, 1.0},                // held at cost: only the sale
                         Case{true, true, -27.0 + 24.0 + 8.0},  // a at its midpoint, b at cost
                         Case{false, false, 1.0}, Case{false, true, 1.0 + 4.0}}) {
        prepare(c.priced);
        const auto s = engine::build_stats(*run, c.live);
        EXPECT_NEAR(s.pnl, c.pnl, 1e-9) << c.live << c.priced;
        EXPECT_DOUBLE_EQ(s.h_limit, 0.2 * 73.0);
        // Each of the two booked buys counts as one copy placed and one filled.
        EXPECT_EQ(s.copied, 2);
        EXPECT_EQ(s.placed, 2);
        EXPECT_EQ(s.user_channel, c.live);
    }
    // Live without a balance read the cash change is unknown: realised plus open.
    prepare(true);
    // Read as an amount, -1 would make the cash change -101 and the result -69; the fallback gives
    // 1 + 4 = 5.
    run->account()->with([](core::AccountData& d) { d.balance_usdc = -1.0; });
    EXPECT_NEAR(engine::build_stats(*run, true).pnl, 5.0, 1e-9);
}

TEST(Snapshots, PositionsAccountFirstThenCopyOnly) {
    const auto st = std::make_shared<core::State>();
    const auto account = std::make_shared<core::Account>();
    EXPECT_TRUE(engine::build_positions(*st, *account).empty());
    st->book_buy("held-both", 10, 4.0);
    st->book_buy("copy-only-unknown", 2, 1.0);
    // One token is in both places at different costs, 4.5 here and 4.0 in the book, so the row
    // shows which source wins. The other is held by the account alone, which marks it as manual.
    account->with([](core::AccountData& d) {
        d.api_positions = {{"held-both", 10, 4.5, "Both", "Yes"},
                           {"manual", 3, 2.0, "Manual", "No"}};
    });
    // The price is found by token, so a holding that no copy bought can show one too.
    st->with([](core::StateData& d) { d.positions_pnl["manual"] = {0.7, 0.1}; });
    auto rows = engine::build_positions(*st, *account);
    ASSERT_EQ(rows.size(), 3u);
    EXPECT_EQ(rows[0].title, "Both");
    EXPECT_FALSE(rows[0].manual);
    EXPECT_DOUBLE_EQ(rows[0].cost, 4.5);  // the account's cost
    EXPECT_TRUE(rows[1].manual);
    EXPECT_DOUBLE_EQ(rows[1].price, 0.7);
    // The account doesn't list this token, so there is no title or outcome to show, and the cost
    // comes from the copies' book.
    EXPECT_EQ(rows[2].title, "");
    EXPECT_EQ(rows[2].outcome, "?");
    EXPECT_DOUBLE_EQ(rows[2].cost, 1.0);
}

}  // namespace

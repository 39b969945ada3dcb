// The positions snapshot of the account's positions as the data API lists them: its mark when
// no midpoint is known, and the redeemable state of a resolved market.
#include <gtest/gtest.h>

#include "core/account.hpp"
#include "core/state.hpp"
#include "engine/snapshots.hpp"

namespace core = echolyte::core;
namespace engine = echolyte::engine;

namespace {

TEST(AccountPositionsSnapshot, TheDataApisMarkAndRedeemableStateAreShown) {
    core::State state;
    core::Account account;
    account.with([](core::AccountData& d) {
        core::AccountPosition midpoint{"mid", 10, 4.0, "Mid", "Yes"};
        midpoint.price = 0.5;
        core::AccountPosition marked{"marked", 10, 4.0, "Marked", "Yes"};
        marked.price = 0.62;
        core::AccountPosition won{"won", 5, 2.0, "Won", "Yes"};
        won.price = 1.0;
        won.redeemable = true;
        core::AccountPosition lost{"lost", 5, 2.0, "Lost", "No"};
        lost.price = 0.0;
        lost.redeemable = true;
        core::AccountPosition unpriced{"unpriced", 5, 2.0, "Unpriced", "No"};
        d.api_positions = {midpoint, marked, won, lost, unpriced};
    });
    // A midpoint wins over the data API's mark.
    state.with([](core::StateData& d) { d.positions_pnl["mid"] = {0.45, 0.5}; });
    const auto rows = engine::build_positions(state, account);
    ASSERT_EQ(rows.size(), 5u);
    EXPECT_DOUBLE_EQ(rows[0].price, 0.45);
    EXPECT_DOUBLE_EQ(rows[0].pnl, 0.5);
    EXPECT_DOUBLE_EQ(rows[1].price, 0.62);
    EXPECT_DOUBLE_EQ(rows[1].pnl, 2.2);
    EXPECT_FALSE(rows[1].redeemable);
    EXPECT_TRUE(rows[2].redeemable);
    EXPECT_DOUBLE_EQ(rows[2].pnl, 3.0);
    EXPECT_TRUE(rows[3].redeemable);
    EXPECT_DOUBLE_EQ(rows[3].pnl, -2.0);   // a lost market is worth nothing
    EXPECT_DOUBLE_EQ(rows[4].price, 0.0);  // no mark: shown at cost
    EXPECT_DOUBLE_EQ(rows[4].pnl, 0.0);
}

}  // namespace

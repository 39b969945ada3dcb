// Taker fees: the exchange's formula, sizing a copy so price and fee fit its bet, reading a
// market's schedule from the markets API, and booking the fee the exchange reports (a buy's
// cost, a sale's proceeds; makers pay nothing).
#include <cmath>
#include <optional>

#include <gtest/gtest.h>

#include "core/market_info.hpp"
#include "core/numbers.hpp"
#include "core/state.hpp"
#include "monitor/markets.hpp"
#include "ops_support.hpp"
#include "trading/fees.hpp"
#include "trading/operations.hpp"
#include "trading/order_tracker.hpp"

namespace echolyte::trading {
namespace {

using namespace test;

TEST(TakerFee, FollowsTheExchangesFormulaFlooredToFiveDecimals) {
    struct Case {
        double shares, price, rate, exponent, fee;
    };
    const Case cases[] = {
        {100, 0.5, 0.03, 1, 0.75},    {100, 0.5, 0.03, 2, 0.1875},
        {10, 0.65, 0.07, 1, 0.15925},  // the exchange's worked example
        {7, 0.65, 0.07, 1, 0.11147},   // 0.111475 floored
        {1, 0.99, 0.05, 1, 0.00049},   // 0.000495 floored
        {0.001, 0.5, 0.03, 1, 0.0},    // below the smallest unit
        {100, 0.5, 0.0, 1, 0.0},       // a fee-free market
        {100, 1.0, 0.03, 1, 0.0},      // no price, no fee
        {-5, 0.5, 0.03, 1, 0.0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.shares) + " @ " + std::to_string(c.price));
        EXPECT_NEAR(taker_fee(c.shares, c.price, {c.rate, c.exponent}), c.fee, 1e-12);
    }
}

TEST(TakerFee, ACopyIsSizedSoPriceAndFeeFitItsBet) {
    for (const double price : {0.03, 0.17, 0.5, 0.77, 0.97}) {
        for (const double bet : {1.0, 2.5, 10.0, 123.45}) {
            const FeeSchedule s{0.05, 1.0};
            const double shares = shares_within(bet, price, s, 4);
            SCOPED_TRACE(std::to_string(bet) + " at " + std::to_string(price));
            EXPECT_LE(shares * price + taker_fee(shares, price, s), bet + 1e-9);
            // No more than the last unit is left over.
            EXPECT_GE(shares, bet / (price + fee_per_share(price, s)) - 1e-4 - 1e-9);
        }
    }
    EXPECT_EQ(shares_within(0.0, 0.5, {0.05, 1}, 4), 0.0);
}

TEST(FeeSchedule, IsReadFromTheMarketsApi) {
    using nlohmann::ordered_json;
    const std::string token = "4242";
    auto market = [&](ordered_json extra) {
        ordered_json m{{"question", "Q"},
                       {"conditionId", "0xc"},
                       {"outcomes", "[\"Yes\"]"},
                       {"version", "v1"},
                       {"clobTokenIds", "[\"4242\"]"}};
        for (auto& [k, v] : extra.items()) m[k] = v;
        return ordered_json::array({m});
    };
    struct Case {
        const char* name;
        ordered_json extra;
        bool known;
        double rate, exponent;
    };
    const Case cases[] = {
        {"numbers",
         {{"feesEnabled", true}, {"feeSchedule", {{"rate", 0.03}, {"exponent", 2}}}},
         true,
         0.03,
         2},
        {"decimal text, no exponent",
         {{"feesEnabled", true}, {"feeSchedule", {{"rate", "0.05"}, {"takerOnly", true}}}},
         true,
         0.05,
         1},
        {"fees off", {{"feesEnabled", false}, {"feeSchedule", {{"rate", 0.03}}}}, true, 0, 1},
        {"no word of fees", ordered_json::object(), false, 0, 1},
        {"a rate that is no rate", {{"feeSchedule", {{"rate", "lots"}}}}, false, 0, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto listing = monitor::gamma_listing(market(c.extra), token);
        ASSERT_TRUE(listing);
        EXPECT_EQ(listing->info.fee_known, c.known);
        EXPECT_DOUBLE_EQ(listing->info.fee_rate, c.rate);
        EXPECT_DOUBLE_EQ(listing->info.fee_exponent, c.exponent);
    }
}

// The tracker books each trade's fee at the rate the trade names; a maker pays nothing.
TEST(FeeBooking, TheTrackerBooksTheFeeOfEachReportedTrade) {
    auto state = std::make_shared<core::State>();
    OrderTracker tracker(state, std::make_shared<core::Account>());
    const std::string token = "777";
    const FeeSchedule published{0.03, 1.0};
    OrderAnswer a;
    a.order_id = "0xfee1";
    a.status = "matched";
    a.making_amount = "5";  // 10 shares at 0.5
    a.taking_amount = "10";
    auto placed = tracker.add(PlacedOrder{token, Side::buy, 0.5, 20.0, "", published}, a);
    // Matched at once (a taker): the published schedule until the trade says otherwise.
    EXPECT_NEAR(placed.fee, 0.075, 1e-9);
    EXPECT_NEAR(placed.filled_usdc, 5.075, 1e-9);
    // The trade names 500 bps: that is what was charged.
    auto taker = tracker.apply_fill({"0xfee1", "t1", "MATCHED", 10.0, 0.5, true, 500.0});
    ASSERT_TRUE(taker);
    EXPECT_NEAR(taker->fee, 0.125, 1e-9);
    EXPECT_NEAR(taker->filled_usdc, 5.125, 1e-9);
    // The rest fills later as a maker: no fee on it.
    auto maker = tracker.apply_fill({"0xfee1", "t2", "MATCHED", 10.0, 0.5, false, 0.0});
    ASSERT_TRUE(maker);
    EXPECT_NEAR(maker->fee, 0.125, 1e-9);
    EXPECT_NEAR(maker->filled_usdc, 10.125, 1e-9);
    const auto d = state->snapshot();
    EXPECT_NEAR(*d.our_costs.find(token), 10.125, 1e-9);

    // A sale's proceeds are net of its fee, and so is its P&L.
    OrderAnswer s;
    s.order_id = "0xfee2";
    s.status = "matched";
    s.making_amount = "20";
    s.taking_amount = "12";  // 20 shares at 0.6
    auto sold = tracker.add(PlacedOrder{token, Side::sell, 0.6, 20.0, "", published}, s);
    auto trade = tracker.apply_fill({"0xfee2", "t3", "MATCHED", 20.0, 0.6, true, 300.0});
    ASSERT_TRUE(trade);
    const double fee = 20 * 0.03 * 0.6 * 0.4;  // 0.144
    EXPECT_NEAR(trade->filled_usdc, 12.0 - fee, 1e-9);
    EXPECT_NEAR(state->snapshot().total_pnl, 12.0 - fee - 10.125, 1e-9);
    EXPECT_NEAR(sold.delta_pnl + trade->delta_pnl, 12.0 - fee - 10.125, 1e-9);
}

class DryRunFeeTest : public OpsTest {
  protected:
    void SetUp() override {
        OpsTest::SetUp();
        core::MarketInfo info;
        info.fee_known = true;
        info.fee_rate = 0.05;
        core::market_info().put(TOKEN_C, info);
    }
    void TearDown() override {
        core::market_info().put(TOKEN_C, core::MarketInfo{});
        OpsTest::TearDown();
    }
};

TEST_F(DryRunFeeTest, ADryRunCopyPaysTheTakerFeeOnBothSides) {
    // $10 at 0.5 with 5 % (0.0125 a share): 19.5121 shares, whose price and fee stay within
    // the $10 (9.75605 + 0.24390).
    auto bought = execute_buy(m_run, trade(TOKEN_C, 0.5), 10.0, false);
    ASSERT_TRUE(bought.ok) << bought.message;
    EXPECT_NEAR(bought.shares, 19.5121, 1e-9);
    EXPECT_NEAR(bought.fee, 0.2439, 1e-12);
    EXPECT_NEAR(bought.cost, 9.75605 + 0.2439, 1e-9);
    EXPECT_NEAR(*state()->snapshot().our_costs.find(TOKEN_C), bought.cost, 1e-9);

    // Sold at 0.6: the proceeds are net of the fee a sale at 0.6 pays (0.23414).
    auto sold = execute_sell(m_run, trade(TOKEN_C, 0.6), false);
    ASSERT_TRUE(sold.ok) << sold.message;
    const double proceeds = 19.5121 * 0.6 - 0.23414;
    EXPECT_NEAR(sold.pnl, core::round_to(proceeds - bought.cost, 4), 1e-9);
    EXPECT_NEAR(sold.fee, 0.23414, 1e-12);
}

}  // namespace
}  // namespace echolyte::trading

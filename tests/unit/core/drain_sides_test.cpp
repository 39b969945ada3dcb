// The fills of one transaction are one trade only when token and side agree.
#include <gtest/gtest.h>

#include "core/registries.hpp"
#include "core/run_data.hpp"
#include "core/state.hpp"

namespace {

using echolyte::core::TradeEvent;
using json = nlohmann::ordered_json;

json chain_fill(const std::string& token, const std::string& side, double usdc,
                const std::string& log) {
    return {{"transactionHash", "0xT"}, {"type", "TRADE"}, {"side", side},
            {"asset", token},           {"price", 0.5},    {"usdcSize", usdc},
            {"detected_at", 1.0},       {"logIndex", log}};
}

TEST(DrainSides, OneTransactionSplitsIntoOneTradePerTokenAndSide) {
    const auto run = echolyte::core::make_run();
    // Two fills buying A, one selling B, one buying B: three trades of one transaction.
    for (const auto& f : {chain_fill("A", "BUY", 100, "0x1"), chain_fill("B", "SELL", 40, "0x2"),
                          chain_fill("A", "BUY", 50, "0x3"), chain_fill("B", "BUY", 7, "0x4")})
        run->events().push(TradeEvent(f));
    const auto out = run->drain_events();
    ASSERT_EQ(out.size(), 3u);
    EXPECT_EQ(out[0].asset(), "A");
    EXPECT_EQ(out[0].side(), "BUY");
    EXPECT_DOUBLE_EQ(out[0].usdc_size(), 150.0);
    EXPECT_EQ(out[1].asset(), "B");
    EXPECT_EQ(out[1].side(), "SELL");
    EXPECT_DOUBLE_EQ(out[1].usdc_size(), 40.0);
    EXPECT_EQ(out[2].asset(), "B");
    EXPECT_EQ(out[2].side(), "BUY");
    EXPECT_DOUBLE_EQ(out[2].usdc_size(), 7.0);

    // Each trade carries its own fills, so that a later copy of any of them is known.
    for (const auto& ev : out) echolyte::core::mark_handled(*run->state(), ev);
    for (const auto& f : {chain_fill("A", "BUY", 100, "0x1"), chain_fill("B", "SELL", 40, "0x2"),
                          chain_fill("B", "BUY", 7, "0x4")})
        run->events().push(TradeEvent(f));
    EXPECT_TRUE(run->drain_events().empty());
}

}  // namespace

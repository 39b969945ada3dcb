// A live run against the simulated market where the exchange charges taker fees and judges the
// region the program runs in: the copy is sized for price and fee, books the fee the exchange
// reports (a buy's cost, a sale's proceeds), and a blocked or close-only region limits what the
// run may do.
#include <cmath>

#include "core/market_info.hpp"
#include "core/region.hpp"
#include "monitor/markets.hpp"
#include "sim/fake_gamma.hpp"
#include "sim/fake_user_channel.hpp"
#include "trading/signer.hpp"
#include "worker_fixture.hpp"

namespace {

using namespace echolyte::test;

class FeesRegionTest : public WorkerTest {
  protected:
    void TearDown() override {
        WorkerTest::TearDown();
        m_gamma.stop();
        // The market cache is the process's: the next test starts without this market's fees.
        core::market_info().put(TOKEN, core::MarketInfo{});
    }
    void start_live(double ratio = 0.05) {
        start(true, ratio);
        ASSERT_TRUE(ready());
        ASSERT_TRUE(wait_for([this] { return account()->snapshot().balance_usdc >= 0; }));
    }
    double held() { return record()->position_shares(TOKEN); }
    double cost_of(const std::string& token) const {
        const auto snap = record()->snapshot();
        const double* c = snap.our_costs.find(token);
        return c ? *c : 0.0;
    }
    std::vector<sim::AcceptedOrder> orders(const std::string& side) {
        std::vector<sim::AcceptedOrder> out;
        for (auto& o : m_clob.accepted_orders())
            if (o.side == side) out.push_back(std::move(o));
        return out;
    }

    sim::FakeGamma m_gamma;
};

TEST_F(FeesRegionTest, TheCopyBooksTheFeeTheExchangeChargedOnItsBuyAndItsSale) {
    // The markets API publishes 3 %; the book has since charged 5 % (as sports fees rose).
    sim::FakeMarket listed{"0xc0d1", "Will it rain tomorrow?", {{TOKEN, "Yes"}, {"1", "No"}}};
    listed.fee_rate = 0.03;
    m_gamma.add_market(listed);
    ASSERT_TRUE(m_gamma.start());
    m_clob.set_fee_schedule(TOKEN, 0.05);
    sim::use_loopback_fakes({m_node, m_data, m_clob, m_gamma.base_url()},
                            {{"ECHOLYTE_WARMUP_STEP_S", "0.05"},
                             {"ECHOLYTE_WS_RECONNECT_S", "0.2"},
                             {"TARGET_WALLET", TRADER},
                             {"ALCHEMY_KEY", "test-node-key-123"},
                             {"PRIVATE_KEY", KEY},
                             {"WALLET_ADDRESS", FUNDER}});
    // The market's parameters are cached before the copy, as the run's lookups leave them.
    const auto found = echolyte::monitor::lookup_market(TOKEN, 5.0);
    ASSERT_TRUE(found.market);
    echolyte::monitor::cache_listing(*found.market);
    start_live();

    // $200 at 0.5, ratio 0.05: a $10 copy. Sized for price plus the published fee: 19.70 shares.
    push_fill(TX1, true, 200.0, 400.0);
    ASSERT_TRUE(wait_for([&] { return std::fabs(held() - 19.7) < 1e-6; }));
    ASSERT_EQ(orders("BUY").size(), 1u);
    EXPECT_NEAR(orders("BUY")[0].size, 19.7, 1e-9);
    // Booked from the trade: 9.85 for the shares and 19.70 × 0.05 × 0.25 = 0.24625 of fee.
    ASSERT_TRUE(wait_for([&] { return std::fabs(cost_of(TOKEN) - 10.09625) < 1e-6; }));
    const auto fills = m_clob.fills();
    ASSERT_EQ(fills.size(), 1u);
    EXPECT_NEAR(fills[0].usdc + fills[0].fee, 10.09625, 1e-9);
    // The trades table shows the fee beside the amount.
    const auto rows = m_rec->rows();
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_NE(rows[0].join("|").toStdString().find("(fee $"), std::string::npos)
        << rows[0].join("|").toStdString();

    // The trader sells at 0.5: the proceeds are 9.85 less 0.24625 of fee.
    m_clob.set_token_balance(fills[0].account, TOKEN, 19'700'000);
    push_fill(TX2, false, 100.0, 200.0);
    ASSERT_TRUE(wait_for([&] { return held() == 0.0; }));
    ASSERT_TRUE(wait_for(
        [&] { return std::fabs(record()->snapshot().total_pnl - (9.60375 - 10.09625)) < 1e-6; }));
    ASSERT_EQ(orders("SELL").size(), 1u);
}

TEST_F(FeesRegionTest, ABlockedRegionKeepsTheLiveStartInDryRun) {
    m_clob.set_geoblock("US", true, "NY");
    start(true);
    ASSERT_TRUE(ready());
    EXPECT_TRUE(has_line("Trading is not available from your region (US)"));
    EXPECT_FALSE(m_worker->live_mode());
    push_fill(TX1, true, 200.0, 400.0);
    ASSERT_TRUE(wait_for([&] { return has_line(" BUY "); }));
    // Booked as a dry run: no order, no order client.
    EXPECT_TRUE(m_clob.accepted_orders().empty());
    EXPECT_TRUE(m_clob.requests_to("/order").empty());
    EXPECT_NEAR(held(), 200.0 * 0.05 / 0.5, 1e-6);
    ASSERT_TRUE(wait_for([&] { return m_rec->last_stats().region == "blocked"; }));
    EXPECT_FALSE(m_rec->last_stats().live);
    EXPECT_EQ(m_rec->last_stats().region_country, "US");
}

TEST_F(FeesRegionTest, ACloseOnlyRegionSkipsBuysAndSellsOn) {
    m_clob.set_geoblock("PL", true);
    // A position the copies bought before, held by the account.
    record()->book_buy(TOKEN, 20.0, 10.0);
    start_live();
    EXPECT_TRUE(has_line("is close-only: copy buys are skipped, sales go on"));
    push_fill(TX1, true, 200.0, 400.0);
    ASSERT_TRUE(wait_for([&] { return has_line("SKIP (close-only region PL)"); }));
    EXPECT_TRUE(orders("BUY").empty());

    const auto signer = echolyte::trading::Signer::from_hex(KEY);
    ASSERT_TRUE(signer);
    m_clob.set_token_balance((*signer)->address(), TOKEN, 20'000'000);
    push_fill(TX2, false, 100.0, 200.0);
    ASSERT_TRUE(wait_for([&] { return orders("SELL").size() == 1u; }));
    EXPECT_TRUE(m_worker->live_mode());
}

TEST_F(FeesRegionTest, AFailedRegionCheckIsSaidAndDoesNotBlock) {
    m_clob.override_route("/api/geoblock", 503, R"({"error":"unavailable"})");
    start_live();
    EXPECT_TRUE(has_line("Region check failed (HTTP 503"));
    push_fill(TX1, true, 200.0, 400.0);
    ASSERT_TRUE(wait_for([&] { return orders("BUY").size() == 1u; }));
    EXPECT_EQ(m_rec->last_stats().region, "unknown");
}

}  // namespace

// Each followed trader sizes its copies on its own: its label names its trades, its max bet cuts a
// copy, its share of the account's hourly cap is checked against its own copies only, and a
// paused trader's buys are skipped. Two trader runs in one account, in dry-run.
#include <gtest/gtest.h>

#include "core/account.hpp"
#include "core/clock.hpp"
#include "core/params.hpp"
#include "core/run.hpp"
#include "core/run_data.hpp"
#include "engine/copy_decisions.hpp"
#include "recorder.hpp"

namespace core = echolyte::core;
namespace engine = echolyte::engine;
using json = nlohmann::ordered_json;

namespace {

constexpr double T0 = 1'700'000'000.0;
const std::string ORSA = "0x2222222222222222222222222222222222222222";
const std::string BELEN = "0x3333333333333333333333333333333333333333";

/// One trader's run in the shared account, with its decisions and what they said.
struct TraderRun {
    core::RunRef run;
    std::shared_ptr<engine::SignalEmitter> emitter = std::make_shared<engine::SignalEmitter>();
    std::unique_ptr<echolyte::test::Recorder> rec =
        std::make_unique<echolyte::test::Recorder>(*emitter);
    std::unique_ptr<engine::CopyDecisions> decisions;

    TraderRun(const std::shared_ptr<core::Account>& account, const core::TraderConfig& config) {
        run =
            std::make_shared<core::RunData>(core::copy_params(), core::RunTarget{config.wallet, ""},
                                            core::make_run_flag(), nullptr, account);
        run->apply_config(config);
        decisions = std::make_unique<engine::CopyDecisions>(
            engine::RunContext{false, emitter, echolyte::trading::RunScope::standalone(run)});
    }
    void buy(double usdc, const std::string& tx, const std::string& token = "111") {
        decisions->handle_buy_group({core::TradeEvent(json{{"transactionHash", tx},
                                                           {"type", "TRADE"},
                                                           {"side", "BUY"},
                                                           {"asset", token},
                                                           {"price", 0.5},
                                                           {"usdcSize", usdc},
                                                           {"title", "Will it rain?"},
                                                           {"outcome", "Yes"},
                                                           {"processed_at", T0}})});
        rec->wait_for([] { return core::live_threads() == 0; });
    }
    [[nodiscard]] std::string last_line() const {
        const auto lines = rec->lines();
        return lines.empty() ? std::string() : lines.back().text;
    }
    [[nodiscard]] bool said(const std::string& text) const {
        for (const auto& l : rec->lines())
            if (l.text == text) return true;
        return false;
    }
};

class TraderSizingTest : public ::testing::Test {
  protected:
    void SetUp() override {
        core::reset_params();
        m_account->begin_session();
        // A balance of $100: the account's cap (20 %) is $20.
        m_account->with([](core::AccountData& d) { d.balance_usdc = 100.0; });
    }
    [[nodiscard]] std::string ts() const { return "[" + core::local_hms(T0) + "]"; }

    std::shared_ptr<core::Account> m_account = std::make_shared<core::Account>();
};

TEST_F(TraderSizingTest, TheMaxBetCutsTheCopyAndTheLabelNamesTheTrade) {
    TraderRun orsa(m_account, {"Orsa", ORSA, true, 0.1, 40.0, 5.0, 0.0});
    orsa.buy(100.0, "0x1");  // $10 at 10 %, cut to $5
    EXPECT_TRUE(orsa.said(ts() + " Orsa Yes 50c  Will it rain?  $100.00"));
    EXPECT_EQ(orsa.last_line(),
              ts() + " BUY Yes 50c  Will it rain?  $5.00  (10.0sh)  orig:$100.00");
    orsa.buy(45.0, "0x2", "222");  // $4.50: below the max, as it is
    EXPECT_EQ(orsa.last_line(), ts() + " BUY Yes 50c  Will it rain?  $4.50  (9.0sh)  orig:$45.00");

    // A max bet below the program's minimum bet leaves no copy to make.
    TraderRun tiny(m_account, {"Belen", BELEN, true, 0.1, 50.0, 0.5, 0.0});
    tiny.buy(100.0, "0x3");
    EXPECT_EQ(tiny.last_line(), ts() + " SKIP (max bet $0.50 < minimum bet $1.00)");
    EXPECT_EQ(tiny.run->state()->position_shares("111"), 0.0);
    EXPECT_DOUBLE_EQ(orsa.run->state()->position_shares("111"), 10.0);
}

TEST_F(TraderSizingTest, AShareRefusesOnlyItsOwnTradersBuys) {
    // Orsa may take a quarter of the $20 cap; Belen has no share of its own.
    TraderRun orsa(m_account, {"Orsa", ORSA, true, 0.02, 50.0, 0.0, 0.25});
    TraderRun belen(m_account, {"Belen", BELEN, true, 0.02, 50.0, 0.0, 0.0});
    orsa.buy(200.0, "0x1");   // $4 of its $5
    belen.buy(400.0, "0x2");  // $8
    EXPECT_NE(orsa.last_line().find(" BUY "), std::string::npos);
    orsa.buy(100.0, "0x3");  // $2 more would be $6
    EXPECT_EQ(orsa.last_line(), ts() + " SKIP (hourly share $4.00/$5.00)");
    belen.buy(100.0, "0x4");  // the cap has room: $14 of $20
    EXPECT_NE(belen.last_line().find(" BUY "), std::string::npos);
    EXPECT_NEAR(m_account->get_hourly_spent(), 14.0, 1e-9);
    EXPECT_NEAR(m_account->get_hourly_spent(orsa.run->trader_tag()), 4.0, 1e-9);
    // The account's cap holds for both: Belen's $8 would pass it.
    belen.buy(400.0, "0x5");
    EXPECT_EQ(belen.last_line(), ts() + " SKIP (hourly $14.00/$20.00)");
}

TEST_F(TraderSizingTest, APausedTradersBuysAreSkippedUntilItResumes) {
    TraderRun orsa(m_account, {"Orsa", ORSA, false, 0.02, 50.0, 0.0, 0.0});
    orsa.buy(200.0, "0x1");
    EXPECT_EQ(orsa.last_line(), ts() + " SKIP (trader paused)");
    EXPECT_EQ(orsa.run->state()->position_shares("111"), 0.0);
    orsa.run->set_paused(false);
    orsa.buy(200.0, "0x2");
    EXPECT_DOUBLE_EQ(orsa.run->state()->position_shares("111"), 8.0);
}

}  // namespace

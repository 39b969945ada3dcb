// Trading settings changed while a run goes on (as the trading settings dialog does it) reach
// the run's next decision; a value the run cannot take is said at its start.
#include "worker_fixture.hpp"

namespace echolyte::test {
namespace {

class TradingSettingsTest : public WorkerTest {
  protected:
    void TearDown() override {
        WorkerTest::TearDown();
        for (const char* key : {"MIN_PRICE", "MAX_PRICE", "AUTO_SELL"}) core::unset_env(key);
        core::unset_env(core::AUTO_SELL_CHECK.env);
    }
    [[nodiscard]] bool holds_token() { return record()->position_shares(TOKEN) > 0; }
};

TEST_F(TradingSettingsTest, APriceBandChangedDuringTheRunHoldsForTheNextTrade) {
    core::export_env("MIN_PRICE", "0.6");
    start(false);
    ASSERT_TRUE(ready());
    push_fill(TX1, true, 200.0, 400.0);  // at 0.50
    ASSERT_TRUE(wait_for([&] { return has_line("SKIP (price 0.500 out of range)"); }));
    EXPECT_FALSE(holds_token());

    core::export_env("MIN_PRICE", "0.4");
    push_fill(TX2, true, 200.0, 400.0);
    ASSERT_TRUE(wait_for([&] { return has_line(" BUY Yes 50c"); }));
    EXPECT_TRUE(holds_token());
}

TEST_F(TradingSettingsTest, AutoSellSwitchedOffSellsNothingUntilSwitchedOnAgain) {
    core::export_env("AUTO_SELL", "0");
    core::export_env(core::AUTO_SELL_CHECK.env, "0.05");
    start(false);
    ASSERT_TRUE(ready());
    push_fill(TX1, true, 200.0, 400.0);
    ASSERT_TRUE(wait_for([&] { return holds_token(); }));
    m_clob.set_midpoint(TOKEN, 0.995);  // a profit at 0.99 and above
    // Passes come every 50 ms: a second is twenty of them, none of which sells.
    std::this_thread::sleep_for(std::chrono::seconds(1));
    EXPECT_FALSE(has_line("] AUTO-SELL "));
    EXPECT_TRUE(holds_token());

    core::export_env("AUTO_SELL", "1");
    ASSERT_TRUE(wait_for([&] { return has_line("] AUTO-SELL "); }));
    EXPECT_FALSE(holds_token());
}

TEST_F(TradingSettingsTest, AValueTheRunCannotTakeIsSaidAndTheDefaultHolds) {
    core::export_env("MIN_PRICE", "cheap");
    start(false);
    ASSERT_TRUE(ready());
    bool said = false;
    for (const auto& l : m_rec->lines())
        said |= l.error && l.text.find(
                               "MIN_PRICE=cheap is refused (a price above 0 and below "
                               "1); the default 0.03 is used") != std::string::npos;
    EXPECT_TRUE(said);
    push_fill(TX1, true, 200.0, 400.0);
    ASSERT_TRUE(wait_for([&] { return has_line(" BUY Yes 50c"); }));
}

}  // namespace
}  // namespace echolyte::test

// Trades of the trader found long after they happened (a start whose history read failed, a
// back-fill after an outage) are not bought at today's prices; their exits still are mirrored.
#include "core/clock.hpp"
#include "worker_fixture.hpp"

namespace echolyte::test {
namespace {

constexpr const char* TX_OLD = "0x00000000000000000000000000000000000000000000000000000000000000d1";
constexpr const char* TX_NEW = "0x00000000000000000000000000000000000000000000000000000000000000d2";

class StaleTradesTest : public WorkerTest {
  protected:
    void SetUp() override {
        WorkerTest::SetUp();
        core::export_env("ECHOLYTE_ACTIVITY_POLL_S", "0.2");
        // The services answer after a moment, as they do.
        m_data.set_delay_ms(40);
        m_node.set_rpc_delay_ms(30);
    }
    void TearDown() override {
        WorkerTest::TearDown();
        for (const char* k : {"ECHOLYTE_ACTIVITY_POLL_S", core::MAX_TRADE_AGE_KEY})
            core::unset_env(k);
    }
    // A V2 fill of the trader added to the chain while no subscription hears of it.
    void put_unheard_fill(const std::string& tx, bool buy, double usdc, double shares,
                          int log_index) {
        auto units = [](double x) { return std::to_string(static_cast<long long>(x * 1e6)); };
        const std::string exchange(echolyte::monitor::CURRENT_EXCHANGES[0]);
        auto log = sim::FakeNode::make_log(
            exchange,
            {std::string(echolyte::monitor::ORDER_FILLED_V2_TOPIC), "0x" + std::string(64, 'a'),
             sim::address_topic(TRADER), sim::address_topic(exchange)},
            {sim::abi_word(buy ? "0" : "1"), sim::abi_word(TOKEN),
             sim::abi_word(buy ? units(usdc) : units(shares)),
             sim::abi_word(buy ? units(shares) : units(usdc)), sim::abi_word("0"),
             sim::abi_word("0"), sim::abi_word("0")},
            tx, log_index);
        EXPECT_EQ(m_node.push_log(log), 0) << "the fill went out live";
    }
    // A buy of the trader in the activity feed, `age_s` seconds ago.
    static json activity_buy(const std::string& tx, double age_s, double usdc) {
        return {{"proxy_wallet", TRADER},
                {"type", "TRADE"},
                {"side", "BUY"},
                {"transaction_hash", tx},
                {"token_id", TOKEN},
                {"price", 0.5},
                {"usdc_size", usdc},
                {"size", usdc / 0.5},
                {"timestamp", static_cast<long long>(core::wall_now() - age_s)},
                {"title", "Will it rain tomorrow?"},
                {"outcome", "Yes"}};
    }
};

// The history read fails for the whole start; the first poll that works brings a six-hour-old
// buy and a fresh one: only the fresh one is copied.
TEST_F(StaleTradesTest, AfterAFailedStartOnlyTheFreshBuyOfTheFirstPageIsCopied) {
    m_data.set_activity_reply(503, R"({"error":"upstream unavailable"})");
    start(false);
    ASSERT_TRUE(ready());
    EXPECT_TRUE(
        has_line("Market history could not be read: trades of the trader older than 120 s "
                 "are not copied"));
    m_data.set_activity(
        json::array({activity_buy(TX_NEW, 5, 300), activity_buy(TX_OLD, 21600, 500)}));
    ASSERT_TRUE(wait_for([&] { return has_line(" BUY Yes 50c"); }));
    ASSERT_TRUE(wait_for([&] { return has_line("SKIP (trade too old: "); }));
    EXPECT_TRUE(has_line("s)  Yes 50c  Will it rain tomorrow?  $500.00"));
    EXPECT_TRUE(has_line("] SKIP (trade too old: 21600s)") ||
                has_line("] SKIP (trade too old: 21601s)"));
    EXPECT_FALSE(has_line(" Tarvik Yes 50c  Will it rain tomorrow?  $500.00"));
    EXPECT_EQ(count_lines(" BUY Yes 50c"), 1);
    EXPECT_TRUE(has_line("orig:$300.00"));  // the fresh one, at its own size
}

// A history read that fails once is read again during the warm-up: its rows are history, not
// new trades, whatever their age and whatever the limit. The poller's first poll failed too,
// and its next one comes after the warm-up.
TEST_F(StaleTradesTest, AHistoryReadThatFailsOnceIsReadAgainBeforeThePollIsTrusted) {
    core::export_env(core::MAX_TRADE_AGE_KEY, "0");  // no age limit: only the history guards
    core::export_env("ECHOLYTE_WARMUP_STEP_S", "0.1");
    core::export_env("ECHOLYTE_ACTIVITY_POLL_S", "3");
    m_data.set_activity_reply(503, R"({"error":"upstream unavailable"})");
    start(false);
    ASSERT_TRUE(wait_for([&] { return has_line("trades loaded. Warming up token cache..."); }));
    m_data.set_activity(json::array({activity_buy(TX_OLD, 30, 500)}));
    ASSERT_TRUE(ready());
    EXPECT_FALSE(has_line("Market history could not be read"));
    EXPECT_TRUE(record()->is_seen(TX_OLD));
    // The poller's next poll brings the same row: it is history, not copied.
    const std::size_t asked = m_data.requests_to("/v2/activity").size();
    ASSERT_TRUE(wait_for([&] { return m_data.requests_to("/v2/activity").size() > asked; }));
    QThread::msleep(400);
    EXPECT_FALSE(has_line(" Tarvik "));
    core::export_env("ECHOLYTE_WARMUP_STEP_S", "0.05");
}

// A fill read back from the chain after an outage is as old as its block: ten minutes is too
// old to buy. A sale of a held position, read back just as late, is still mirrored.
TEST_F(StaleTradesTest, ABackFilledChainBuyIsDatedByItsBlockAndSkipped) {
    m_node.set_block_interval_ms(0);  // blocks only when the test makes one
    start(false);
    ASSERT_TRUE(ready());
    m_node.mine_block();
    push_fill(TX1, true, 200.0, 400.0);  // fresh: copied
    ASSERT_TRUE(wait_for([&] { return has_line(" BUY Yes 50c"); }));

    // The connection drops; meanwhile a block ten minutes old holds a buy and a sale.
    m_node.drop_all();
    const std::uint64_t late = m_node.block_number() + 1;
    m_node.set_block_number(late);
    m_node.set_block_time(late, static_cast<std::int64_t>(core::wall_now()) - 600);
    put_unheard_fill(TX2, true, 300.0, 600.0, 1);
    const std::string tx3 = "0x" + std::string(63, '0') + "3";
    put_unheard_fill(tx3, false, 120.0, 200.0, 2);
    ASSERT_TRUE(wait_for([&] { return has_line("SKIP (trade too old: "); }, 15000));
    EXPECT_TRUE(has_line("] SKIP (trade too old: 60"));  // 600 s, give or take the read
    EXPECT_TRUE(has_line("s)  Yes 50c  Will it rain tomorrow?  $300.00"));
    ASSERT_TRUE(wait_for([&] { return has_line(" SELL Yes 60c"); }));
    EXPECT_EQ(count_lines(" BUY Yes 50c"), 1);
    EXPECT_TRUE(record()->snapshot().our_positions.empty());
}

}  // namespace
}  // namespace echolyte::test

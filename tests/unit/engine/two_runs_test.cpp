// Two runs in one process, side by side: each follows its own trader on the same simulated
// market and books into its own record with its own copy parameters.
#include "worker_fixture.hpp"

namespace {

using namespace echolyte::test;

const std::string OTHER_TRADER = "0x2222222222222222222222222222222222222222";

TEST_F(WorkerTest, TwoRunsCopyTheirOwnTradersIntoTheirOwnRecords) {
    // The first run copies TRADER at 5 %, the second OTHER_TRADER at 10 % and a higher minimum.
    start(false, 0.05);
    auto second_data = std::make_shared<core::RunData>(
        core::copy_params(), core::RunTarget{OTHER_TRADER, "test-node-key-123"});
    second_data->set_bet_ratio(0.10);
    second_data->set_min_orig_bet(120.0);
    engine::BotWorker second(false, second_data);
    echolyte::test::Recorder second_rec(*second.emitter());
    second.start();
    ASSERT_TRUE(ready());
    ASSERT_TRUE(second_rec.wait_for([&] {
        for (const auto& l : second_rec.lines())
            if (l.text == "✓ Ready — watching for new trades") return true;
        return false;
    }));
    ASSERT_TRUE(m_node.wait_for_subscriptions(6, 10));  // three log filters per run
    auto second_has = [&](const std::string& part) {
        for (const auto& l : second_rec.lines())
            if (l.text.find(part) != std::string::npos) return true;
        return false;
    };

    // A fill of the first trader: the first run copies $10 (20 shares), the second nothing.
    push_fill(TX1, true, 200.0, 400.0);
    ASSERT_TRUE(wait_for([&] { return has_line(" BUY Yes 50c  Will it rain tomorrow?  $10.00"); }));
    // A fill of the second trader below the first run's minimum: only the second run copies
    // it, at its own ratio ($11, 22 shares) and its own minimum ($100 < $110 < $120 is not).
    push_fill(TX2, true, 110.0, 220.0, 0, OTHER_TRADER);
    ASSERT_TRUE(second_rec.wait_for([&] { return second_has("SKIP ($110 < $120)"); }));
    const std::string tx3 = "0x" + std::string(63, '0') + "3";
    push_fill(tx3, true, 130.0, 260.0, 0, OTHER_TRADER);
    ASSERT_TRUE(second_rec.wait_for(
        [&] { return second_has(" BUY Yes 50c  Will it rain tomorrow?  $13.00"); }));
    QThread::msleep(300);  // anything misrouted would have arrived by now

    EXPECT_EQ(count_lines(" BUY Yes"), 1);
    EXPECT_FALSE(has_line("SKIP ($110"));
    EXPECT_DOUBLE_EQ(record()->position_shares(TOKEN), 20.0);
    EXPECT_EQ(record()->snapshot().total_copies, 1);
    EXPECT_TRUE(record()->is_seen(TX1));
    EXPECT_FALSE(record()->is_seen(tx3));

    const auto other = second_data->state();
    ASSERT_NE(other, record());
    EXPECT_DOUBLE_EQ(other->position_shares(TOKEN), 26.0);
    EXPECT_EQ(other->snapshot().total_copies, 1);
    EXPECT_TRUE(other->is_seen(tx3));
    EXPECT_FALSE(other->is_seen(TX1));
    int second_buys = 0;
    for (const auto& l : second_rec.lines())
        second_buys += l.text.find(" BUY Yes") != std::string::npos;
    EXPECT_EQ(second_buys, 1);

    // Stopping one run leaves the other copying.
    second.stop();
    ASSERT_TRUE(second.wait(5000));
    const std::string tx4 = "0x" + std::string(63, '0') + "4";
    push_fill(tx4, true, 300.0, 600.0);
    ASSERT_TRUE(wait_for([&] { return count_lines(" BUY Yes") == 2; }));
    EXPECT_DOUBLE_EQ(record()->position_shares(TOKEN), 50.0);
    EXPECT_DOUBLE_EQ(other->position_shares(TOKEN), 26.0);
}

}  // namespace

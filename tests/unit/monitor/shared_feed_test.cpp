// One feed for every trader of an account: one chain subscription listing every trader's maker
// topic, each fill queued on the run of its maker, a trader added while running subscribed
// without losing its first fill, and the activity poll taking the traders in turn within its
// request rate. Against the fake node and data API on loopback.
#include <chrono>
#include <set>
#include <vector>

#include "chain_fixture.hpp"
#include "core/account.hpp"
#include "core/config.hpp"
#include "core/env.hpp"
#include "core/params.hpp"
#include "monitor/activity.hpp"
#include "monitor/monitor_threads.hpp"

namespace echolyte::monitor {
namespace {

using nlohmann::json;
using test::wait_until;

const std::string ORSA = "0x2222222222222222222222222222222222222222";
const std::string BELEN = "0x3333333333333333333333333333333333333333";
const std::string KAI = "0x4444444444444444444444444444444444444444";

class SharedFeedTest : public ChainTest {
  protected:
    void SetUp() override {
        ChainTest::SetUp();
        m_node.set_block_interval_ms(100);
        m_account->begin_session();
        // The fixture's run (TRADER) becomes the first trader run of the shared session.
        m_run = trader_run(TRADER);
        m_orsa = trader_run(ORSA);
        m_belen = trader_run(BELEN);
    }
    void TearDown() override {
        m_account->session()->stop();
        ChainTest::TearDown();
        wait_until([] { return core::live_threads() == 0; }, 5);
        core::unset_env(core::ACTIVITY_POLL.env);
    }
    /// A trader run of the session, registered in it.
    core::RunRef trader_run(const std::string& wallet) {
        auto run =
            std::make_shared<core::RunData>(core::copy_params(), core::RunTarget{wallet, "testkey"},
                                            core::make_run_flag(), nullptr, m_account);
        m_account->session()->add(run);
        return run;
    }
    /// A V2 fill of `maker` (a vector log with the maker's topic).
    json fill_of(const std::string& maker, const std::string& tx, int index = 0) {
        json log = vector_log(0);
        log["topics"][2] = sim::address_topic(maker);
        log["transactionHash"] = tx;
        log["logIndex"] = "0x" + std::to_string(index);
        return log;
    }
    static std::vector<std::string> txs(const core::RunRef& run) {
        std::vector<std::string> out;
        for (const auto& ev : run->events().take_all()) out.push_back(ev.tx_hash());
        return out;
    }
    static std::string tx(char c) { return "0x" + std::string(64, c); }

    std::shared_ptr<core::Account> m_account = std::make_shared<core::Account>();
    core::RunRef m_orsa;
    core::RunRef m_belen;
};

TEST_F(SharedFeedTest, OneSubscriptionListsEveryTraderAndEachFillReachesItsMakersRun) {
    start();
    ASSERT_TRUE(m_node.wait_for_subscriptions(4, 5));
    // The maker position of each log filter is one OR list of the three traders.
    const std::string makers = "null, [\"" + core::make_maker_topic(TRADER) + "\", \"" +
                               core::make_maker_topic(ORSA) + "\", \"" +
                               core::make_maker_topic(BELEN) + "\"]]";
    int subscribes = 0;
    for (const auto& text : m_node.received()) {
        if (text.find("\"logs\"") == std::string::npos) continue;
        ++subscribes;
        EXPECT_NE(text.find(makers), std::string::npos) << text;
    }
    EXPECT_EQ(subscribes, 3);
    EXPECT_EQ(m_node.total_connections(), 1);

    EXPECT_EQ(m_node.push_log(fill_of(TRADER, tx('1'))), 1);
    EXPECT_EQ(m_node.push_log(fill_of(ORSA, tx('2'))), 1);
    EXPECT_EQ(m_node.push_log(fill_of(BELEN, tx('3'))), 1);
    // Two followed traders meet in one match: a log for each, each its maker's.
    m_node.push_logs({fill_of(TRADER, tx('4'), 1), fill_of(BELEN, tx('4'), 2)});
    ASSERT_TRUE(wait_until([&] { return m_belen->events().size() >= 2; }, 5));
    ASSERT_TRUE(wait_until([&] { return m_run->events().size() >= 2; }, 5));
    EXPECT_EQ(txs(m_run), (std::vector<std::string>{tx('1'), tx('4')}));
    EXPECT_EQ(txs(m_orsa), (std::vector<std::string>{tx('2')}));
    EXPECT_EQ(txs(m_belen), (std::vector<std::string>{tx('3'), tx('4')}));
    // A fill of a trader nobody follows reaches nobody.
    m_node.push_log(fill_of(KAI, tx('5')));
    test::wait_until([] { return false; }, 0.2);
    EXPECT_TRUE(m_run->events().size() == 0 && m_orsa->events().size() == 0 &&
                m_belen->events().size() == 0);
}

TEST_F(SharedFeedTest, ATraderAddedWhileRunningIsSubscribedAndItsFirstFillIsNotLost) {
    start();
    ASSERT_TRUE(m_node.wait_for_subscriptions(4, 5));
    ASSERT_TRUE(wait_log("BC: connected"));
    ASSERT_TRUE(wait_until([&] { return m_node.block_number() > 2; }, 5));
    test::wait_until([] { return false; }, 0.3);  // a head or two seen on this connection
    // Kai joins; its first fill comes at once, before the subscription can name it.
    auto kai = trader_run(KAI);
    m_node.push_log(fill_of(KAI, tx('6')));
    ASSERT_TRUE(wait_until([&] { return kai->events().size() >= 1; }, 5));
    EXPECT_EQ(txs(kai), (std::vector<std::string>{tx('6')}));
    EXPECT_TRUE(wait_log("BC: the followed traders changed - subscribing again"));
    EXPECT_TRUE(lines_with("BC closed").empty());
    // The new subscription names Kai: its next fill comes live, once.
    ASSERT_TRUE(m_node.wait_for_subscriptions(4, 5));
    EXPECT_EQ(m_node.total_connections(), 2);
    ASSERT_TRUE(wait_until([&] { return m_node.push_log(fill_of(KAI, tx('7'))) == 1; }, 5));
    ASSERT_TRUE(wait_until([&] { return kai->events().size() >= 1; }, 5));
    EXPECT_EQ(txs(kai), (std::vector<std::string>{tx('7')}));
    EXPECT_TRUE(m_run->events().size() == 0 && m_orsa->events().size() == 0);
}

TEST_F(SharedFeedTest, OneSetOfMonitorThreadsServesTheWholeSession) {
    ASSERT_TRUE(wait_until([] { return core::live_threads() == 0; }, 5));
    EXPECT_TRUE(start_blockchain_monitor(m_run));
    EXPECT_FALSE(start_blockchain_monitor(m_orsa));
    EXPECT_FALSE(start_blockchain_monitor(m_belen));
    EXPECT_EQ(core::live_threads(), 6);
    EXPECT_TRUE(m_node.wait_for_subscriptions(4, 5));
    // The first trader's run leaving does not end the account's feed; the session's end does.
    m_run->stop();
    test::wait_until([] { return false; }, 0.3);
    EXPECT_EQ(core::live_threads(), 6);
    m_account->session()->stop();
    EXPECT_TRUE(wait_until([] { return core::live_threads() == 0; }, 5));
}

TEST_F(SharedFeedTest, TwentyTradersArePolledInTurnWithinTheRequestRate) {
    // A poll cadence far faster than the rate allows: the rate is what holds.
    core::export_env(core::ACTIVITY_POLL.env, "0.05");
    std::vector<core::RunRef> runs{m_run, m_orsa, m_belen};
    for (int i = 3; i < 20; ++i) {
        const std::string tail = std::to_string(i);
        runs.push_back(trader_run("0x" + std::string(40 - tail.size(), '5') + tail));
    }
    ASSERT_EQ(m_account->session()->runs().size(), 20u);
    core::start_loop_thread("test-poll", [run = m_run] { api_fallback_thread(run); });
    ASSERT_TRUE(wait_until([&] { return !m_api.requests_to("/v2/activity").empty(); }, 5));
    const auto t0 = std::chrono::steady_clock::now();
    const std::size_t n0 = m_api.requests_to("/v2/activity").size();
    ASSERT_TRUE(wait_until([&] { return m_api.requests_to("/v2/activity").size() >= n0 + 20; }, 8));
    const std::size_t n1 = m_api.requests_to("/v2/activity").size();
    const double window =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    EXPECT_LE(static_cast<double>(n1 - n0), ACTIVITY_MAX_RATE * window + 1.0)
        << (n1 - n0) << " requests in " << window << " s";
    // Every trader was asked for, each for its own rows.
    std::set<std::string> users;
    for (const auto& r : m_api.requests_to("/v2/activity"))
        if (auto u = r.params.find("user"); u != r.params.end()) users.insert(u->second);
    EXPECT_EQ(users.size(), 20u);
}

}  // namespace
}  // namespace echolyte::monitor

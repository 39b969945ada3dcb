// The account positions poller and the latency probe.
#include <gtest/gtest.h>

#include <algorithm>
#include <thread>

#include <httplib.h>

#include "core/config.hpp"
#include "core/env.hpp"
#include "core/params.hpp"
#include "core/registries.hpp"
#include "core/run_data.hpp"
#include "core/state.hpp"
#include "monitor/pollers.hpp"
#include "sim/fake_data_api.hpp"
#include "sim/fake_node.hpp"
#include "sim/http_fake.hpp"
#include "test_support.hpp"

namespace echolyte::monitor {
namespace {

using nlohmann::json;

// Runs the positions cycle against a fake data API. The service address and the wallet both reach
// the poller through environment variables, so a test changes its input by exporting a new value
// and running another cycle.
class PositionsTest : public test::MonitorTest {
  protected:
    void SetUp() override {
        MonitorTest::SetUp();
        // A fatal failure here makes gtest skip the test body, so no test goes on without its
        // server; TearDown still runs.
        ASSERT_TRUE(m_api.start());
        core::export_env("ECHOLYTE_DATA_API", m_api.base_url());
        // Mixed case, with a double quote in front and a single and a double quote behind: the
        // first test expects the request to carry the bare address in lower case.
        core::export_env("WALLET_ADDRESS", "\"0xAbCdEf0000000000000000000000000000000001'\"");
    }
    void TearDown() override {
        // The environment belongs to the whole process, so values left here would reach the tests
        // that run later.
        core::unset_env("ECHOLYTE_DATA_API");
        core::unset_env("WALLET_ADDRESS");
        MonitorTest::TearDown();
    }
    // The lambda returns the vector by value, so a test indexes its own copy and not the account's
    // live list.
    std::vector<core::AccountPosition> positions() {
        return m_run->account()->with([](const core::AccountData& d) { return d.api_positions; });
    }
    sim::FakeDataApi m_api;
};

TEST_F(PositionsTest, ReadsTheRealRowsHoldingsCostsMarksAndStates) {
    // The token cache outlives each test, so the rows whose cache entries are checked need ids
    // that no earlier test has named.
    const std::string a = test::fresh_token(), b = test::fresh_token(), c = test::fresh_token(),
                      d = test::fresh_token();
    // Both the title and the outcome differ from those in the row for b, so the check at the end
    // shows which source wins.
    core::token_cache().put(b, {"Known", "No"});
    const std::string me = "0xabcdef0000000000000000000000000000000001";
    m_api.set_positions(json::array({
        // No cost given: shares times the average price.
        {{"proxy_wallet", me},
         {"token_id", a},
         {"current_size", 10},
         {"entry_cost_usdc", 0},
         {"avg_price", 0.5},
         {"current_price", "0.62"},
         {"title", "A"},
         {"outcome", "Yes"}},
        // The cost with fees wins; amounts as decimal text; total_size is never the holding.
        {{"proxy_wallet", me},
         {"token_id", b},
         {"current_size", "3"},
         {"total_size", "40"},
         {"entry_cost_usdc", "12.25"},
         {"entry_fees_usdc", "0.25"},
         {"avg_price", 0.9},
         {"current_price", 0.95},
         {"title", "B"},
         {"outcome", "Yes"}},
        {{"token_id", "dust"}, {"current_size", 0.4}, {"entry_cost_usdc", 1}},
        // A resolved market: its shares wait to be redeemed at the final price.
        {{"token_id", c},
         {"current_size", 2},
         {"entry_cost_usdc", 0.7},
         {"current_price", 1},
         {"redeemable", true},
         {"outcome", "Yes"}},
        {{"token_id", d}, {"current_size", 5}, {"status", "CLOSED"}},
        {{"proxy_wallet", "0x9999999999999999999999999999999999999999"},
         {"token_id", "other"},
         {"current_size", 5}},
    }));
    ASSERT_TRUE(fetch_positions_cycle(*m_run->account()));
    auto req = m_api.requests_to("/v2/positions").back();
    EXPECT_EQ(req.params.find("user")->second, me);  // quotes gone, lower case
    EXPECT_EQ(req.params.count("sizeThreshold"), 0u);
    EXPECT_EQ(req.params.count("status"), 0u);  // OPEN, which lists REDEEMABLE rows too

    auto p = positions();
    // Six rows go in and a, b and c come out. The row with another proxy_wallet is missing too,
    // while the row for c, which has no proxy_wallet at all, is kept.
    ASSERT_EQ(p.size(), 3u);  // 0.4 shares are not taken; a CLOSED row is not listed
    EXPECT_EQ(p[0].asset, a);
    EXPECT_DOUBLE_EQ(p[0].cost, 5.0);  // 10 x 0.5
    EXPECT_DOUBLE_EQ(p[0].price, 0.62);
    EXPECT_FALSE(p[0].redeemable);
    EXPECT_DOUBLE_EQ(p[1].size, 3.0);
    // 12.25 plus the fees of 0.25. Shares times the average price would give 3 x 0.9 = 2.7, so the
    // two ways of getting a cost cannot be confused.
    EXPECT_DOUBLE_EQ(p[1].cost, 12.5);
    EXPECT_DOUBLE_EQ(p[1].price, 0.95);
    EXPECT_EQ(p[2].asset, c);
    EXPECT_EQ(p[2].title, "");
    EXPECT_TRUE(p[2].redeemable);
    EXPECT_DOUBLE_EQ(p[2].price, 1.0);

    EXPECT_EQ(core::token_cache().get(a)->title, "A");
    EXPECT_EQ(core::token_cache().get(b)->title, "Known");  // known names stay
    EXPECT_FALSE(core::token_cache().get(c));               // no title: cache unchanged
}

// A cycle that succeeds replaces the whole list, even with nothing, while one that fails returns
// false and leaves the list as it was.
TEST_F(PositionsTest, EveryPageIsReadAndAFailureKeepsThePreviousList) {
    json rows = json::array();
    for (int i = 0; i < 150; ++i)
        rows.push_back({{"token_id", std::to_string(i)}, {"current_size", 1}});
    m_api.set_positions(rows);
    ASSERT_TRUE(fetch_positions_cycle(*m_run->account()));
    EXPECT_EQ(positions().size(), 150u);
    // The exact count also shows that paging ends by itself: no third request follows the second.
    EXPECT_EQ(m_api.requests_to("/v2/positions").size(), 2u);

    // Three kinds of failure follow: an HTTP error status, a body that is not JSON, and valid JSON
    // that is a bare array instead of an object with data and pagination.
    m_api.set_positions_reply(500, R"({"error":"internal"})");
    EXPECT_FALSE(fetch_positions_cycle(*m_run->account()));
    m_api.set_positions_reply(200, "not json");
    EXPECT_FALSE(fetch_positions_cycle(*m_run->account()));
    m_api.set_positions_reply(200, R"([{"asset":"1","size":1}])");  // the retired shape
    EXPECT_FALSE(fetch_positions_cycle(*m_run->account()));
    // The v1 row in snake_case inside the v2 envelope: no holding is read from it.
    m_api.set_positions_reply(
        200, R"({"data":[{"token_id":"1","size":1,"cur_price":0.5}],"pagination":null})");
    // This counts as a success because the envelope is right. The row has size but no
    // current_size, so it adds nothing and the list becomes empty.
    ASSERT_TRUE(fetch_positions_cycle(*m_run->account()));
    EXPECT_TRUE(positions().empty());
    // Fills the list again, so that the failing cycle after it has 150 rows to keep.
    m_api.set_positions(rows);
    ASSERT_TRUE(fetch_positions_cycle(*m_run->account()));
    // Only a pair of quotes: once they are stripped no address is left to ask for, and the cycle
    // fails.
    core::export_env("WALLET_ADDRESS", "''");
    EXPECT_FALSE(fetch_positions_cycle(*m_run->account()));
    EXPECT_EQ(positions().size(), 150u);  // kept through every failure

    core::export_env("WALLET_ADDRESS", "0xabc");
    m_api.set_positions(json::array());
    ASSERT_TRUE(fetch_positions_cycle(*m_run->account()));
    EXPECT_TRUE(positions().empty());  // an empty list empties it
}

// The result is empty only when no answer comes in time. An error status is still an answer, and
// its round trip is measured.
TEST(LatencyProbe, AnyAnswerIsTimedAFailureIsNot) {
    sim::FakeNode node;
    ASSERT_TRUE(node.start());
    auto ms = ping_node(node.http_base() + "key123");
    ASSERT_TRUE(ms);
    EXPECT_GT(*ms, 0.0);
    auto reqs = node.rpc_requests();
    ASSERT_EQ(reqs.size(), 1u);
    EXPECT_EQ(reqs[0].method, "POST");
    // The key is appended directly to the base address, which therefore has to end in a slash.
    EXPECT_EQ(reqs[0].path, "/v2/key123");
    // Compared as exact text, so the order of the fields and the lack of spaces count as well.
    EXPECT_EQ(reqs[0].body, R"({"jsonrpc":"2.0","method":"eth_blockNumber","params":[],"id":1})");
    EXPECT_EQ(reqs[0].headers.find("Content-Type")->second, "application/json");

    node.set_rpc_status(401);
    EXPECT_TRUE(ping_node(node.http_base() + "bad"));
    // Back to a good status, so the delay alone can explain the empty result: the answer takes 800
    // ms and the probe waits 0.2 s.
    node.set_rpc_status(200);
    node.set_rpc_delay_ms(800);
    EXPECT_FALSE(ping_node(node.http_base() + "slow", 0.2));
}

TEST(LatencyProbe, ThreadStoresTheLatencyAndSkipsAnEmptyKey) {
    sim::FakeNode node;
    ASSERT_TRUE(node.start());
    core::export_env("ECHOLYTE_NODE_HTTP", node.http_base());
    core::export_env(core::PING_INTERVAL.env, "0.05");

    const auto idle = std::make_shared<core::RunData>(core::copy_params(), core::RunTarget{});
    // Called on the test's own thread, so the test can go on only because the function returns.
    http_ping_thread(idle);  // returns at once without a key
    EXPECT_TRUE(node.rpc_requests().empty());

    const auto run = std::make_shared<core::RunData>(core::copy_params(), core::RunTarget{"", "k"});
    // The lambda holds its own reference to the run, which keeps the run alive even if the loop
    // outlasts the test body.
    core::start_loop_thread("test-ping", [run] { http_ping_thread(run); });
    EXPECT_TRUE(test::wait_until(
        [&] {
            return run->account()->with(
                [](const core::AccountData& d) { return d.last_ping_ms > 0; });
        },
        5));
    // A second request shows that the loop repeats and does not stop after its first stored
    // latency.
    EXPECT_TRUE(test::wait_until([&] { return node.rpc_requests().size() >= 2; }, 5));
    run->flag()->store(false);
    EXPECT_EQ(node.rpc_requests().front().path, "/v2/k");
    core::unset_env("ECHOLYTE_NODE_HTTP");
    core::unset_env(core::PING_INTERVAL.env);
    // A predicate that never holds turns wait_until into a plain pause, here time for the loop to
    // see the cleared flag before the fake node is destroyed.
    test::wait_until([] { return false; }, 0.1);
}

TEST(LatencyProbe, ANodeThatStopsAnsweringIsSaidOnceAndSoIsItsReturn) {
    // A free port: nobody listens there (every connection is refused) until the server does.
    int port = 0;
    {
        sim::HttpFake taken;
        ASSERT_TRUE(taken.start());
        port = taken.port();
    }
    httplib::Server server;
    server.set_keep_alive_max_count(1);  // no connection held open past the answer
    server.Post("/v2/k", [](const httplib::Request&, httplib::Response& res) {
        res.set_content(R"({"jsonrpc":"2.0","id":1,"result":"0x10"})", "application/json");
    });
    core::export_env("ECHOLYTE_NODE_HTTP", "http://127.0.0.1:" + std::to_string(port) + "/v2/");
    core::export_env(core::PING_INTERVAL.env, "0.05");
    const auto run = std::make_shared<core::RunData>(core::copy_params(), core::RunTarget{"", "k"});
    std::vector<core::LogEntry> lines;
    // Moves new log lines into lines and then counts over everything gathered so far. The totals
    // therefore grow through the test, and a line taken by one call is still seen by the next.
    auto count = [&](const std::string& part) {
        for (auto& l : run->log_queue().take_all()) lines.push_back(std::move(l));
        return std::count_if(lines.begin(), lines.end(), [&](const core::LogEntry& l) {
            return l.text.find(part) != std::string::npos;
        });
    };
    core::start_loop_thread("test-ping", [run] { http_ping_thread(run); });
    EXPECT_TRUE(test::wait_until([&] { return count("Node HTTP: ") > 0; }, 5));
    test::wait_until([] { return false; }, 0.3);  // several failed probes more
    // Fatal on a mismatch, because the next checks read lines.front(), which needs a line to
    // exist.
    ASSERT_EQ(count("Node HTTP: "), 1);
    EXPECT_TRUE(lines.front().error);
    EXPECT_EQ(lines.front().text.find("/v2/k"), std::string::npos);  // the key stays out

    // listen blocks until the server is stopped, so it needs a thread of its own.
    std::thread serving([&] { server.listen("127.0.0.1", port); });
    EXPECT_TRUE(test::wait_until([&] { return count("Node HTTP: answering again") == 1; }, 5));
    EXPECT_FALSE(lines.back().error);
    EXPECT_TRUE(run->account()->with([](const core::AccountData& d) { return d.last_ping_ms > 0; }));
    // The order matters: the loop is told to end and given time before the server stops, so that
    // no late probe is refused and logs another line. Stopping the server makes listen return,
    // which lets join finish.
    run->flag()->store(false);
    test::wait_until([] { return false; }, 0.1);
    server.stop();
    serving.join();
    // The whole run leaves two lines, one for the loss and one for the return.
    EXPECT_EQ(count("Node HTTP: "), 2);
    core::unset_env("ECHOLYTE_NODE_HTTP");
    core::unset_env(core::PING_INTERVAL.env);
}

}  // namespace
}  // namespace echolyte::monitor

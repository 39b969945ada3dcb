// The account positions poller and the latency probe.
#include <gtest/gtest.h>

#include "core/config.hpp"
#include "core/env.hpp"
#include "core/params.hpp"
#include "core/registries.hpp"
#include "core/state.hpp"
#include "monitor/pollers.hpp"
#include "sim/fake_data_api.hpp"
#include "sim/fake_node.hpp"
#include "test_support.hpp"

namespace echolyte::monitor {
namespace {

using nlohmann::json;

class PositionsTest : public test::MonitorTest {
  protected:
    void SetUp() override {
        MonitorTest::SetUp();
        ASSERT_TRUE(m_api.start());
        core::export_env("ECHOLYTE_DATA_API", m_api.base_url());
        core::export_env("WALLET_ADDRESS", "\"0xAbCdEf0000000000000000000000000000000001'\"");
    }
    void TearDown() override {
        core::unset_env("ECHOLYTE_DATA_API");
        core::unset_env("WALLET_ADDRESS");
        MonitorTest::TearDown();
    }
    std::vector<core::AccountPosition> positions() {
        return core::state()->with([](const core::StateData& d) { return d.api_positions; });
    }
    sim::FakeDataApi m_api;
};

TEST_F(PositionsTest, ReadsPositionsByTheFallbackRules) {
    const std::string a = test::fresh_token(), b = test::fresh_token(), c = test::fresh_token();
    core::token_cache().put(b, {"Known", "No"});
    const std::string me = "0xabcdef0000000000000000000000000000000001";
    m_api.set_positions(json::array({
        {{"proxy_wallet", me},
         {"token_id", a},
         {"size", 10},
         {"initial_value", 0},
         {"avg_price", 0.5},
         {"title", "A"},
         {"outcome", "Yes"}},
        {{"proxy_wallet", me},
         {"token_id", b},
         {"size", "3"},
         {"initial_value", 12.5},
         {"avg_price", 0.9},
         {"title", "B"},
         {"outcome", "Yes"}},
        {{"token_id", "dust"}, {"size", 0.4}, {"initial_value", 1}},
        {{"token_id", ""}, {"condition_id", "0xcond"}, {"shares", 2}, {"price", 0.25}},
        {{"tokenId", c}, {"size", 1}, {"cost", 0.7}, {"outcome", "Yes"}},
        {{"proxy_wallet", "0x9999999999999999999999999999999999999999"},
         {"token_id", "other"},
         {"size", 5}},
    }));
    ASSERT_TRUE(fetch_positions_cycle());
    auto req = m_api.requests_to("/v2/positions").back();
    EXPECT_EQ(req.params.find("user")->second, me);  // quotes gone, lower case
    EXPECT_EQ(req.params.count("sizeThreshold"), 0u);

    auto p = positions();
    ASSERT_EQ(p.size(), 4u);  // 0.4 shares are not taken
    EXPECT_EQ(p[0].asset, a);
    EXPECT_DOUBLE_EQ(p[0].cost, 5.0);  // 10 x 0.5
    EXPECT_DOUBLE_EQ(p[1].cost, 12.5);
    EXPECT_DOUBLE_EQ(p[1].size, 3.0);
    EXPECT_EQ(p[2].asset, "0xcond");
    EXPECT_DOUBLE_EQ(p[2].size, 2.0);
    EXPECT_DOUBLE_EQ(p[2].cost, 0.5);
    EXPECT_EQ(p[3].asset, c);
    EXPECT_EQ(p[3].title, "");
    EXPECT_DOUBLE_EQ(p[3].cost, 0.7);

    EXPECT_EQ(core::token_cache().get(a)->title, "A");
    EXPECT_EQ(core::token_cache().get(b)->title, "Known");  // known names stay
    EXPECT_FALSE(core::token_cache().get(c));               // no title: cache unchanged
}

TEST_F(PositionsTest, EveryPageIsReadAndAFailureKeepsThePreviousList) {
    json rows = json::array();
    for (int i = 0; i < 150; ++i) rows.push_back({{"token_id", std::to_string(i)}, {"size", 1}});
    m_api.set_positions(rows);
    ASSERT_TRUE(fetch_positions_cycle());
    EXPECT_EQ(positions().size(), 150u);
    EXPECT_EQ(m_api.requests_to("/v2/positions").size(), 2u);

    m_api.set_positions_reply(500, R"({"error":"internal"})");
    EXPECT_FALSE(fetch_positions_cycle());
    m_api.set_positions_reply(200, "not json");
    EXPECT_FALSE(fetch_positions_cycle());
    m_api.set_positions_reply(200, R"([{"asset":"1","size":1}])");  // the retired shape
    EXPECT_FALSE(fetch_positions_cycle());
    core::export_env("WALLET_ADDRESS", "''");
    EXPECT_FALSE(fetch_positions_cycle());
    EXPECT_EQ(positions().size(), 150u);  // kept through every failure

    core::export_env("WALLET_ADDRESS", "0xabc");
    m_api.set_positions(json::array());
    ASSERT_TRUE(fetch_positions_cycle());
    EXPECT_TRUE(positions().empty());  // an empty list empties it
}

TEST(LatencyProbe, AnyAnswerIsTimedAFailureIsNot) {
    sim::FakeNode node;
    ASSERT_TRUE(node.start());
    auto ms = ping_node(node.http_base() + "key123");
    ASSERT_TRUE(ms);
    EXPECT_GT(*ms, 0.0);
    auto reqs = node.rpc_requests();
    ASSERT_EQ(reqs.size(), 1u);
    EXPECT_EQ(reqs[0].method, "POST");
    EXPECT_EQ(reqs[0].path, "/v2/key123");
    EXPECT_EQ(reqs[0].body, R"({"jsonrpc":"2.0","method":"eth_blockNumber","params":[],"id":1})");
    EXPECT_EQ(reqs[0].headers.find("Content-Type")->second, "application/json");

    node.set_rpc_status(401);
    EXPECT_TRUE(ping_node(node.http_base() + "bad"));
    node.set_rpc_status(200);
    node.set_rpc_delay_ms(800);
    EXPECT_FALSE(ping_node(node.http_base() + "slow", 0.2));
}

TEST(LatencyProbe, ThreadStoresTheLatencyAndSkipsAnEmptyKey) {
    sim::FakeNode node;
    ASSERT_TRUE(node.start());
    core::reset_state();
    core::export_env("ECHOLYTE_NODE_HTTP", node.http_base());
    core::export_env(core::PING_INTERVAL.env, "0.05");

    core::set_alchemy_key("");
    auto idle = core::make_run_flag();
    http_ping_thread(idle);  // returns at once without a key
    EXPECT_TRUE(node.rpc_requests().empty());

    core::set_alchemy_key("k");
    auto run = core::make_run_flag();
    core::start_loop_thread("test-ping", [run] { http_ping_thread(run); });
    EXPECT_TRUE(test::wait_until(
        [] {
            return core::state()->with([](const core::StateData& d) { return d.last_ping_ms > 0; });
        },
        5));
    EXPECT_TRUE(test::wait_until([&] { return node.rpc_requests().size() >= 2; }, 5));
    run->store(false);
    EXPECT_EQ(node.rpc_requests().front().path, "/v2/k");
    core::unset_env("ECHOLYTE_NODE_HTTP");
    core::unset_env(core::PING_INTERVAL.env);
    core::set_alchemy_key("");
    test::wait_until([] { return false; }, 0.1);
}

}  // namespace
}  // namespace echolyte::monitor

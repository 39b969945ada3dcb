// The activity poller and the neg-risk lookup against the fake data API.
#include <gtest/gtest.h>

#include "core/clock.hpp"
#include "core/config.hpp"
#include "core/env.hpp"
#include "core/params.hpp"
#include "core/state.hpp"
#include "monitor/activity.hpp"
#include "sim/fake_data_api.hpp"
#include "test_support.hpp"

namespace echolyte::monitor {
namespace {

using nlohmann::json;

constexpr double NOW = 1'750'000'000.0;

class ActivityTest : public test::MonitorTest {
  protected:
    void SetUp() override {
        MonitorTest::SetUp();
        ASSERT_TRUE(m_api.start());
        core::export_env("ECHOLYTE_DATA_API", m_api.base_url());
    }
    void TearDown() override {
        core::unset_env("ECHOLYTE_DATA_API");
        core::unset_env(core::ACTIVITY_POLL.env);
        MonitorTest::TearDown();
    }
    std::vector<std::string> hashes(const std::vector<core::TradeEvent>& evs) {
        std::vector<std::string> out;
        for (const auto& e : evs) out.push_back(e.tx_hash());
        return out;
    }
    sim::FakeDataApi m_api;
};

TEST_F(ActivityTest, PollerQueuesUnseenItemsByHashElseId) {
    core::state()->mark_seen("0xseen");
    m_api.set_activity(json::array({
        {{"transactionHash", "0xa"}, {"type", "TRADE"}, {"side", "buy"}, {"proxyWallet", "0xp"}},
        {{"transactionHash", ""}, {"id", "act-b"}, {"type", "REDEEM"}},
        {{"type", "TRADE"}},  // neither hash nor id
        {{"transactionHash", "0xseen"}},
        {{"transactionHash", "0xe"}, {"_source", "x"}},
        {{"transactionHash", "0xf"}},  // sixth item: beyond the limit of 5
    }));
    api_fallback_cycle();
    auto evs = test::take_events();
    EXPECT_EQ(hashes(evs), (std::vector<std::string>{"0xa", "act-b", "0xe"}));
    for (const auto& e : evs) EXPECT_EQ(e.str("_source"), "api");
    EXPECT_EQ(evs[0].str("proxyWallet"), "0xp");  // every other key as sent
    EXPECT_EQ(evs[0].str("side"), "buy");
    EXPECT_EQ(evs[1].str("id"), "act-b");

    auto req = m_api.requests_to("/activity").back();
    EXPECT_EQ(req.params.find("user")->second, TRADER);
    EXPECT_EQ(req.params.find("limit")->second, "5");
    EXPECT_EQ(req.params.count("_t"), 1u);
}

TEST_F(ActivityTest, PollerRequeuesUntilSeenAndSkipsFailedPolls) {
    m_api.set_activity(json::array({{{"transactionHash", "0xnoasset"}}}));
    api_fallback_cycle();
    api_fallback_cycle();
    EXPECT_EQ(test::take_events().size(), 2u);  // queued at every poll while unseen
    core::state()->mark_seen("0xnoasset");
    api_fallback_cycle();
    EXPECT_TRUE(test::take_events().empty());

    m_api.set_activity_reply(500, R"([{"transactionHash":"0x1"}])");
    api_fallback_cycle();
    m_api.set_activity_reply(200, R"({"error":"busy"})");
    api_fallback_cycle();
    EXPECT_TRUE(test::take_events().empty());
}

TEST_F(ActivityTest, PollerThreadKeepsPollingAfterAFailureAndEndsWithItsRun) {
    core::export_env(core::ACTIVITY_POLL.env, "0.05");
    m_api.set_activity_reply(500, "[]");
    auto run = core::make_run_flag();
    core::start_thread("test-poll", [run] { api_fallback_thread(run); });
    ASSERT_TRUE(test::wait_until([&] { return m_api.requests_to("/activity").size() >= 2; }, 5));
    m_api.set_activity(json::array({{{"transactionHash", "0xlater"}}}));
    ASSERT_TRUE(test::wait_until([&] { return core::blockchain_queue().size() > 0; }, 5));
    run->store(false);
    test::wait_until([] { return false; }, 0.15);
    const auto polls = m_api.requests_to("/activity").size();
    test::wait_until([] { return false; }, 0.3);
    EXPECT_EQ(m_api.requests_to("/activity").size(), polls);
}

double fixed_now() {
    return NOW;
}

TEST_F(ActivityTest, NegriskLookupAcceptsTheTransactionOrRecentItems) {
    core::set_wall_clock(&fixed_now);
    core::state()->mark_seen("0xseen");
    m_api.set_activity(json::array({
        {{"transactionHash", "0xlooked"},
         {"timestamp", 1},
         {"side", "sell"},
         {"asset", "11"},
         {"title", "T11"},
         {"outcome", "Yes"},
         {"price", "0.4"},
         {"usdcSize", 0},
         {"amount", 7.5}},
        {{"transactionHash", "0xnine"},
         {"timestamp", NOW - 9},
         {"asset", "12"},
         {"type", "REDEEM"}},
        {{"transactionHash", "0xten"}, {"timestamp", NOW - 10}},
        {{"transactionHash", "0xseen"}, {"timestamp", NOW}},
        {{"transactionHash", "0xcreated"}, {"createdAt", std::to_string(NOW - 5)}},
    }));
    fetch_negrisk_trade("0xlooked");
    auto evs = test::take_events();
    ASSERT_EQ(hashes(evs), (std::vector<std::string>{"0xlooked", "0xnine", "0xcreated"}));

    const auto& first = evs[0].json();
    std::vector<std::string> keys;
    for (const auto& [k, v] : first.items()) keys.push_back(k);
    EXPECT_EQ(keys,
              (std::vector<std::string>{"transactionHash", "type", "side", "asset", "price",
                                        "usdcSize", "title", "outcome", "timestamp", "_source"}));
    EXPECT_EQ(first["type"], "TRADE");
    EXPECT_EQ(first["side"], "SELL");
    EXPECT_EQ(first["price"], 0.4);
    EXPECT_EQ(first["usdcSize"], 7.5);  // usdcSize 0: taken from amount
    EXPECT_EQ(first["timestamp"], 1.0);
    EXPECT_EQ(first["_source"], "blockchain");
    EXPECT_EQ(evs[1].json()["type"], "REDEEM");
    EXPECT_EQ(evs[1].json()["side"], "");
    EXPECT_EQ(evs[2].json()["timestamp"], NOW - 5);

    auto cached = core::token_cache().get("11");
    ASSERT_TRUE(cached);
    EXPECT_EQ(cached->title, "T11");
    EXPECT_FALSE(core::token_cache().get("12"));  // no names, nothing cached

    auto req = m_api.requests_to("/activity").back();
    EXPECT_EQ(req.params.find("limit")->second, "5");
    EXPECT_EQ(req.params.count("_t"), 1u);
}

TEST_F(ActivityTest, NegriskLookupTimeRules) {
    core::set_wall_clock(&fixed_now);
    m_api.set_activity(json::array({
        {{"transactionHash", "0xnotime"}},                                      // only by its hash
        {{"transactionHash", "0xiso"}, {"createdAt", "2025-06-15T15:06:37Z"}},  // NOW - 3
        {{"transactionHash", "0xfuture"}, {"timestamp", NOW + 100}},
        {{"transactionHash", "0xdate-text"}, {"createdAt", "yesterday"}},
    }));
    fetch_negrisk_trade("0xother");
    EXPECT_EQ(hashes(test::take_events()), (std::vector<std::string>{"0xiso", "0xfuture"}));
    fetch_negrisk_trade("0xnotime");
    auto evs = test::take_events();
    ASSERT_EQ(hashes(evs), (std::vector<std::string>{"0xnotime", "0xiso", "0xfuture"}));
    EXPECT_EQ(evs[0].json()["timestamp"], 0.0);

    m_api.set_activity_reply(503, "[]");
    fetch_negrisk_trade("0xnotime");
    EXPECT_TRUE(test::take_events().empty());
}

TEST(Iso8601, ParsesTheUsualForms) {
    EXPECT_EQ(parse_iso8601("1970-01-01T00:00:00Z"), 0.0);
    EXPECT_EQ(parse_iso8601("2025-06-15T15:06:40Z"), NOW);
    EXPECT_EQ(parse_iso8601("2025-06-15T17:06:40+02:00"), NOW);
    EXPECT_EQ(parse_iso8601("2025-06-15 15:06:40.5"), NOW + 0.5);
    EXPECT_FALSE(parse_iso8601("2025-06-15"));
    EXPECT_FALSE(parse_iso8601("2025-13-15T15:06:40Z"));
    EXPECT_FALSE(parse_iso8601("2025-06-15T15:06:40Zjunk"));
}

}  // namespace
}  // namespace echolyte::monitor

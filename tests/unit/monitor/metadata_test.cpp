// Market metadata: the markets lookup, normalisation precedence, enrichment and warm-up.
#include <map>
#include <mutex>

#include <gtest/gtest.h>

#include "core/env.hpp"
#include "core/registries.hpp"
#include "monitor/metadata.hpp"
#include "sim/fake_data_api.hpp"
#include "test_support.hpp"

namespace echolyte::monitor {
namespace {

using nlohmann::json;
using nlohmann::ordered_json;

class MetadataTest : public test::MonitorTest {
  protected:
    void SetUp() override {
        MonitorTest::SetUp();
        m_api.http().server().Get(
            "/markets", [this](const httplib::Request& req, httplib::Response& res) {
                std::lock_guard lock(m_mutex);
                ++m_market_requests;
                auto it = m_markets.find(req.get_param_value("clob_token_ids"));
                sim::reply_json(res, it == m_markets.end() ? "[]" : it->second);
            });
        ASSERT_TRUE(m_api.start());
        core::export_env("ECHOLYTE_DATA_API", m_api.base_url());
        core::export_env("ECHOLYTE_CLOB_HOST", m_api.base_url());
    }
    void TearDown() override {
        core::unset_env("ECHOLYTE_DATA_API");
        core::unset_env("ECHOLYTE_CLOB_HOST");
        MonitorTest::TearDown();
    }
    /// Scripts the /markets answer for a token.
    void market_for(const std::string& token, const json& body) {
        std::lock_guard lock(m_mutex);
        m_markets[token] = body.dump();
    }
    json two_outcome_market(const std::string& yes, const std::string& no) {
        return json::array(
            {{{"question", "Will it rain?"},
              {"tokens",
               {{{"token_id", yes}, {"outcome", "Yes"}}, {{"token_id", no}, {"outcome", "No"}}}}}});
    }
    std::size_t market_requests() {
        std::lock_guard lock(m_mutex);
        return m_market_requests;
    }
    core::TradeEvent raw(const std::string& asset, ordered_json extra = ordered_json::object()) {
        ordered_json ev = {{"transactionHash", "0xt"}, {"asset", asset}};
        for (auto& [k, v] : extra.items()) ev[k] = v;
        return core::TradeEvent(ev);
    }

    sim::FakeDataApi m_api;
    std::mutex m_mutex;
    std::map<std::string, std::string> m_markets;
    std::size_t m_market_requests = 0;
};

TEST_F(MetadataTest, CachedNamesWinOverTheEventsOwn) {
    const std::string t = test::fresh_token();
    core::token_cache().put(t, {"Cached title", "Up"});
    auto n = normalize_event(raw(t, {{"title", "Other"}, {"outcome", "Down"}}));
    ASSERT_TRUE(n);
    EXPECT_EQ(n->str("title"), "Cached title");
    EXPECT_EQ(n->str("outcome"), "Up");
    EXPECT_EQ(market_requests(), 0u);
    EXPECT_FALSE(core::enrich_queue().contains(t));
}

TEST_F(MetadataTest, EventNamesFillAnEmptyCacheWithoutALookup) {
    const std::string t = test::fresh_token();
    auto n = normalize_event(raw(t, {{"title", "Own"}, {"outcome", "Yes"}}));
    ASSERT_TRUE(n);
    EXPECT_EQ(n->str("title"), "Own");
    EXPECT_EQ(core::token_cache().get(t)->outcome, "Yes");
    EXPECT_EQ(market_requests(), 0u);
}

TEST_F(MetadataTest, TitleWithoutOutcomeGoesToTheMarketsLookupForTheWholeMarket) {
    const std::string yes = test::fresh_token(), no = test::fresh_token();
    market_for(yes, two_outcome_market(yes, no));
    auto n = normalize_event(raw(yes, {{"title", "Own"}, {"outcome", ""}}));
    ASSERT_TRUE(n);
    EXPECT_EQ(n->str("title"), "Will it rain?");
    EXPECT_EQ(n->str("outcome"), "Yes");
    EXPECT_EQ(core::token_cache().get(no)->outcome, "No");  // both tokens of the market
    EXPECT_EQ(market_requests(), 1u);
    EXPECT_FALSE(core::enrich_queue().contains(yes));
    // A second lookup for either token is answered by the cache.
    EXPECT_EQ(enrich_token_cache(no)->title, "Will it rain?");
    EXPECT_EQ(market_requests(), 1u);
}

TEST_F(MetadataTest, UnknownTokenGetsThePlaceholderAndWaits) {
    const std::string t = test::fresh_token();
    auto n = normalize_event(raw(t));
    ASSERT_TRUE(n);
    EXPECT_EQ(n->str("title"), "Loading...");
    EXPECT_EQ(n->str("outcome"), "?");
    EXPECT_TRUE(core::enrich_queue().contains(t));
    EXPECT_FALSE(core::token_cache().get(t));  // the placeholder is never stored
}

TEST_F(MetadataTest, NormalisedKeysAndDefaults) {
    const std::string t = test::fresh_token();
    core::token_cache().put(t, {"T", "O"});
    auto n = normalize_event(core::TradeEvent(ordered_json{{"id", "x"},
                                                           {"asset", t},
                                                           {"side", "buy"},
                                                           {"price", "0.42"},
                                                           {"usdcSize", 12},
                                                           {"detected_at", 1.5},
                                                           {"processed_at", 2.5}}));
    ASSERT_TRUE(n);
    const auto& j = n->json();
    std::vector<std::string> keys;
    for (const auto& [k, v] : j.items()) keys.push_back(k);
    EXPECT_EQ(keys, (std::vector<std::string>{"transactionHash", "type", "side", "asset", "price",
                                              "usdcSize", "title", "outcome", "timestamp",
                                              "_source", "detected_at", "processed_at"}));
    EXPECT_EQ(j["transactionHash"], "");
    EXPECT_EQ(j["type"], "TRADE");
    EXPECT_EQ(j["side"], "buy");  // case unchanged
    EXPECT_EQ(j["price"], 0.42);
    EXPECT_EQ(j["usdcSize"], 12.0);
    EXPECT_TRUE(j["timestamp"].is_number_integer());
    EXPECT_EQ(j["_source"], "api");
    EXPECT_EQ(j["detected_at"], 1.5);
    EXPECT_EQ(j["processed_at"], 2.5);

    auto kept = normalize_event(raw(t, {{"timestamp", nullptr},
                                        {"_source", "blockchain"},
                                        {"type", "REDEEM"},
                                        {"price", nullptr}}));
    ASSERT_TRUE(kept);
    EXPECT_TRUE(kept->json()["timestamp"].is_null());  // present: kept whatever it holds
    EXPECT_EQ(kept->json()["_source"], "blockchain");
    EXPECT_EQ(kept->json()["type"], "REDEEM");
    EXPECT_EQ(kept->json()["price"], 0.0);
    EXPECT_FALSE(kept->has("detected_at"));
}

TEST_F(MetadataTest, EventsWithoutAssetAreDroppedAndUnreadableAmountsReadAsZero) {
    const std::string t = test::fresh_token();
    core::token_cache().put(t, {"T", "O"});
    EXPECT_FALSE(normalize_event(core::TradeEvent(ordered_json{{"transactionHash", "0x1"}})));
    EXPECT_FALSE(normalize_event(raw("")));
    auto bad_price = normalize_event(raw(t, {{"price", "n/a"}}));
    ASSERT_TRUE(bad_price);
    EXPECT_EQ(bad_price->json()["price"], 0.0);
    auto bad_size = normalize_event(raw(t, {{"usdcSize", ordered_json::array({1})}}));
    ASSERT_TRUE(bad_size);
    EXPECT_EQ(bad_size->json()["usdcSize"], 0.0);
    EXPECT_TRUE(normalize_event(raw(t, {{"price", ""}})));
}

TEST_F(MetadataTest, MarketsLookupTitleRules) {
    const std::string a = test::fresh_token(), b = test::fresh_token(), c = test::fresh_token();
    // The first market that lists the token matches; its title falls back to `title`.
    market_for(a, json::array({{{"question", "Wrong"}, {"tokens", {{{"token_id", "1"}}}}},
                               {{"title", "By title"}, {"tokens", {{{"token_id", a}}}}}}));
    EXPECT_EQ(enrich_token_cache(a)->title, "By title");
    EXPECT_EQ(enrich_token_cache(a)->outcome, "");
    EXPECT_FALSE(core::token_cache().get("1"));

    // Neither question nor title: an empty title, and the token does not stay pending.
    market_for(b, json::array({{{"tokens", {{{"token_id", b}, {"outcome", "Yes"}}}}}}));
    auto n = normalize_event(raw(b));
    ASSERT_TRUE(n);
    EXPECT_EQ(n->str("title"), "");
    EXPECT_FALSE(core::enrich_queue().contains(b));

    EXPECT_FALSE(enrich_token_cache(c));  // no market lists it
    EXPECT_FALSE(enrich_token_cache(""));
}

TEST_F(MetadataTest, EnrichCycleResolvesFromActivityThenMarkets) {
    EXPECT_EQ(core::enrich_queue().size(), 0u);
    enrich_cycle();
    EXPECT_TRUE(m_api.requests_to("/activity").empty());  // nothing pending: no request

    const std::string from_activity = test::fresh_token(), from_market = test::fresh_token(),
                      unknown = test::fresh_token();
    core::token_cache().put(from_activity, {"Loading...", "?"});
    for (const auto& t : {from_activity, from_market, unknown}) core::enrich_queue().add(t);
    m_api.set_activity(
        json::array({{{"asset", from_activity}, {"title", "Newer"}, {"outcome", "Up"}},
                     {{"asset", from_activity}, {"title", "Older"}, {"outcome", "Up"}},
                     {{"asset", unknown}, {"title", "No outcome"}}}));
    market_for(from_market, two_outcome_market(from_market, test::fresh_token()));

    // A failed activity request ends the cycle: nothing resolved, no markets request.
    m_api.set_activity_reply(500, "[]");
    enrich_cycle();
    EXPECT_EQ(core::enrich_queue().size(), 3u);
    EXPECT_EQ(market_requests(), 0u);

    m_api.set_activity(
        json::array({{{"asset", from_activity}, {"title", "Older"}, {"outcome", "Up"}},
                     {{"asset", from_activity}, {"title", "Newer"}, {"outcome", "Up"}},
                     {{"asset", unknown}, {"title", "No outcome"}}}));
    enrich_cycle();
    EXPECT_EQ(core::token_cache().get(from_activity)->title, "Newer");  // later item wins
    EXPECT_EQ(core::token_cache().get(from_market)->title, "Will it rain?");
    EXPECT_EQ(core::enrich_queue().copy(), std::vector<std::string>{unknown});
    auto req = m_api.requests_to("/activity").back();
    EXPECT_EQ(req.params.find("limit")->second, "100");
    EXPECT_EQ(req.params.count("_t"), 0u);
}

TEST_F(MetadataTest, WarmupFillsOnlyMissingOrLoadingEntries) {
    const std::string missing = test::fresh_token(), loading = test::fresh_token(),
                      known = test::fresh_token();
    core::token_cache().put(loading, {"Loading...", "?"});
    core::token_cache().put(known, {"Known", "Yes"});
    core::enrich_queue().add(loading);
    m_api.set_activity(json::array({{{"asset", missing}, {"title", "M"}, {"outcome", "Yes"}},
                                    {{"asset", loading}, {"title", "L"}, {"outcome", "No"}},
                                    {{"asset", known}, {"title", "Changed"}, {"outcome", "No"}}}));
    cache_warmup_cycle();
    EXPECT_EQ(core::token_cache().get(missing)->title, "M");
    EXPECT_EQ(core::token_cache().get(loading)->title, "L");
    EXPECT_EQ(core::token_cache().get(known)->title, "Known");
    EXPECT_EQ(m_api.requests_to("/activity").back().params.find("limit")->second, "200");

    // The warm-up leaves the pending set alone; the next enrichment cycle clears the token
    // from the cache without a markets request.
    EXPECT_TRUE(core::enrich_queue().contains(loading));
    m_api.set_activity(json::array());
    enrich_cycle();
    EXPECT_FALSE(core::enrich_queue().contains(loading));
    EXPECT_EQ(market_requests(), 0u);
}

}  // namespace
}  // namespace echolyte::monitor

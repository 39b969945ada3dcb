// Market metadata: the market lookups (markets API, then the order book), normalisation
// precedence without any request, enrichment and warm-up.
#include <gtest/gtest.h>

#include <optional>

#include "core/clock.hpp"
#include "core/env.hpp"
#include "core/market_info.hpp"
#include "core/registries.hpp"
#include "monitor/markets.hpp"
#include "monitor/metadata.hpp"
#include "sim/fake_clob.hpp"
#include "sim/fake_data_api.hpp"
#include "sim/fake_gamma.hpp"
#include "test_support.hpp"

namespace echolyte::monitor {
namespace {

using nlohmann::json;
using nlohmann::ordered_json;

// Runs event normalisation, token lookups, the enrichment cycle and the warm-up against three
// local fake servers: an activity API, Gamma and the order book. SetUp starts the servers and
// points the endpoint variables at them, and each server's request log then shows which of them a
// call reached, or that it reached none. normalize() marks unresolved tokens in m_run's queue, and
// enrich_cycle works that same queue off. Names and order parameters land in caches reached
// through global accessors, so the tests take fresh tokens to avoid meeting each other's entries.
class MetadataTest : public test::MonitorTest {
  protected:
    void SetUp() override {
        MonitorTest::SetUp();
        // A fatal assertion here makes gtest skip the test body but still call TearDown, so
        // TearDown has to cope with variables that were not exported yet.
        ASSERT_TRUE(m_api.start());
        ASSERT_TRUE(m_gamma.start());
        ASSERT_TRUE(m_clob.start());
        // The addresses are read only once all three servers have started.
        core::export_env("ECHOLYTE_DATA_API", m_api.base_url());
        core::export_env("ECHOLYTE_GAMMA_API", m_gamma.base_url());
        core::export_env("ECHOLYTE_CLOB_HOST", m_clob.base_url());
    }
    void TearDown() override {
        // The variables belong to the whole process; left set, they would point later tests at
        // servers that end with this fixture.
        for (const char* v : {"ECHOLYTE_DATA_API", "ECHOLYTE_GAMMA_API", "ECHOLYTE_CLOB_HOST"})
            core::unset_env(v);
        MonitorTest::TearDown();
    }
    /// A two-outcome market of fresh tokens.
    static sim::FakeMarket market(const std::string& question, bool neg_risk = false,
                                  const std::string& tick = "0.01") {
        // The counter gives each market its own condition id. The first ends in 1001, and 60
        // letters plus four digits make 64 hex digits, a width that holds while the counter stays
        // below 9000.
        static int n = 0;
        const std::string cond = "0x" + std::string(60, 'c') + std::to_string(1000 + ++n);
        // The order matters: tokens[0] is "Yes" and tokens[1] is "No", and the tests pick tokens
        // by these positions. The closing 5.0 is what comes back as min_size.
        return {cond, question, {{test::fresh_token(), "Yes"}, {test::fresh_token(), "No"}},
                tick, neg_risk, 5.0};
    }
    // Counts market lookups only. Activity requests go to m_api and are left out, so a cycle that
    // just asked for activity still counts as zero lookups.
    std::size_t lookups() { return m_gamma.requests().size() + m_clob.requests().size(); }
    /// Normalises an event as the test's run does, its pending tokens in the run's set.
    std::optional<core::TradeEvent> normalize(const core::TradeEvent& ev) {
        return normalize_event(ev, m_run->enrich_queue());
    }
    // Builds a minimal event. Entries of extra are assigned by key, so they replace a base key of
    // the same name or are appended in their own order.
    core::TradeEvent raw(const std::string& asset, ordered_json extra = ordered_json::object()) {
        ordered_json ev = {{"transactionHash", "0xt"}, {"asset", asset}};
        for (auto& [k, v] : extra.items()) ev[k] = v;
        return core::TradeEvent(ev);
    }

    sim::FakeDataApi m_api;
    sim::FakeGamma m_gamma;
    sim::FakeClob m_clob;
};

TEST_F(MetadataTest, CachedNamesWinOverTheEventsOwn) {
    const std::string t = test::fresh_token();
    core::token_cache().put(t, {"Cached title", "Up"});
    auto n = normalize(raw(t, {{"title", "Other"}, {"outcome", "Down"}}));
    ASSERT_TRUE(n);
    EXPECT_EQ(n->str("title"), "Cached title");
    EXPECT_EQ(n->str("outcome"), "Up");
    // A token whose names are cached has nothing left to resolve, so it must not become pending.
    EXPECT_FALSE(m_run->enrich_queue().contains(t));
}

TEST_F(MetadataTest, EventNamesFillAnEmptyCache) {
    const std::string t = test::fresh_token();
    auto n = normalize(raw(t, {{"title", "Own"}, {"outcome", "Yes"}}));
    ASSERT_TRUE(n);
    EXPECT_EQ(n->str("title"), "Own");
    // Normalising also stores the event's own title and outcome, so later events of this token
    // that carry no names can use them.
    EXPECT_EQ(core::token_cache().get(t)->outcome, "Yes");
}

TEST_F(MetadataTest, NormalisationNeverWaitsForTheNetwork) {
    // Gamma knows the market but answers slowly: the event is normalised at once under the
    // placeholder, and the names arrive through the enrichment worker.
    const auto m = market("Will it rain?");
    m_gamma.add_market(m);
    // The delay is longer than the one-second bound below, so a normalisation that waited for
    // Gamma's answer would fail the timing check.
    m_gamma.set_delay_ms(1500);
    const std::string yes = m.tokens[0].first;
    const double start = core::mono_now();
    // A title alone is not enough: with an empty outcome, the event's "Own" is passed over and
    // both fields take the placeholder.
    auto n = normalize(raw(yes, {{"title", "Own"}, {"outcome", ""}}));
    EXPECT_LT(core::mono_now() - start, 1.0);
    ASSERT_TRUE(n);
    EXPECT_EQ(n->str("title"), "Loading...");
    EXPECT_EQ(n->str("outcome"), "?");
    EXPECT_TRUE(m_run->enrich_queue().contains(yes));
    EXPECT_FALSE(core::token_cache().get(yes));  // the placeholder is never stored
    EXPECT_EQ(lookups(), 0u);

    // The cycle does make the request itself, so the delay is lifted first.
    m_gamma.set_delay_ms(0);
    enrich_cycle(*m_run);
    EXPECT_FALSE(m_run->enrich_queue().contains(yes));
    EXPECT_EQ(core::token_cache().get(yes)->title, "Will it rain?");
    EXPECT_EQ(core::token_cache().get(m.tokens[1].first)->outcome, "No");  // the whole market
    // This event brings no names at all, so "Yes" can only come from the cache the cycle has
    // filled.
    EXPECT_EQ(normalize(raw(yes))->str("outcome"), "Yes");
}

TEST_F(MetadataTest, NormalisedKeysKeepTheEmittingExchange) {
    const std::string t = test::fresh_token();
    core::token_cache().put(t, {"T", "O"});
    // Built directly rather than through raw(), which would add a transactionHash; the test needs
    // it missing to see the default.
    auto n = normalize(core::TradeEvent(ordered_json{{"id", "x"},
                                                     {"asset", t},
                                                     {"side", "buy"},
                                                     {"price", "0.42"},
                                                     {"usdcSize", 12},
                                                     {"neg_risk", true},
                                                     {"exchange_version", 3},
                                                     {"logIndex", "0x1"},
                                                     {"detected_at", 1.5},
                                                     {"processed_at", 2.5}}));
    ASSERT_TRUE(n);
    const auto& j = n->json();
    std::vector<std::string> keys;
    for (const auto& [k, v] : j.items()) keys.push_back(k);
    // ordered_json iterates in insertion order, so this pins the order of the keys as well as the
    // set. The input's id and logIndex are not carried over, while transactionHash, type, title,
    // outcome, timestamp and _source are filled in.
    EXPECT_EQ(keys, (std::vector<std::string>{"transactionHash", "type", "side", "asset", "price",
                                              "usdcSize", "title", "outcome", "timestamp",
                                              "_source", "neg_risk", "exchange_version",
                                              "detected_at", "processed_at"}));
    EXPECT_EQ(j["transactionHash"], "");
    EXPECT_EQ(j["type"], "TRADE");
    EXPECT_EQ(j["side"], "buy");  // case unchanged
    // The price came in as the string "0.42" and leaves as a number.
    EXPECT_EQ(j["price"], 0.42);
    EXPECT_EQ(j["usdcSize"], 12.0);
    EXPECT_TRUE(j["timestamp"].is_number_integer());
    EXPECT_EQ(j["_source"], "api");
    EXPECT_EQ(j["neg_risk"], true);
    EXPECT_EQ(j["exchange_version"], 3);

    auto kept = normalize(raw(t, {{"timestamp", nullptr},
                                  {"_source", "blockchain"},
                                  {"type", "REDEEM"},
                                  {"price", nullptr},
                                  {"neg_risk", "yes"}}));  // no flag: not carried
    ASSERT_TRUE(kept);
    EXPECT_TRUE(kept->json()["timestamp"].is_null());  // present: kept whatever it holds
    EXPECT_EQ(kept->json()["_source"], "blockchain");
    EXPECT_EQ(kept->json()["type"], "REDEEM");
    // Unlike a null timestamp, a null price is not kept but becomes zero.
    EXPECT_EQ(kept->json()["price"], 0.0);
    EXPECT_FALSE(kept->has("neg_risk"));
    // Optional keys that the input lacks stay absent instead of getting a default.
    EXPECT_FALSE(kept->has("exchange_version"));
    EXPECT_FALSE(kept->has("detected_at"));
}

TEST_F(MetadataTest, EventsWithoutAssetAreDroppedAndUnreadableAmountsReadAsZero) {
    const std::string t = test::fresh_token();
    core::token_cache().put(t, {"T", "O"});
    // A missing asset and an empty one are treated alike: no event comes back.
    EXPECT_FALSE(normalize(core::TradeEvent(ordered_json{{"transactionHash", "0x1"}})));
    EXPECT_FALSE(normalize(raw("")));
    auto bad_price = normalize(raw(t, {{"price", "n/a"}}));
    ASSERT_TRUE(bad_price);
    EXPECT_EQ(bad_price->json()["price"], 0.0);
    // An array is no amount even when its one element is a number; the event survives with a size
    // of zero.
    auto bad_size = normalize(raw(t, {{"usdcSize", ordered_json::array({1})}}));
    ASSERT_TRUE(bad_size);
    EXPECT_EQ(bad_size->json()["usdcSize"], 0.0);
    EXPECT_TRUE(normalize(raw(t, {{"price", ""}})));
}

TEST_F(MetadataTest, GammaNamesTheMarketAndItsOrderParameters) {
    const auto v1 = market("Will the Fed cut?", true, "0.001");
    auto v2 = market("Will BTC close above $150k?");
    // The two ids differ only in the last of 68 digits. As doubles they would be the same number,
    // and "Up" could not be told from "Down".
    v2.tokens = {{"11579208923731619542357098500868790785326998466564056403945758400791", "Up"},
                 {"11579208923731619542357098500868790785326998466564056403945758400792", "Down"}};
    m_gamma.add_market(v1);
    m_gamma.add_market(v2, true);

    const std::string no = v1.tokens[1].first;
    EXPECT_EQ(enrich_token_cache(no)->outcome, "No");
    auto req = m_gamma.requests().back();
    // The keyset route, closed markets included, filtered by the id's kind.
    EXPECT_EQ(req.path, "/markets/keyset");
    EXPECT_EQ(req.params.find("closed")->second, "any");
    // Which parameter applies follows from the id itself, so the test asks the same function
    // instead of assuming what kind fresh_token() returns.
    const char* filter = exchange_version_of_token(no) == 3 ? "position_ids" : "clob_token_ids";
    EXPECT_EQ(req.params.find(filter)->second, no);
    // The lookup asked for the "No" token, but the order parameters are read through the "Yes"
    // token.
    auto info = core::market_info().get(v1.tokens[0].first);  // every token of the market
    ASSERT_TRUE(info);
    EXPECT_EQ(info->tick_size, "0.001");
    EXPECT_EQ(info->min_size, 5.0);
    EXPECT_EQ(info->neg_risk, true);
    EXPECT_EQ(info->exchange_version, 2);
    EXPECT_EQ(info->condition_id, v1.condition_id);
    EXPECT_EQ(info->source, "gamma");

    EXPECT_EQ(enrich_token_cache(v2.tokens[1].first)->outcome, "Down");
    EXPECT_EQ(core::token_cache().get(v2.tokens[0].first)->title, "Will BTC close above $150k?");
    EXPECT_EQ(core::market_info().get(v2.tokens[1].first)->exchange_version, 3);
    // Gamma answered both lookups, so the order book was never asked.
    EXPECT_TRUE(m_clob.requests().empty());
    // A second lookup for a token of a known market is answered by the cache.
    const auto before = lookups();
    // This token was never looked up itself; its names were stored when the other token of its
    // market was resolved.
    EXPECT_EQ(enrich_token_cache(v1.tokens[0].first)->title, "Will the Fed cut?");
    EXPECT_EQ(lookups(), before);
}

TEST_F(MetadataTest, TheOrderBookAnswersWhatGammaDoesNot) {
    const auto listed = market("Lakers vs. Celtics?");
    m_clob.add_market(listed);  // only the order book lists it
    const std::string token = listed.tokens[1].first;
    EXPECT_EQ(enrich_token_cache(token)->title, "Lakers vs. Celtics?");
    EXPECT_EQ(core::token_cache().get(token)->outcome, "No");
    // Gamma is asked first and finds nothing. The order book then takes two steps: the token leads
    // to the condition id, and the condition id to the market.
    EXPECT_EQ(m_gamma.requests().size(), 1u);
    EXPECT_EQ(m_clob.requests_to("/markets-by-token/" + token).size(), 1u);
    EXPECT_EQ(m_clob.requests_to("/markets/" + listed.condition_id).size(), 1u);
    auto info = core::market_info().get(listed.tokens[0].first);
    ASSERT_TRUE(info);
    EXPECT_EQ(info->source, "clob");
    EXPECT_EQ(info->tick_size, "0.01");
    EXPECT_EQ(info->neg_risk, false);

    // A failing Gamma does not stop the lookup either.
    const auto other = market("Will it snow?");
    m_clob.add_market(other);
    m_gamma.set_reply(std::make_pair(500, std::string(R"({"error":"internal"})")));
    EXPECT_EQ(enrich_token_cache(other.tokens[0].first)->title, "Will it snow?");

    // Nobody lists it: nothing, and the token stays pending.
    m_gamma.set_reply(std::nullopt);
    const std::string unknown = test::fresh_token();
    EXPECT_FALSE(enrich_token_cache(unknown));
    EXPECT_FALSE(enrich_token_cache(""));
    // Normalising puts the unknown token into the pending set, which is what the cycle below works
    // on.
    auto n = normalize(raw(unknown));
    EXPECT_EQ(n->str("title"), "Loading...");
    enrich_cycle(*m_run);
    EXPECT_TRUE(m_run->enrich_queue().contains(unknown));
}

TEST(GammaListing, ReadsBothVersionsAndSkipsOtherMarkets) {
    using ojson = nlohmann::ordered_json;
    const auto body = ojson::parse(R"([
        {"question":"Other","clobTokenIds":"[\"1\", \"2\"]","outcomes":"[\"Yes\", \"No\"]",
         "version":"v1"},
        {"question":"Q1","clobTokenIds":"[\"3\", \"4\"]","outcomes":"[\"Yes\", \"No\"]",
         "version":"v1","negRisk":true,"orderPriceMinTickSize":0.01,"orderMinSize":5,
         "conditionId":"0xc1","closed":false,"acceptingOrders":true},
        {"question":"Q2","positionIds":["5","6"],"outcomes":["Up","Down"],"version":"v2",
         "orderPriceMinTickSize":"0.001"}
    ])");
    // Token "4" is the second id of the second entry, so the match must skip "Other" and then pair
    // index 1 of the ids with index 1 of the outcomes, giving "No". In this entry both lists are
    // JSON text inside a string; in Q2 they are plain arrays.
    auto q1 = gamma_listing(body, "4");
    ASSERT_TRUE(q1);
    EXPECT_EQ(q1->question, "Q1");
    EXPECT_EQ(q1->outcome_of("4"), "No");
    // The tick size arrives as a number here and as a string in Q2; both are held as text.
    EXPECT_EQ(q1->info.tick_size, "0.01");
    // The listing's "v1" maps to exchange version 2, and "v2" to 3.
    EXPECT_EQ(q1->info.exchange_version, 2);
    EXPECT_EQ(q1->info.neg_risk, true);
    auto q2 = gamma_listing(body, "5");
    ASSERT_TRUE(q2);
    EXPECT_EQ(q2->outcome_of("5"), "Up");
    EXPECT_EQ(q2->info.tick_size, "0.001");
    EXPECT_EQ(q2->info.exchange_version, 3);
    EXPECT_FALSE(q2->info.neg_risk);
    EXPECT_FALSE(gamma_listing(body, "7"));
    // A v2 market's ids are its position ids, not clobTokenIds.
    EXPECT_FALSE(
        gamma_listing(ojson::parse(R"([{"clobTokenIds":"[\"5\"]","version":"v2"}])"), "5"));
    // An id list that does not parse, or a reply that is an object instead of an array, gives no
    // listing and must not throw.
    EXPECT_FALSE(gamma_listing(ojson::parse(R"([{"clobTokenIds":"not json"}])"), "5"));
    EXPECT_FALSE(gamma_listing(ojson::parse(R"({"error":"x"})"), "5"));
}

TEST(TokenIds, ProtocolV2PositionsSignForExchangeV3) {
    EXPECT_EQ(exchange_version_of_token(
                  "71321045679252212594626385532706912750332728571942532289631379312455583992563"),
              2);
    EXPECT_EQ(exchange_version_of_token("1099511627775"), 3);  // 2^40 - 1: bits 40..103 clear
    EXPECT_EQ(exchange_version_of_token("1099511627776"), 2);  // bit 40 set
    // Zero means the text is not a decimal id; one letter among the digits is enough, and so is an
    // empty string.
    EXPECT_EQ(exchange_version_of_token("12ab"), 0);
    EXPECT_EQ(exchange_version_of_token(""), 0);
}

TEST_F(MetadataTest, EnrichCycleResolvesFromActivityThenMarkets) {
    EXPECT_EQ(m_run->enrich_queue().size(), 0u);
    enrich_cycle(*m_run);
    EXPECT_TRUE(m_api.requests_to("/v2/activity").empty());  // nothing pending: no request

    const auto listed = market("Will it rain?");
    m_gamma.add_market(listed);
    const std::string from_activity = test::fresh_token(), from_market = listed.tokens[0].first,
                      unknown = test::fresh_token();
    // A cached placeholder counts as unresolved, so the cycle must still replace it.
    core::token_cache().put(from_activity, {"Loading...", "?"});
    for (const auto& t : {from_activity, from_market, unknown}) m_run->enrich_queue().add(t);

    // A failed activity request ends the cycle: nothing resolved, no markets request.
    m_api.set_activity_reply(500, R"({"error":"internal"})");
    enrich_cycle(*m_run);
    EXPECT_EQ(m_run->enrich_queue().size(), 3u);
    // The failed activity request is not part of this count; zero shows that neither Gamma nor the
    // order book was tried after it.
    EXPECT_EQ(lookups(), 0u);

    // The unknown token gets a title but no outcome, which does not resolve it. It goes on to the
    // market lookup, is listed nowhere, and so is the one token left pending.
    m_api.set_activity(json::array(
        {{{"token_id", from_activity}, {"title", "Older"}, {"outcome", "Up"}, {"type", "TRADE"}},
         {{"token_id", from_activity}, {"title", "Newer"}, {"outcome", "Up"}, {"type", "TRADE"}},
         {{"token_id", unknown}, {"title", "No outcome"}, {"type", "TRADE"}}}));
    enrich_cycle(*m_run);
    EXPECT_EQ(core::token_cache().get(from_activity)->title, "Newer");  // later item wins
    EXPECT_EQ(core::token_cache().get(from_market)->title, "Will it rain?");
    EXPECT_EQ(m_run->enrich_queue().copy(), std::vector<std::string>{unknown});
    auto req = m_api.requests_to("/v2/activity").back();
    EXPECT_EQ(req.params.find("limit")->second, "100");
    EXPECT_EQ(req.params.count("_t"), 0u);
}

TEST_F(MetadataTest, WarmupFillsOnlyMissingOrLoadingEntries) {
    const std::string missing = test::fresh_token(), loading = test::fresh_token(),
                      known = test::fresh_token();
    core::token_cache().put(loading, {"Loading...", "?"});
    core::token_cache().put(known, {"Known", "Yes"});
    m_run->enrich_queue().add(loading);
    m_api.set_activity(
        json::array({{{"token_id", missing}, {"title", "M"}, {"outcome", "Yes"}},
                     {{"token_id", loading}, {"title", "L"}, {"outcome", "No"}},
                     {{"token_id", known}, {"title", "Changed"}, {"outcome", "No"}}}));
    // The activity names all three tokens, but only the missing and the placeholder entry may
    // change; "Known" must survive the differing title.
    cache_warmup_cycle(*m_run);
    EXPECT_EQ(core::token_cache().get(missing)->title, "M");
    EXPECT_EQ(core::token_cache().get(loading)->title, "L");
    EXPECT_EQ(core::token_cache().get(known)->title, "Known");
    EXPECT_EQ(m_api.requests_to("/v2/activity").back().params.find("limit")->second, "200");

    // The warm-up leaves the pending set alone; the next enrichment cycle clears the token
    // from the cache without a markets request.
    EXPECT_TRUE(m_run->enrich_queue().contains(loading));
    // With no activity to read, the token can leave the pending set only through the names that
    // the warm-up cached.
    m_api.set_activity(json::array());
    enrich_cycle(*m_run);
    EXPECT_FALSE(m_run->enrich_queue().contains(loading));
    EXPECT_EQ(lookups(), 0u);
}

}  // namespace
}  // namespace echolyte::monitor

// Token facts from the data API's /v2/tokens: names of tokens whose markets closed or resolved,
// batching, the fallback to the markets API's keyset route, and how a Combo trade is known.
#include <gtest/gtest.h>

#include <algorithm>

#include <boost/multiprecision/cpp_int.hpp>

#include "core/env.hpp"
#include "core/registries.hpp"
#include "monitor/http_client.hpp"
#include "monitor/markets.hpp"
#include "monitor/metadata.hpp"
#include "monitor/token_facts.hpp"
#include "sim/fake_clob.hpp"
#include "sim/fake_data_api.hpp"
#include "sim/fake_gamma.hpp"
#include "test_support.hpp"

namespace echolyte::monitor {
namespace {

using nlohmann::json;
using nlohmann::ordered_json;

/// A CTF token id (a hash: bits 40..103 are never all clear) ending in `n`.
std::string ctf_token(int n) {
    // Grows with every call, so the same n gives a new id each time: if the first two calls both
    // pass 1, they end in 101001 and 102001. A test must keep the id it was given, since calling
    // again does not return it.
    static int base = 0;
    std::string digits = std::to_string(100000 + n + 1000 * ++base);
    // Keeping exactly six digits gives every id the same length.
    return "7132104567925221259462638553270691275033272857194253228963137931245" +
           digits.substr(digits.size() - 6);
}

/// A Protocol V2 position id of family `module_byte` (1 binary, 2 neg-risk, 3 combo).
std::string position_id(int module_byte, std::uint64_t low) {
    // module byte at bit 248, some condition bits above bit 104, the outcome in the low bits.
    boost::multiprecision::cpp_int v = boost::multiprecision::cpp_int(module_byte) << 248;
    // The constant takes 46 bits, so it fills bits 160 to 205 and stays clear of the module byte
    // above it.
    v |= boost::multiprecision::cpp_int(0x2def24bfb0c5ULL) << 160;
    // The tests pass only 0 or 1 here, so bits 40 to 103 stay clear, which is what sets these ids
    // apart from the hashes ctf_token makes.
    v |= low;
    // Decimal text, the same form as the ids from ctf_token.
    return v.str();
}

// Each service gets its own fake, so a test can tell which one supplied a name by looking at the
// requests each received.
class TokenFactsTest : public test::MonitorTest {
  protected:
    void SetUp() override {
        MonitorTest::SetUp();
        ASSERT_TRUE(m_api.start());
        ASSERT_TRUE(m_gamma.start());
        ASSERT_TRUE(m_clob.start());
        core::export_env("ECHOLYTE_DATA_API", m_api.base_url());
        core::export_env("ECHOLYTE_GAMMA_API", m_gamma.base_url());
        core::export_env("ECHOLYTE_CLOB_HOST", m_clob.base_url());
    }
    void TearDown() override {
        for (const char* v : {"ECHOLYTE_DATA_API", "ECHOLYTE_GAMMA_API", "ECHOLYTE_CLOB_HOST"})
            core::unset_env(v);
        MonitorTest::TearDown();
    }
    // The condition id has 64 digits after 0x: 58 times a, then six from n, such as 100001 for 1.
    // The Yes token comes first and the No token second, and the tests index them that way. The
    // tokens are new on every call, so the returned market has to be kept.
    static sim::FakeMarket market(const std::string& question, int n) {
        const std::string cond = "0x" + std::string(58, 'a') + std::to_string(100000 + n);
        return {cond, question, {{ctf_token(2 * n), "Yes"}, {ctf_token(2 * n + 1), "No"}}};
    }
    std::vector<sim::RecordedRequest> token_requests() { return m_api.requests_to(TOKENS_ROUTE); }

    sim::FakeDataApi m_api;
    sim::FakeGamma m_gamma;
    sim::FakeClob m_clob;
};

// Follows a name through both sources: the token facts route is asked first, and the markets API
// is used when that route fails.
TEST_F(TokenFactsTest, AResolvedMarketsTokenIsNamed) {
    const auto m = market("Will the Fed cut in March?", 1);
    const std::string no = m.tokens[1].first;
    m_gamma.add_market(m);
    m_gamma.set_market_fields(m.condition_id, {{"closed", true}});
    m_api.tokens().add_market(m);
    // Resolving to the No token is what makes its final price 1.0 below.
    m_api.tokens().resolve(m.condition_id, no);

    // The deprecated listing leaves the closed market out, as the markets API does.
    const auto old_route =
        HttpClient::get(m_gamma.base_url() + "/markets", {{"clob_token_ids", no}}, 5.0);
    EXPECT_EQ(old_route.body, "[]");
    // Drops the request the test itself has just made, so the later check for an empty list sees
    // only what the enrichment sends.
    m_gamma.clear_requests();

    auto info = enrich_token_cache(no);
    ASSERT_TRUE(info);
    EXPECT_EQ(info->title, "Will the Fed cut in March?");
    EXPECT_EQ(info->outcome, "No");
    // Fatal on a mismatch, because the next line indexes the first request.
    ASSERT_EQ(token_requests().size(), 1u);
    EXPECT_EQ(token_requests()[0].params.find("token_id")->second, no);
    EXPECT_TRUE(m_gamma.requests().empty());  // named without the listings
    auto facts = token_facts(no);
    ASSERT_TRUE(facts);
    EXPECT_TRUE(facts->resolved);
    EXPECT_EQ(facts->closed, true);
    EXPECT_EQ(facts->final_price, 1.0);
    EXPECT_EQ(facts->module, "v1_ctf");
    EXPECT_EQ(facts->condition_id, m.condition_id);

    // Without the token facts, the keyset route still finds the closed market.
    const auto other = market("Will it snow on Christmas?", 2);
    // A second market is needed, because the first is already named in the token cache and could
    // not show that the fallback found it.
    m_gamma.add_market(other);
    m_gamma.set_market_fields(other.condition_id, {{"closed", true}});
    m_api.tokens().set_reply(500, R"({"error":"internal"})");
    info = enrich_token_cache(other.tokens[0].first);
    ASSERT_TRUE(info);
    EXPECT_EQ(info->title, "Will it snow on Christmas?");
    const auto req = m_gamma.requests().back();
    EXPECT_EQ(req.path, "/markets/keyset");
    // The market is marked closed, so the request has to ask for closed markets as well as open
    // ones.
    EXPECT_EQ(req.params.find("closed")->second, "any");
    EXPECT_EQ(req.params.find("clob_token_ids")->second, other.tokens[0].first);
}

// Thirty markets with two tokens each, and one token that no service knows, make 61 pending ids.
TEST_F(TokenFactsTest, PendingTokensAreNamedInBatchesOfFifty) {
    std::vector<std::string> pending;
    for (int i = 0; i < 30; ++i) {
        const auto m = market("Market " + std::to_string(i), 10 + i);
        m_api.tokens().add_market(m);
        for (const auto& [token, outcome] : m.tokens) {
            pending.push_back(token);
            m_run->enrich_queue().add(token);
        }
    }
    const std::string unknown = ctf_token(999);
    m_run->enrich_queue().add(unknown);
    // Runs one round on the test's own thread, so the requests are complete and can be counted as
    // soon as it returns.
    enrich_cycle(*m_run);

    const auto reqs = token_requests();
    ASSERT_EQ(reqs.size(), 2u);  // 61 tokens: 50, then 11
    std::size_t asked = 0;
    for (const auto& r : reqs) {
        const std::string ids = r.params.find("token_id")->second;
        // The ids of a request are joined by commas, so there is one more id than there are
        // commas: 50 ids have 49.
        asked += static_cast<std::size_t>(std::count(ids.begin(), ids.end(), ',')) + 1;
    }
    EXPECT_EQ(asked, 61u);
    for (const auto& t : pending) EXPECT_TRUE(core::token_cache().get(t)) << t;
    // Tokens were added in pairs, Yes then No: indexes 0 and 1 belong to Market 0, and 2 and 3 to
    // Market 1, so index 3 is the No token of Market 1.
    EXPECT_EQ(core::token_cache().get(pending[3])->title, "Market 1");
    EXPECT_EQ(core::token_cache().get(pending[3])->outcome, "No");
    // Only the token nobody knows went on to the listings, and stays pending.
    EXPECT_EQ(m_run->enrich_queue().copy(), std::vector<std::string>{unknown});
    EXPECT_EQ(m_gamma.requests().size(), 1u);
}

// The first row has blank names and the second has none, with an outcome_index of 999. Both have
// to be looked up, while the third brings its own names and must stay out of the request.
TEST_F(TokenFactsTest, WarmupNamesRowsWithoutNamesInOneRequest) {
    const auto m = market("Lakers vs. Celtics", 60);
    m_api.tokens().add_market(m);
    m_api.set_activity(json::array(
        {{{"token_id", m.tokens[0].first}, {"title", ""}, {"outcome", ""}, {"type", "TRADE"}},
         {{"token_id", m.tokens[1].first}, {"outcome_index", 999}, {"type", "TRADE"}},
         {{"token_id", ctf_token(61)}, {"title", "Named"}, {"outcome", "Yes"}}}));
    cache_warmup_cycle(*m_run);
    // One request carries both ids, in the order of the rows.
    ASSERT_EQ(token_requests().size(), 1u);
    EXPECT_EQ(token_requests()[0].params.find("token_id")->second,
              m.tokens[0].first + "," + m.tokens[1].first);
    EXPECT_EQ(core::token_cache().get(m.tokens[1].first)->title, "Lakers vs. Celtics");
}

TEST_F(TokenFactsTest, RowsAreReadWithTheirNullsAndAFailureIsNothing) {
    const std::string a = ctf_token(70), b = ctf_token(71);
    m_api.tokens().set_row({{"token_id", a},
                            {"condition_id", "0x" + std::string(64, 'b')},
                            {"module", "neg_risk"},
                            {"neg_risk", true},
                            {"final_price", 0.5},
                            {"resolved", true}});
    // The list repeats a and ends with an empty id. The request checked below holds just a and b,
    // so duplicates and empty ids are dropped before asking.
    auto facts = fetch_token_facts({a, b, a, ""});
    // A result with few rows, or none for some id, is still a success; an empty result is kept for
    // a failed request, as the last check shows.
    ASSERT_TRUE(facts);
    ASSERT_EQ(facts->size(), 1u);  // an unknown id gives no row
    const TokenFacts& f = facts->at(a);
    EXPECT_EQ(f.module, "neg_risk");
    EXPECT_EQ(f.neg_risk, true);
    EXPECT_EQ(f.final_price, 0.5);
    EXPECT_EQ(f.title, "");                    // null
    EXPECT_FALSE(f.closed);                    // null: not known
    EXPECT_FALSE(core::token_cache().get(a));  // no names, nothing stored
    EXPECT_EQ(token_requests().back().params.find("token_id")->second, a + "," + b);

    m_api.tokens().set_reply(400, R"({"error":"provide exactly one of token_id or condition"})");
    EXPECT_FALSE(fetch_token_facts({a}));
}

// Three signs can mark a Combo: the isCombo flag on the row, the module byte in the id, and facts
// cached earlier. Each is tried by itself, next to cases where none of them applies.
TEST(ComboTrades, AreKnownByTheRowTheIdOrTheCachedFacts) {
    const std::string facts_combo = ctf_token(80);
    TokenFacts f;
    f.token_id = facts_combo;
    f.module = std::string(MODULE_COMBO);
    // This id looks like any other CTF token and its row has no flag, so the cached module is the
    // only thing that can make the last case true.
    cache_token_facts(f);
    struct Case {
        std::string token;
        ordered_json extra;
        bool combo;
    };
    const Case cases[] = {
        {ctf_token(81), {{"isCombo", true}}, true},
        {ctf_token(82), {{"isCombo", false}}, false},
        {ctf_token(83), ordered_json::object(), false},
        {position_id(3, 1), ordered_json::object(), true},   // a Combo position id
        {position_id(1, 0), ordered_json::object(), false},  // a binary market's position
        {position_id(2, 1), ordered_json::object(), false},  // a neg-risk market's position
        {facts_combo, ordered_json::object(), true},
    };
    for (const auto& c : cases) {
        ordered_json ev{{"asset", c.token}, {"side", "BUY"}};
        // Adds the case's own fields to the common ones, so a case without extras leaves isCombo
        // absent, which is not the same input as false.
        for (const auto& [k, v] : c.extra.items()) ev[k] = v;
        EXPECT_EQ(is_combo_trade(core::TradeEvent(ev)), c.combo) << c.token << " " << c.extra;
    }
    EXPECT_EQ(position_module_of(position_id(3, 1)), "combo");
    EXPECT_EQ(position_module_of(position_id(2, 0)), "neg_risk");
    // A CTF token belongs to no Protocol V2 family, and the answer is then an empty name.
    EXPECT_EQ(position_module_of(ctf_token(84)), "");
    // Every Protocol V2 family signs for ExchangeV3.
    EXPECT_EQ(exchange_version_of_token(position_id(1, 1)), 3);
    EXPECT_EQ(exchange_version_of_token(position_id(2, 1)), 3);
}

}  // namespace
}  // namespace echolyte::monitor

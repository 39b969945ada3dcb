// The fakes answer like the exchange's real services: the data API's v2 routes and retired v1
// routes, the markets API's shapes and the order book's public market routes. Also the
// `market` command of echolyte-cli against them.
#include <sys/wait.h>

#include <cstdio>

#include <gtest/gtest.h>
#include <httplib.h>

#include "sim/fake_clob.hpp"
#include "sim/fake_data_api.hpp"
#include "sim/fake_gamma.hpp"
#include "test_support.hpp"

namespace echolyte::sim {
namespace {

using nlohmann::json;

/// A cursor as a query value ("=" encoded).
std::string encoded(std::string cursor) {
    // The replacement "%3D" holds no "=", so the loop ends once the original signs are gone:
    // "Mg==" becomes "Mg%3D%3D".
    for (std::size_t at; (at = cursor.find('=')) != std::string::npos;)
        cursor.replace(at, 1, "%3D");
    return cursor;
}

/// Status and decoded body of a GET.
std::pair<int, json> get(const std::string& base, const std::string& path) {
    httplib::Client client(base);
    auto res = client.Get(path);
    // With no response there is nothing to dereference. Status 0 matches no expected code, so the
    // caller's status check fails.
    if (!res) return {0, nullptr};
    // Exceptions are off: a body that is not JSON becomes a discarded value, which fails the
    // caller's comparisons and does not throw.
    return {res->status, json::parse(res->body, nullptr, false)};
}

constexpr const char* USER = "0x1111111111111111111111111111111111111111";

// Seeds five rows for one wallet, then checks the retired routes, the refused queries, paging with
// a type filter, the time range and the separation of wallets, in that order.
TEST(FakeDataApi, ServesOnlyTheV2RoutesWithTheirRules) {
    FakeDataApi api;
    ASSERT_TRUE(api.start());
    json rows = json::array();
    // Gives hashes 0x0 to 0x4 with timestamps 100 down to 96, newest first. Row 2 is the one
    // REDEEM, so a TRADE filter leaves 0x0, 0x1, 0x3 and 0x4.
    for (int i = 0; i < 5; ++i)
        rows.push_back({{"proxyWallet", USER},  // v1 names given are served under v2 names
                        {"transactionHash", "0x" + std::to_string(i)},
                        {"type", i == 2 ? "REDEEM" : "TRADE"},
                        {"timestamp", 100 - i}});
    api.set_activity(rows);

    for (const char* v1 : {"/activity?user=0x1", "/positions?user=0x1", "/trades"}) {
        auto [status, body] = get(api.base_url(), v1);
        EXPECT_EQ(status, 410) << v1;
        EXPECT_EQ(body, json::parse(DATA_V1_RETIRED_BODY)) << v1;
    }
    struct Refused {
        std::string query;
        std::string error;
    };
    // The loop below puts a valid user before each query, so the refusal comes from the listed
    // parameter. Limits 0 and 1001 sit just outside the accepted range, and a list with one bad
    // type is refused whole, naming that type.
    const std::vector<Refused> refused = {
        {"limit=1001", "limit must be between 1 and 1000"},
        {"limit=0", "limit must be between 1 and 1000"},
        {"offset=5", "offset is not supported; use cursor"},
        {"type=TRADE,BOGUS", "invalid type: BOGUS"},
        {"cursor=nonsense", "invalid cursor"},
    };
    for (const auto& r : refused) {
        auto [status, body] =
            get(api.base_url(), std::string("/v2/activity?user=") + USER + "&" + r.query);
        EXPECT_EQ(status, 400) << r.query;
        EXPECT_EQ(body, (json{{"error", r.error}})) << r.query;
    }
    EXPECT_EQ(get(api.base_url(), "/v2/activity?limit=5").first, 400);  // user required

    // Unknown parameters are ignored; pages follow the cursor until it is null.
    auto [s1, p1] = get(api.base_url(), std::string("/v2/activity?user=") + USER +
                                            "&limit=2&type=TRADE&_t=123&whatever=1");
    // An assertion that stops the test, since the lines below index into a body that has this
    // shape only on success.
    ASSERT_EQ(s1, 200);
    // Four trades at two a page: this page holds 0x0 and 0x1, the next 0x3 and 0x4.
    ASSERT_EQ(p1["data"].size(), 2u);
    EXPECT_EQ(p1["data"][0]["transaction_hash"], "0x0");
    EXPECT_EQ(p1["data"][0]["proxy_wallet"], USER);
    EXPECT_FALSE(p1["data"][0].contains("transactionHash"));
    EXPECT_EQ(p1["pagination"]["limit"], 2);
    EXPECT_EQ(p1["pagination"]["has_more"], true);
    // The conversion to a string throws if the cursor is null, so this relies on a further page
    // existing.
    const std::string cursor = p1["pagination"]["next_cursor"];
    // The limit and type filter are sent again with the cursor, which is encoded because it may
    // contain "=".
    auto [s2, p2] = get(api.base_url(), std::string("/v2/activity?user=") + USER +
                                            "&limit=2&type=TRADE&cursor=" + encoded(cursor));
    ASSERT_EQ(s2, 200);
    ASSERT_EQ(p2["data"].size(), 2u);
    EXPECT_EQ(p2["data"][0]["transaction_hash"], "0x3");  // the redeem is filtered out
    // This page is full yet it is the last, so the end must be read from has_more or the null
    // cursor, not from a short page.
    EXPECT_EQ(p2["pagination"]["has_more"], false);
    EXPECT_TRUE(p2["pagination"]["next_cursor"].is_null());

    // Both bounds are inclusive: timestamps 99 and 98 match, which are rows 1 and 2. With no type
    // filter the REDEEM in row 2 counts.
    auto [s3, p3] =
        get(api.base_url(), std::string("/v2/activity?user=") + USER + "&start=98&end=99");
    ASSERT_EQ(s3, 200);
    ASSERT_EQ(p3["data"].size(), 2u);
    EXPECT_EQ(p3["data"][0]["timestamp"], 99);
    EXPECT_TRUE(get(api.base_url(), "/v2/activity?user=0x2222222222222222222222222222222222222222")
                    .second["data"]
                    .empty());  // another wallet's rows are not listed
}

TEST(FakeGamma, AnswersInGammasShapes) {
    FakeGamma gamma;
    ASSERT_TRUE(gamma.start());
    gamma.add_market({"0xc1", "Q1", {{"11", "Yes"}, {"12", "No"}}, "0.001", true, 5.0});
    // The trailing true selects the v2 shape, checked below through version and positionIds.
    gamma.add_market({"0xc2", "Q2", {{"21", "Up"}, {"22", "Down"}}, "0.01", false, 5.0}, true);
    gamma.add_market({"0xc3", "Q3", {{"31", "Yes"}, {"32", "No"}}, "0.01", false, 5.0});

    // The parameter is repeated, once per id. 12 is the second token of its market and 21 the
    // first of another, so a match on either side finds the market, and the third market stays
    // out.
    auto [status, list] = get(gamma.base_url(), "/markets?clob_token_ids=12&clob_token_ids=21");
    ASSERT_EQ(status, 200);
    ASSERT_TRUE(list.is_array());
    ASSERT_EQ(list.size(), 2u);
    EXPECT_EQ(list[0]["version"], "v1");
    ASSERT_TRUE(list[0]["clobTokenIds"].is_string());  // JSON text, not a list
    // The field is decoded a second time because its value is itself JSON text. The expected
    // json({"11", "12"}) is an array of two strings, since its elements are not key and value
    // pairs.
    EXPECT_EQ(json::parse(list[0]["clobTokenIds"].get<std::string>()), json({"11", "12"}));
    ASSERT_TRUE(list[0]["outcomes"].is_string());
    EXPECT_EQ(json::parse(list[0]["outcomes"].get<std::string>()), json({"Yes", "No"}));
    // The tick size was given as the text "0.001" but is served as a number.
    EXPECT_EQ(list[0]["orderPriceMinTickSize"], 0.001);
    EXPECT_EQ(list[0]["negRisk"], true);
    EXPECT_EQ(list[1]["version"], "v2");
    EXPECT_EQ(list[1]["positionIds"], json({"21", "22"}));
    EXPECT_FALSE(list[1].contains("clobTokenIds"));
    EXPECT_TRUE(get(gamma.base_url(), "/markets?clob_token_ids=99").second.empty());
}

TEST(FakeClobMarkets, ListPagesAndLookupsByTokenAndCondition) {
    FakeClob clob;
    clob.add_market({"0xc1", "Q1", {{"11", "Yes"}, {"12", "No"}}, "0.001", true, 5.0});
    clob.add_market({"0xc2", "Q2", {{"21", "Yes"}, {"22", "No"}}, "0.01", false, 15.0});
    clob.add_market({"0xc3", "Q3", {{"31", "Yes"}, {"32", "No"}}, "0.01", false, 5.0});
    // Three markets at two a page give one full page and one page with a single market.
    clob.set_markets_page_size(2);
    ASSERT_TRUE(clob.start());

    // The list ignores clob_token_ids: the first page of all markets.
    auto [s1, p1] = get(clob.base_url(), "/markets?clob_token_ids=31");
    ASSERT_EQ(s1, 200);
    // The count is that of the page, not of the three markets in the fake.
    EXPECT_EQ(p1["count"], 2);
    EXPECT_EQ(p1["data"][0]["condition_id"], "0xc1");
    EXPECT_EQ(p1["next_cursor"], "Mg==");
    auto [s2, p2] = get(clob.base_url(), "/markets?next_cursor=" + encoded("Mg=="));
    ASSERT_EQ(s2, 200);
    ASSERT_EQ(p2["data"].size(), 1u);
    EXPECT_EQ(p2["data"][0]["question"], "Q3");
    // The last page still carries a cursor, the text "LTE=", so a reader that waits for null, as
    // with the data API, would not see the end here.
    EXPECT_EQ(p2["next_cursor"], "LTE=");

    // 22 is the second token of its market. The answer names both ids in market order, whichever
    // was asked for.
    auto [s3, ids] = get(clob.base_url(), "/markets-by-token/22");
    ASSERT_EQ(s3, 200);
    EXPECT_EQ(
        ids,
        (json{{"condition_id", "0xc2"}, {"primary_token_id", "21"}, {"secondary_token_id", "22"}}));
    auto [s4, missing] = get(clob.base_url(), "/markets-by-token/99");
    // An unknown token is a 404 with an error object here, while the markets API fake answers an
    // unknown id with an empty list.
    EXPECT_EQ(s4, 404);
    EXPECT_EQ(missing, (json{{"error", "Market not found for token"}}));

    auto [s5, market] = get(clob.base_url(), "/markets/0xc2");
    ASSERT_EQ(s5, 200);
    EXPECT_EQ(market["question"], "Q2");
    EXPECT_EQ(market["minimum_order_size"], 15.0);
    EXPECT_EQ(market["minimum_tick_size"], 0.01);
    EXPECT_EQ(market["neg_risk"], false);
    EXPECT_EQ(market["accepting_orders"], true);
    EXPECT_EQ(market["tokens"][1]["outcome"], "No");
    EXPECT_EQ(get(clob.base_url(), "/markets/0xc9").first, 404);
}

#ifdef ECHOLYTE_CLI
/// Runs `echolyte-cli market TOKEN` with the data API, the markets API and the order book at the
/// given addresses (on its command line: once an earlier test has started threads, this process
/// no longer changes its own environment) and returns its output (stdout and stderr) and exit
/// code.
std::pair<std::string, int> run_market(const std::string& token, const std::string& data,
                                       const std::string& gamma, const std::string& clob) {
    // The env command sets the addresses for the child alone. Single quotes keep the shell from
    // splitting or expanding the values, and 2>&1 puts error messages into the captured output.
    const std::string cmd = "env 'ECHOLYTE_DATA_API=" + data + "' 'ECHOLYTE_GAMMA_API=" + gamma +
                            "' 'ECHOLYTE_CLOB_HOST=" + clob + "' '" + ECHOLYTE_CLI + "' market '" +
                            token + "' 2>&1";
    FILE* p = popen(cmd.c_str(), "r");
    std::string out;
    char buf[4096];
    // Reads until end of file before pclose, so the child cannot stall on a full pipe. The buffer
    // is not null-terminated, hence the append by length.
    for (std::size_t n; (n = fread(buf, 1, sizeof buf, p)) > 0;) out.append(buf, n);
    const int rc = pclose(p);
    // pclose returns a wait status, not an exit code. A child ended by a signal gives -1, which no
    // normal exit can produce.
    return {out, WIFEXITED(rc) ? WEXITSTATUS(rc) : -1};
}

// Three markets are placed so that a different service is the source for each: token 12 from the
// markets API, 22 from the order book and 42 from the data API. Token 99 is known to none.
TEST(MarketCommand, PrintsTheTokensMarketFromWhicheverServiceKnowsIt) {
    FakeDataApi data;
    FakeGamma gamma;
    FakeClob clob;
    ASSERT_TRUE(data.start());
    ASSERT_TRUE(gamma.start());
    ASSERT_TRUE(clob.start());
    const FakeMarket fed{"0xc1", "Will the Fed cut?", {{"11", "Yes"}, {"12", "No"}}, "0.001", true,
                         5.0};
    gamma.add_market(fed);
    gamma.set_market_fields(
        "0xc1", {{"feesEnabled", true}, {"feeSchedule", {{"rate", 0.03}, {"exponent", 1}}}});
    // The data API holds the same market, so resolved comes out false below. For token 22, which
    // it lacks, the field is null.
    data.tokens().add_market(fed);
    clob.add_market({"0xc2",
                     "Lakers vs. Celtics?",
                     {{"21", "Lakers"}, {"22", "Celtics"}},
                     "0.01",
                     false,
                     15.0});
    // A resolved market that only the data API's token facts still name.
    const FakeMarket gone{"0xc4", "Did it snow?", {{"41", "Yes"}, {"42", "No"}}};
    data.tokens().add_market(gone);
    // Resolves the market to token 41, so 42, asked for below, ends with a final price of 0.
    data.tokens().resolve("0xc4", "41");

    const auto run = [&](const std::string& token) {
        return run_market(token, data.base_url(), gamma.base_url(), clob.base_url());
    };
    auto [gamma_out, gamma_rc] = run("12");
    EXPECT_EQ(gamma_rc, 0) << gamma_out;
    // The whole object is compared, so an added or missing field fails the test as well as a wrong
    // value.
    EXPECT_EQ(json::parse(gamma_out, nullptr, false), (json{{"title", "Will the Fed cut?"},
                                                            {"outcome", "No"},
                                                            {"tick_size", 0.001},
                                                            {"min_size", 5.0},
                                                            {"neg_risk", true},
                                                            {"exchange_version", 2},
                                                            {"source", "gamma"},
                                                            {"module", "v1_ctf"},
                                                            {"closed", false},
                                                            {"resolved", false},
                                                            {"final_price", nullptr},
                                                            {"fee_rate", 0.03}}));
    auto [clob_out, clob_rc] = run("22");
    EXPECT_EQ(clob_rc, 0) << clob_out;
    const json from_book = json::parse(clob_out, nullptr, false);
    EXPECT_EQ(from_book["outcome"], "Celtics");
    EXPECT_EQ(from_book["min_size"], 15.0);
    EXPECT_EQ(from_book["source"], "clob");
    EXPECT_EQ(from_book["exchange_version"], 3);  // a small id has bits 40..103 clear
    EXPECT_EQ(from_book["closed"], false);
    EXPECT_EQ(from_book["resolved"], nullptr);  // the data API does not know it
    EXPECT_EQ(from_book["fee_rate"], nullptr);  // the order book's listing has no schedule

    auto [gone_out, gone_rc] = run("42");
    EXPECT_EQ(gone_rc, 0) << gone_out;
    const json resolved = json::parse(gone_out, nullptr, false);
    EXPECT_EQ(resolved["title"], "Did it snow?");
    EXPECT_EQ(resolved["outcome"], "No");
    EXPECT_EQ(resolved["source"], "data");
    EXPECT_EQ(resolved["closed"], true);
    EXPECT_EQ(resolved["resolved"], true);
    EXPECT_EQ(resolved["final_price"], 0);

    auto [none_out, none_rc] = run("99");
    // Failure shows in the exit code as well as in the message.
    EXPECT_EQ(none_rc, 1);
    EXPECT_NE(none_out.find("no market lists token 99"), std::string::npos) << none_out;
}
#endif

}  // namespace
}  // namespace echolyte::sim

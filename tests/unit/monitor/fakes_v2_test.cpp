// The fakes answer as the real services now do: the /v2/positions row, /v2/tokens, and the
// markets API's keyset route beside its deprecated /markets.
#include <gtest/gtest.h>

#include "monitor/http_client.hpp"
#include "sim/fake_data_api.hpp"
#include "sim/fake_gamma.hpp"

namespace echolyte::sim {
namespace {

using monitor::HttpClient;
using nlohmann::json;

std::pair<long, json> get(const std::string& url, const monitor::HttpQuery& query) {
    // Parsing does not throw: a body that is not JSON comes back as a discarded value beside its
    // status.
    const auto r = HttpClient::get(url, query, 5.0);
    return {r.status, json::parse(r.body, nullptr, false)};
}

// Checks that sparsely seeded rows are served with the full set of fields, and how the status of a
// row follows from its size and redeemable flag.
TEST(FakeDataApiV2, PositionRowsAreTheRealRow) {
    FakeDataApi api;
    ASSERT_TRUE(api.start());
    const std::string me = "0x1111111111111111111111111111111111111111";
    // Token 5 gives its amount as size and is served as current_size 10. Token 6 is redeemable,
    // and token 7 has nothing left and so counts as closed.
    api.set_positions(json::array({{{"token_id", "5"}, {"size", 10}, {"avg_price", 0.4}},
                                   {{"token_id", "6"}, {"current_size", 2}, {"redeemable", true}},
                                   {{"token_id", "7"}, {"current_size", 0}}}));
    // No status is sent, so this also checks the default filter, which leaves out token 7.
    auto [status, body] = get(api.base_url() + "/v2/positions", {{"user", me}});
    ASSERT_EQ(status, 200);
    ASSERT_EQ(body["data"].size(), 2u);  // OPEN lists REDEEMABLE too, not CLOSED
    const json& row = body["data"][0];
    // The seed for this row set three fields, so the other keys must be supplied by the fake.
    for (const char* key : {"proxy_wallet",
                            "token_id",
                            "condition_id",
                            "current_size",
                            "avg_price",
                            "entry_cost_usdc",
                            "entry_fees_usdc",
                            "total_cost_usdc",
                            "current_price",
                            "current_value",
                            "total_size",
                            "realized_pnl",
                            "unrealized_pnl",
                            "total_pnl",
                            "percent_pnl",
                            "percent_realized_pnl",
                            "status",
                            "redeemable",
                            "mergeable",
                            "negative_risk",
                            "archived",
                            "title",
                            "slug",
                            "icon",
                            "event_id",
                            "event_slug",
                            "outcome",
                            "outcome_index",
                            "opposite_outcome",
                            "opposite_token_id",
                            "end_date",
                            "last_event_at",
                            "name",
                            "profile_image",
                            "verified"})
        EXPECT_TRUE(row.contains(key)) << key;
    // Old names must not leak through, including size, which the seed itself used.
    for (const char* v1 : {"size", "cur_price", "curPrice", "asset", "initial_value"})
        EXPECT_FALSE(row.contains(v1)) << v1;
    EXPECT_EQ(row["current_size"], 10);
    // The seeded rows name no wallet, yet the served row carries the queried one.
    EXPECT_EQ(row["proxy_wallet"], me);
    EXPECT_EQ(row["status"], "OPEN");
    EXPECT_EQ(body["data"][1]["status"], "REDEEMABLE");

    auto [closed_status, closed] =
        get(api.base_url() + "/v2/positions", {{"user", me}, {"status", "CLOSED"}});
    ASSERT_EQ(closed_status, 200);
    ASSERT_EQ(closed["data"].size(), 1u);
    EXPECT_EQ(closed["data"][0]["token_id"], "7");
    // ALL is refused, so open and closed positions have to be fetched with separate requests.
    EXPECT_EQ(get(api.base_url() + "/v2/positions", {{"user", me}, {"status", "ALL"}}).first, 400);
}

TEST(FakeDataApiV2, TokensAnswerInRequestOrderWithinTheirLimits) {
    FakeDataApi api;
    ASSERT_TRUE(api.start());
    api.tokens().add_market({"0xc1", "Q1", {{"11", "Yes"}, {"12", "No"}}});
    // The market lists 11 before 12 and the request reverses them. The unknown 99 is dropped
    // without a placeholder, so rows must be matched by token_id, not by position in the request.
    auto [status, body] = get(api.base_url() + "/v2/tokens", {{"token_id", "12,99,11"}});
    ASSERT_EQ(status, 200);
    ASSERT_EQ(body["data"].size(), 2u);
    EXPECT_EQ(body["data"][0]["token_id"], "12");
    EXPECT_EQ(body["data"][0]["opposite_token_id"], "11");
    // The market has not been resolved, so there is no final price yet.
    EXPECT_TRUE(body["data"][0]["final_price"].is_null());
    EXPECT_EQ(body["data"][0].size(), 18u);  // every field, null when unknown
    std::string many;
    // Builds "0,1,...,50", which is 51 ids. Unknown ids are merely skipped, as 99 was above, so
    // the 400 comes from their number.
    for (int i = 0; i < 51; ++i) many += (i ? "," : "") + std::to_string(i);
    EXPECT_EQ(get(api.base_url() + "/v2/tokens", {{"token_id", many}}).first, 400);
    EXPECT_EQ(get(api.base_url() + "/v2/tokens", {}).first, 400);
}

TEST(FakeGammaV2, KeysetListsClosedMarketsOnlyWhenAsked) {
    FakeGamma gamma;
    ASSERT_TRUE(gamma.start());
    gamma.add_market({"0xc1", "Q1", {{"11", "Yes"}, {"12", "No"}}});
    // Closing the market also turns acceptingOrders off in the served row, as checked below.
    gamma.set_market_fields("0xc1", {{"closed", true}});
    // The older route leaves the closed market out even when its token is named, and answers with
    // a bare array where keyset wraps its list in an object.
    EXPECT_EQ(get(gamma.base_url() + "/markets", {{"clob_token_ids", "12"}}).second, json::array());
    auto [status, body] =
        get(gamma.base_url() + "/markets/keyset", {{"clob_token_ids", "12"}, {"closed", "any"}});
    ASSERT_EQ(status, 200);
    ASSERT_EQ(body["markets"].size(), 1u);
    EXPECT_EQ(body["markets"][0]["closed"], true);
    EXPECT_EQ(body["markets"][0]["acceptingOrders"], false);
    // On the last page the key is absent, not null, so a reader must test for its presence.
    EXPECT_FALSE(body.contains("next_cursor"));
    EXPECT_TRUE(get(gamma.base_url() + "/markets/keyset", {{"clob_token_ids", "12"}})
                    .second["markets"]
                    .empty());
    // An offset is rejected outright with 422 and not ignored.
    EXPECT_EQ(get(gamma.base_url() + "/markets/keyset", {{"offset", "0"}}).first, 422);
}

}  // namespace
}  // namespace echolyte::sim

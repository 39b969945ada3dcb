// The public endpoints: requests sent and the response-shape rules, on a loopback server.
#include <map>
#include <mutex>

#include <gtest/gtest.h>

#include "core/clock.hpp"
#include "core/env.hpp"
#include "monitor/endpoints.hpp"
#include "sim/http_fake.hpp"
#include "test_support.hpp"

namespace echolyte::monitor {
namespace {

/// A loopback server answering every endpoint path with a scripted status and body.
class ScriptedApi {
  public:
    ScriptedApi() {
        for (const char* path :
             {"/activity", "/positions", "/markets", "/midpoints", "/midpoint"}) {
            m_http.server().Get(path,
                                [this, path](const httplib::Request& req, httplib::Response& res) {
                                    std::lock_guard lock(m_mutex);
                                    sim::RecordedRequest r;
                                    r.path = req.path;
                                    for (const auto& [k, v] : req.params) r.params.emplace(k, v);
                                    m_requests.push_back(std::move(r));
                                    auto it = m_replies.find(path);
                                    if (it == m_replies.end()) {
                                        sim::reply_json(res, R"({"error":"not scripted"})", 404);
                                        return;
                                    }
                                    res.status = it->second.first;
                                    res.set_content(it->second.second, "application/json");
                                });
        }
        m_http.server().set_keep_alive_max_count(1);  // no idle connection holds stop()
        EXPECT_TRUE(m_http.start());
        core::export_env("ECHOLYTE_DATA_API", m_http.base_url());
        core::export_env("ECHOLYTE_CLOB_HOST", m_http.base_url());
    }
    ~ScriptedApi() {
        core::unset_env("ECHOLYTE_DATA_API");
        core::unset_env("ECHOLYTE_CLOB_HOST");
    }
    void reply(const std::string& path, std::string body, int status = 200) {
        std::lock_guard lock(m_mutex);
        m_replies[path] = {status, std::move(body)};
    }
    /// Requests to a path, recorded before they were answered.
    std::vector<sim::RecordedRequest> requests_to(const std::string& path) {
        std::lock_guard lock(m_mutex);
        std::vector<sim::RecordedRequest> out;
        for (const auto& r : m_requests)
            if (r.path == path) out.push_back(r);
        return out;
    }

  private:
    sim::HttpFake m_http;
    std::mutex m_mutex;
    std::map<std::string, std::pair<int, std::string>> m_replies;
    std::vector<sim::RecordedRequest> m_requests;
};

std::string param(const sim::RecordedRequest& r, const std::string& name) {
    auto it = r.params.find(name);
    return it == r.params.end() ? "<absent>" : it->second;
}

TEST(ActivityEndpoint, QueryAndShapes) {
    ScriptedApi api;
    api.reply("/activity", R"([{"transactionHash":"0x1"}, 5, {"id":"x"}])");
    const double before = core::wall_now() * 1000.0;
    auto items = fetch_activity("0xAbC", 5, 4.0, true);
    ASSERT_TRUE(items);
    EXPECT_EQ(items->size(), 2u);  // elements that are no objects carry nothing
    auto reqs = api.requests_to("/activity");
    ASSERT_EQ(reqs.size(), 1u);
    EXPECT_EQ(param(reqs[0], "user"), "0xAbC");  // as configured
    EXPECT_EQ(param(reqs[0], "limit"), "5");
    const double t = std::stod(param(reqs[0], "_t"));
    EXPECT_EQ(param(reqs[0], "_t").find('.'), std::string::npos);
    EXPECT_GE(t, before - 1);
    EXPECT_LE(t, core::wall_now() * 1000.0 + 1);

    (void)fetch_activity("0xAbC", 100, 5.0, false);
    EXPECT_EQ(param(api.requests_to("/activity").back(), "_t"), "<absent>");

    // An error object sent with status 200 is no failure, but yields no items.
    api.reply("/activity", R"({"error":"rate limited"})");
    auto map_body = fetch_activity("0xabc", 5, 4.0, true);
    ASSERT_TRUE(map_body);
    EXPECT_TRUE(map_body->empty());
    api.reply("/activity", "[]", 500);
    EXPECT_FALSE(fetch_activity("0xabc", 5, 4.0, true));
    api.reply("/activity", "<html>oops</html>");
    EXPECT_FALSE(fetch_activity("0xabc", 5, 4.0, true));
}

TEST(PositionsEndpoint, ListMapAndOtherBodies) {
    ScriptedApi api;
    api.reply("/positions", R"({"positions":[{"asset":"1"},{"asset":"2"}]})");
    auto body = fetch_positions_by_size("0xabc", 0.5, 6.0);
    ASSERT_TRUE(body);
    auto req = api.requests_to("/positions").back();
    EXPECT_EQ(param(req, "user"), "0xabc");
    EXPECT_EQ(param(req, "sizeThreshold"), "0.5");
    EXPECT_EQ(positions_list(*body)->size(), 2u);

    using ojson = nlohmann::ordered_json;
    EXPECT_EQ(positions_list(ojson::parse(R"([{"asset":"1"}])"))->size(), 1u);
    EXPECT_TRUE(positions_list(ojson::parse(R"({"other":1})"))->empty());
    EXPECT_FALSE(positions_list(ojson::parse(R"("text")")));
    EXPECT_FALSE(positions_list(ojson::parse(R"({"positions":"x"})")));

    (void)fetch_positions_of_asset("0xAbC", "123", 4.0);
    req = api.requests_to("/positions").back();
    EXPECT_EQ(param(req, "asset"), "123");
    EXPECT_EQ(param(req, "sizeThreshold"), "<absent>");
    api.reply("/positions", "[]", 404);
    EXPECT_FALSE(fetch_positions_by_size("0xabc", 0.5, 6.0));
}

TEST(MarketsEndpoint, ResponseShapesInOrder) {
    ScriptedApi api;
    struct Case {
        const char* body;
        std::optional<std::size_t> markets;
    };
    const std::vector<Case> cases = {
        {R"([{"question":"A"},{"question":"B"}])", 2},
        {R"({"data":[{"question":"A"}],"next_cursor":"LTE="})", 1},
        {R"({"data":{"x":1},"question":"Q","tokens":[]})", 1},  // one market
        {R"({"question":"Q","tokens":[]})", 0},                 // no data key: no market
        {R"("just text")", std::nullopt},
        {R"(42)", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.body);
        api.reply("/markets", c.body);
        auto m = fetch_markets("77", 5.0);
        ASSERT_EQ(m.has_value(), c.markets.has_value());
        if (m) {
            EXPECT_EQ(m->size(), *c.markets);
        }
    }
    auto single = markets_list(nlohmann::ordered_json::parse(R"({"data":"x","question":"Q"})"));
    ASSERT_EQ(single->size(), 1u);
    EXPECT_EQ((*single)[0]["question"], "Q");
    EXPECT_EQ(param(api.requests_to("/markets").back(), "clob_token_ids"), "77");
    api.reply("/markets", "[]", 500);
    EXPECT_FALSE(fetch_markets("77", 5.0));
}

TEST(MidpointsEndpoint, NestedAndBareMapsGiveTheSamePrices) {
    ScriptedApi api;
    const std::map<std::string, double> want{{"1", 0.5}, {"2", 0.25}};
    for (const char* body : {R"({"mid":{"1":"0.5","2":0.25,"3":null,"4":"","5":0}})",
                             R"({"1":0.5,"2":"0.25","3":null,"4":"","5":0.0})"}) {
        SCOPED_TRACE(body);
        api.reply("/midpoints", body);
        MidpointsResult r = fetch_midpoints({"1", "2", "3"}, 5.0);
        EXPECT_EQ(r.kind, MidpointsResult::Kind::prices);
        EXPECT_EQ(r.prices, want);
    }
    EXPECT_EQ(param(api.requests_to("/midpoints").back(), "token_ids"), "1,2,3");
}

TEST(MidpointsEndpoint, FallbackAndFailureCases) {
    ScriptedApi api;
    using Kind = MidpointsResult::Kind;
    struct Case {
        const char* body;
        int status;
        Kind kind;
    };
    const std::vector<Case> cases = {
        {R"({"1":0.5})", 500, Kind::fallback},   {R"([0.5])", 200, Kind::fallback},
        {R"({"mid":0.5})", 200, Kind::fallback}, {R"({"1":"abc"})", 200, Kind::failed},
        {R"(not json)", 200, Kind::failed},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.body);
        api.reply("/midpoints", c.body, c.status);
        MidpointsResult r = fetch_midpoints({"1"}, 5.0);
        EXPECT_EQ(r.kind, c.kind);
        EXPECT_TRUE(r.prices.empty());
    }
    core::export_env("ECHOLYTE_CLOB_HOST", "http://127.0.0.1:1");  // nothing listens
    EXPECT_EQ(fetch_midpoints({"1"}, 2.0).kind, Kind::failed);
}

TEST(MidpointEndpoint, MidValueRules) {
    ScriptedApi api;
    api.reply("/midpoint", R"({"mid":"0.47"})");
    EXPECT_EQ(fetch_midpoint("9", 4.0), 0.47);
    EXPECT_EQ(param(api.requests_to("/midpoint").back(), "token_id"), "9");
    api.reply("/midpoint", R"({"other":1})");
    EXPECT_EQ(fetch_midpoint("9", 4.0), 0.0);
    api.reply("/midpoint", R"({"mid":"x"})");
    EXPECT_FALSE(fetch_midpoint("9", 4.0));
    api.reply("/midpoint", R"({"mid":0.5})", 404);
    EXPECT_FALSE(fetch_midpoint("9", 4.0));
}

}  // namespace
}  // namespace echolyte::monitor

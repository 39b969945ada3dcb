// The order book's price endpoints: requests sent and the response-shape rules, on a loopback
// server.
#include <map>
#include <mutex>

#include <gtest/gtest.h>

#include "core/env.hpp"
#include "monitor/endpoints.hpp"
#include "sim/http_fake.hpp"
#include "test_support.hpp"

namespace echolyte::monitor {
namespace {

/// A loopback server answering every endpoint path with a scripted status and body.
class ScriptedApi {
  public:
    // Routes are registered before start(), and the address is exported after it. The fetch
    // functions under test take no URL, so this variable is what points them at the server.
    ScriptedApi() {
        for (const char* path : {"/midpoints", "/midpoint"}) {
            // path is captured by value and points to a string literal, so the handler can still
            // read it after the loop ends. It also holds this, so the object must stay where it
            // was built.
            m_http.server().Get(path,
                                [this, path](const httplib::Request& req, httplib::Response& res) {
                                    // The handler runs on the server's side while the test calls
                                    // reply() and requests_to(), so the mutex guards both
                                    // containers.
                                    std::lock_guard lock(m_mutex);
                                    sim::RecordedRequest r;
                                    r.path = req.path;
                                    for (const auto& [k, v] : req.params) r.params.emplace(k, v);
                                    // Stored before the reply is looked up, so a request answered
                                    // with the unscripted 404 is recorded too.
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
        core::export_env("ECHOLYTE_CLOB_HOST", m_http.base_url());
    }
    // Runs before m_http is destroyed, so the address goes away before the server does. It also
    // clears an address that a test exported over this one.
    ~ScriptedApi() { core::unset_env("ECHOLYTE_CLOB_HOST"); }
    // A reply stays in force for its path until the next call replaces it.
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

// The marker keeps a parameter that was not sent apart from one sent empty.
std::string param(const sim::RecordedRequest& r, const std::string& name) {
    auto it = r.params.find(name);
    return it == r.params.end() ? "<absent>" : it->second;
}

TEST(MidpointsEndpoint, NestedAndBareMapsGiveTheSamePrices) {
    ScriptedApi api;
    // 0.5 and 0.25 are exact in binary, so whole maps can be compared without a tolerance.
    const std::map<std::string, double> want{{"1", 0.5}, {"2", 0.25}};
    // The two bodies swap which price is text and which is a number. Null, empty text and zero
    // must leave no entry, so just ids 1 and 2 remain.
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
    // The 500 case carries a body that would give a price under 200, so the status alone causes
    // the fallback. Valid JSON of the wrong shape also falls back, while an unreadable price or
    // body is a failure.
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
    // The text "0.47" parses to the same double as the literal, so exact equality holds.
    EXPECT_EQ(fetch_midpoint("9", 4.0), 0.47);
    EXPECT_EQ(param(api.requests_to("/midpoint").back(), "token_id"), "9");
    // An object without mid gives 0.0, whereas the unreadable mid below gives no value.
    api.reply("/midpoint", R"({"other":1})");
    EXPECT_EQ(fetch_midpoint("9", 4.0), 0.0);
    api.reply("/midpoint", R"({"mid":"x"})");
    EXPECT_FALSE(fetch_midpoint("9", 4.0));
    // The body is well formed, so the 404 is what withholds the price.
    api.reply("/midpoint", R"({"mid":0.5})", 404);
    EXPECT_FALSE(fetch_midpoint("9", 4.0));
}

}  // namespace
}  // namespace echolyte::monitor

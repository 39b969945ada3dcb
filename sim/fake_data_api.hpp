#pragma once

#include <mutex>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "sim/fake_token_facts.hpp"
#include "sim/http_fake.hpp"

namespace echolyte::sim {

/// Body of every retired v1 route of the data API, sent with HTTP 410.
inline constexpr const char* DATA_V1_RETIRED_BODY =
    R"({"error":"Data API v1 has been retired","migration":"https://data-api.polymarket.com/v2/"})";

/// A row under the data API's v2 field names: the v1 (camelCase) names of the program's
/// records (transactionHash, usdcSize, asset ...) are renamed, every other key kept.
[[nodiscard]] nlohmann::json v2_row(const nlohmann::json& row);

/// Which list a v2 route serves.
enum class DataList { activity, positions };

/// Answers a v2 list request from `rows` (newest first, v2 names) the way the data API does:
/// `user` required (rows of another `proxy_wallet` are left out); `limit` 1..1000, default
/// 100, a larger one refused; `offset` refused; pages only by `cursor`, answered in
/// {"data": [...], "pagination": {"limit", "offset", "has_more", "next_cursor"}}. Activity
/// honours `type` (a comma list of known types), `side`, `start`/`end` (epoch seconds) and
/// `sort_direction`; positions honour `condition` (alias `condition_id`, `conditionId`) and
/// `status` (OPEN by default, listing REDEEMABLE rows too; REDEEMABLE; CLOSED).
/// Parameters it does not know are ignored.
void serve_data_list(const httplib::Request& req, httplib::Response& res,
                     const nlohmann::json& rows, DataList list);

/// Registers the retired v1 routes of the data API (/activity, /positions, /trades, ...): each
/// answers 410 with the retirement notice (recorded in `log` when given).
void add_retired_v1_routes(httplib::Server& server, RequestLog* log = nullptr);

/// A loopback stand-in for the exchange's public data API: /v2/activity, /v2/positions and
/// /v2/tokens, scriptable per test; the v1 routes answer 410. Further routes can be added to
/// http().server() before start().
class FakeDataApi {
  public:
    FakeDataApi();
    FakeDataApi(const FakeDataApi&) = delete;
    FakeDataApi& operator=(const FakeDataApi&) = delete;

    /// Binds 127.0.0.1:0 and serves; false when binding failed.
    bool start();
    void stop();
    /// "http://127.0.0.1:{port}".
    [[nodiscard]] std::string base_url() const;
    [[nodiscard]] HttpFake& http() { return m_http; }

    /// The activity rows, newest first (given under v1 or v2 names; served under v2 names).
    void set_activity(const nlohmann::json& rows);
    /// Prepends one row (the trader's newest activity).
    void add_activity(const nlohmann::json& row);
    /// Answers /v2/activity with this status and body as they stand (until set_activity), sent
    /// as `content_type` (a proxy's error page comes as "text/html").
    void set_activity_reply(int status, std::string body,
                            std::string content_type = "application/json");

    /// The account's position rows, each completed to the real /v2/positions row (see
    /// position_row); `status` narrows the list (default OPEN, which lists REDEEMABLE rows too).
    void set_positions(const nlohmann::json& rows);
    /// Answers /v2/positions with this status and body as they stand (until set_positions).
    void set_positions_reply(int status, std::string body);

    /// The token facts GET /v2/tokens answers from.
    [[nodiscard]] FakeTokenFacts& tokens() { return m_tokens; }

    /// Delay before every answer, in milliseconds.
    void set_delay_ms(int ms);

    /// Requests to a path (the v2 routes and the retired ones), oldest first, each with its
    /// parameters (`user`) and arrival time (see most_in_window); each is recorded before it is
    /// answered, so a caller that got its answer finds its request here.
    [[nodiscard]] std::vector<RecordedRequest> requests_to(const std::string& path) const;
    void clear_requests();

  private:
    struct Reply {
        int status = 200;
        std::string body;
        bool raw = false;
        std::string content_type = "application/json";
    };
    void serve(const httplib::Request& req, httplib::Response& res, DataList list);

    HttpFake m_http;
    mutable std::mutex m_mutex;
    nlohmann::json m_activity = nlohmann::json::array();
    nlohmann::json m_positions = nlohmann::json::array();
    Reply m_activity_reply;
    Reply m_positions_reply;
    int m_delay_ms = 0;
    RequestLog m_log;
    FakeTokenFacts m_tokens;
};

}  // namespace echolyte::sim

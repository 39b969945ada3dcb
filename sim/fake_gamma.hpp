#pragma once

#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "sim/fake_clob.hpp"
#include "sim/http_fake.hpp"

namespace echolyte::sim {

/// A loopback stand-in for the exchange's markets API ("Gamma"). GET /markets/keyset filters by
/// `clob_token_ids` or `position_ids` (each may repeat and hold a comma list, at most 100
/// values), `closed` (false by default, true or any), `limit` (at most 100) and
/// `after_cursor`, refuses `offset` with 422, and answers {"markets": [...], "next_cursor"}
/// (no cursor on the last page). The deprecated GET /markets takes `clob_token_ids`, leaves
/// closed markets out unless `closed` asks for them, answers a bare list and carries the
/// Deprecation and Sunset headers. Markets answer in Gamma's shape: `question`, `conditionId`,
/// `outcomes` as JSON text, `version` "v1" with `clobTokenIds` (JSON text) or "v2" with
/// `positionIds` (a list of decimal texts), `negRisk`, `orderPriceMinTickSize`,
/// `orderMinSize`, `closed`, `acceptingOrders`.
class FakeGamma {
  public:
    FakeGamma();
    FakeGamma(const FakeGamma&) = delete;
    FakeGamma& operator=(const FakeGamma&) = delete;

    /// Binds 127.0.0.1:0 and serves; false when binding failed.
    bool start();
    void stop();
    [[nodiscard]] std::string base_url() const { return m_http.base_url(); }

    /// Lists a market; `position_v2` makes it a Protocol V2 market (version "v2").
    void add_market(const FakeMarket& market, bool position_v2 = false);
    /// Merges fields into a listed market's JSON (its `closed` state, a fee schedule ...); a
    /// closed market is no longer accepting orders unless the fields say otherwise.
    void set_market_fields(const std::string& condition_id, nlohmann::json fields);
    /// Answers /markets and /markets/keyset with this status and body until cleared (nullopt).
    void set_reply(std::optional<std::pair<int, std::string>> reply);
    /// Delay before every answer, in milliseconds.
    void set_delay_ms(int ms);

    /// Requests to /markets and /markets/keyset, oldest first (recorded before they are
    /// answered).
    [[nodiscard]] std::vector<RecordedRequest> requests() const;
    void clear_requests();

  private:
    struct Listed {
        FakeMarket market;
        bool position_v2 = false;
        nlohmann::json extra = nlohmann::json::object();
    };
    [[nodiscard]] static nlohmann::json market_json(const Listed& m, int id);
    void serve(const httplib::Request& req, httplib::Response& res, bool keyset);

    HttpFake m_http;
    mutable std::mutex m_mutex;
    std::vector<Listed> m_markets;
    std::optional<std::pair<int, std::string>> m_reply;
    int m_delay_ms = 0;
    RequestLog m_log;
};

}  // namespace echolyte::sim

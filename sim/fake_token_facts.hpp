#pragma once

#include <mutex>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "sim/fake_clob.hpp"
#include "sim/http_fake.hpp"

namespace echolyte::sim {

/// The data API's GET /v2/tokens as it answers: `token_id` (a comma list, or repeated) names up
/// to 50 distinct tokens, or `condition` up to 10 markets (every token of each); neither, both,
/// or too many is 400 {"error"}. The answer is {"data": [row, ...]} in the order asked, with no
/// row for an unknown id. Every row carries every field (null when unknown): token_id,
/// condition_id, structural_condition_id, module (v1_ctf, binary, neg_risk, combo),
/// outcome_index, clob_index, outcome, opposite_token_id, resolved, final_price (a number),
/// title, market_slug, closed, neg_risk, neg_risk_market_id, question_index, event_id (a
/// number), event_slug.
class FakeTokenFacts {
  public:
    /// Rows for every token of a market (module from its kind: v1_ctf, neg_risk or binary).
    void add_market(const FakeMarket& market, bool position_v2 = false);
    /// Adds or replaces one row; fields not given are filled as the data API does.
    void set_row(const nlohmann::json& row);
    /// The market closes and resolves: its winning token pays 1, the others 0.
    void resolve(const std::string& condition_id, const std::string& winning_token);
    /// Answers with this status and body until cleared (status 0).
    void set_reply(int status, std::string body);

    /// Registers GET /v2/tokens on a server (recorded in `log` when given).
    void add_route(httplib::Server& server, RequestLog* log = nullptr);

  private:
    void serve(const httplib::Request& req, httplib::Response& res);

    mutable std::mutex m_mutex;
    std::vector<nlohmann::json> m_rows;
    int m_reply_status = 0;
    std::string m_reply_body;
};

}  // namespace echolyte::sim

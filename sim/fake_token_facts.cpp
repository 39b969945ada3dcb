/*
 * Keeps a table of token rows and answers token queries over HTTP from it. Tests fill the table
 * with whole markets or single rows, and every addition goes through set_row, which completes the
 * row and replaces one with the same token id. resolve then changes the rows of one condition in
 * place. A request is served from a copy of the table, unless a canned reply is set, which takes
 * precedence over everything else. One mutex guards the rows and the canned reply, since requests
 * may arrive on the server's threads.
 */
#include "sim/fake_token_facts.hpp"

#include <algorithm>
#include <cctype>
#include <sstream>

namespace echolyte::sim {

namespace {

using nlohmann::json;

// Both limits apply to distinct values, because values_of has removed repeats before the count.
constexpr std::size_t MAX_TOKEN_IDS = 50;
constexpr std::size_t MAX_CONDITIONS = 10;

/// Every field of a /v2/tokens row, null unless the test gave it.
json complete(const json& given) {
    // module, outcome_index and resolved start with real values; the other fields start as null.
    json row{{"token_id", nullptr},
             {"condition_id", nullptr},
             {"structural_condition_id", nullptr},
             {"module", "v1_ctf"},
             {"outcome_index", 0},
             {"clob_index", nullptr},
             {"outcome", nullptr},
             {"opposite_token_id", nullptr},
             {"resolved", false},
             {"final_price", nullptr},
             {"title", nullptr},
             {"market_slug", nullptr},
             {"closed", nullptr},
             {"neg_risk", nullptr},
             {"neg_risk_market_id", nullptr},
             {"question_index", nullptr},
             {"event_id", nullptr},
             {"event_slug", nullptr}};
    // Keys outside the list above are dropped, so a misspelt field leaves its default in place. A
    // null given on purpose replaces the default.
    for (const auto& [key, value] : given.items())
        if (row.contains(key)) row[key] = value;
    return row;
}

// Joins repeated parameters and comma lists in the order asked, skipping empty pieces and repeats:
// token_id=7,8&token_id=7 gives 7 and 8.
std::vector<std::string> values_of(const httplib::Request& req, const char* name) {
    std::vector<std::string> out;
    const auto n = req.get_param_value_count(name);
    for (std::size_t i = 0; i < n; ++i) {
        std::stringstream in(req.get_param_value(name, i));
        for (std::string v; std::getline(in, v, ',');)
            if (!v.empty() && std::find(out.begin(), out.end(), v) == out.end()) out.push_back(v);
    }
    return out;
}

std::string lower(std::string s) {
    for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

}  // namespace

// Writes one row per token, numbered by its place in the market. neg_risk affects the module only
// when position_v2 is set; otherwise it is v1_ctf.
void FakeTokenFacts::add_market(const FakeMarket& market, bool position_v2) {
    const std::string module = !position_v2 ? "v1_ctf" : market.neg_risk ? "neg_risk" : "binary";
    // Runs of other characters become one dash, with none at either end: "Will BTC rise?" gives
    // "will-btc-rise".
    std::string slug;
    for (char c : market.question) {
        if (std::isalnum(static_cast<unsigned char>(c)) != 0)
            slug += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        else if (!slug.empty() && slug.back() != '-')
            slug += '-';
    }
    while (!slug.empty() && slug.back() == '-') slug.pop_back();
    const auto& tokens = market.tokens;
    for (std::size_t i = 0; i < tokens.size(); ++i) {
        json row{{"token_id", tokens[i].first},
                 {"condition_id", market.condition_id},
                 {"module", module},
                 {"outcome_index", static_cast<int>(i)},
                 {"clob_index", static_cast<int>(i)},
                 {"outcome", tokens[i].second},
                 {"resolved", false},
                 {"title", market.question},
                 {"market_slug", slug},
                 {"closed", false},
                 {"neg_risk", market.neg_risk},
                 {"event_id", 40000 + static_cast<int>(m_rows.size())},
                 {"event_slug", slug}};
        // An opposite exists only in a pair, where 1 - i turns 0 into 1 and 1 into 0. Otherwise
        // the field stays null.
        if (tokens.size() == 2) row["opposite_token_id"] = tokens[1 - i].first;
        set_row(row);
    }
}

// Replaces the whole row and does not merge: a field set earlier and omitted now returns to its
// default. The replaced row keeps its place in the table.
void FakeTokenFacts::set_row(const json& row) {
    json full = complete(row);
    std::lock_guard lock(m_mutex);
    for (auto& r : m_rows) {
        if (r["token_id"] == full["token_id"]) {
            r = std::move(full);
            return;
        }
    }
    m_rows.push_back(std::move(full));
}

// Compares the condition id in exact case, unlike serve. An unknown condition changes nothing, and
// a winning token that matches no row leaves every token of the condition at 0.
void FakeTokenFacts::resolve(const std::string& condition_id, const std::string& winning_token) {
    std::lock_guard lock(m_mutex);
    for (auto& r : m_rows) {
        if (r["condition_id"] != condition_id) continue;
        r["closed"] = true;
        r["resolved"] = true;
        r["final_price"] = r["token_id"] == winning_token ? 1 : 0;
    }
}

void FakeTokenFacts::set_reply(int status, std::string body) {
    std::lock_guard lock(m_mutex);
    m_reply_status = status;
    m_reply_body = std::move(body);
}

// The handler keeps `this` and `log` as plain pointers, so both must live as long as the server
// can call it. Requests are recorded before they are served, so refused ones are in the log too.
void FakeTokenFacts::add_route(httplib::Server& server, RequestLog* log) {
    server.Get("/v2/tokens", [this, log](const httplib::Request& req, httplib::Response& res) {
        if (log != nullptr) log->record(req);
        serve(req, res);
    });
}

void FakeTokenFacts::serve(const httplib::Request& req, httplib::Response& res) {
    auto bad = [&](const std::string& what) { reply_json(res, json{{"error", what}}.dump(), 400); };
    std::vector<json> rows;
    {
        std::lock_guard lock(m_mutex);
        // Comes before any check of the parameters, so a canned reply answers even an invalid
        // request. Status 0 means none is set.
        if (m_reply_status != 0) return reply_json(res, m_reply_body, m_reply_status);
        // Copied so that the search and the reply run without the lock.
        rows = m_rows;
    }
    const auto ids = values_of(req, "token_id");
    const auto conditions = values_of(req, "condition");
    // The two are equal when both are missing or both are given, so one test refuses both cases.
    if (ids.empty() == conditions.empty())
        return bad("provide exactly one of token_id or condition");
    if (ids.size() > MAX_TOKEN_IDS) return bad("at most 50 token_id values");
    if (conditions.size() > MAX_CONDITIONS) return bad("at most 10 condition values");
    // One bad id refuses the whole request, even when the others are known.
    for (const auto& id : ids)
        if (id.size() > 78 || id.find_first_not_of("0123456789") != std::string::npos)
            return bad("invalid token_id: " + id);
    json data = json::array();
    // Looping over the ids outside and the rows inside gives the order asked; an unknown id simply
    // adds nothing.
    for (const auto& id : ids)
        for (const auto& r : rows)
            if (r["token_id"] == id) data.push_back(r);
    // A row added without a condition has null there, and reading that as a string would throw,
    // hence the type check. Case is ignored on both sides.
    for (const auto& c : conditions)
        for (const auto& r : rows)
            if (r["condition_id"].is_string() &&
                lower(r["condition_id"].get<std::string>()) == lower(c))
                data.push_back(r);
    reply_json(res, json{{"data", data}}.dump());
}

}  // namespace echolyte::sim

/*
 * Answers activity and position list requests over HTTP from rows held in memory, with canned
 * replies and delays on demand. Setters store rows in v2 form; a request is recorded, the rows and
 * any scripted reply are copied under m_mutex, the delay is waited out, and then either the reply
 * goes out raw or the rows pass through parameter checks, filters, ordering and cursor paging. The
 * list, token and retired routes share one request log. Filtering reads v2 names alone, so rows
 * handed straight to serve_data_list must already use them.
 */
#include "sim/fake_data_api.hpp"

#include <algorithm>
#include <chrono>
#include <optional>
#include <set>
#include <sstream>
#include <thread>

#include "sim/cursor.hpp"
#include "sim/fake_position_rows.hpp"

namespace echolyte::sim {

namespace {

using nlohmann::json;

// The data API's v2 names of fields that v1 wrote in camelCase (and the program's records
// keep). Written out here, apart from the program's own table, so the fake does not share a
// mistake with the code it checks.
const std::pair<const char*, const char*> V2_NAMES[] = {
    {"proxyWallet", "proxy_wallet"},
    {"conditionId", "condition_id"},
    {"usdcSize", "usdc_size"},
    {"transactionHash", "transaction_hash"},
    {"asset", "token_id"},
    {"outcomeIndex", "outcome_index"},
    {"eventSlug", "event_slug"},
    {"profileImage", "profile_image"},
    {"profileImageOptimized", "profile_image_optimized"},
    {"isCombo", "is_combo"},
};

const std::set<std::string> ACTIVITY_TYPES = {
    "TRADE",           "SPLIT",   "MERGE",      "REDEEM",       "CONVERSION",
    "MIGRATION",       "REWARD",  "YIELD",      "MAKER_REBATE", "TAKER_REBATE",
    "REFERRAL_REWARD", "DEPOSIT", "WITHDRAWAL", "TIP",
};

constexpr int DEFAULT_LIMIT = 100;
constexpr int MAX_LIMIT = 1000;

std::string param(const httplib::Request& req, const char* name) {
    return req.has_param(name) ? req.get_param_value(name) : std::string();
}

std::string lower(std::string s) {
    for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

std::vector<std::string> comma_list(const std::string& text) {
    std::vector<std::string> out;
    std::stringstream in(text);
    for (std::string part; std::getline(in, part, ',');)
        if (!part.empty()) out.push_back(part);
    return out;
}

void bad_request(httplib::Response& res, const std::string& what) {
    reply_json(res, json{{"error", what}}.dump(), 400);
}

// Accepts text only when std::stoll consumes all of it: "12x" stops at used = 2 of 3 characters
// and gives nullopt, as do empty text and a number too large for long long.
std::optional<long long> whole_number(const std::string& text) {
    if (text.empty()) return std::nullopt;
    try {
        std::size_t used = 0;
        const long long v = std::stoll(text, &used);
        if (used != text.size()) return std::nullopt;
        return v;
    } catch (...) {
        return std::nullopt;
    }
}

// Reads a number or a numeric string; a missing or unreadable field counts as 0.0, so a row with
// no timestamp fails a positive start bound.
double number(const json& row, const char* key) {
    auto it = row.find(key);
    if (it == row.end()) return 0.0;
    if (it->is_number()) return it->get<double>();
    if (it->is_string()) {
        try {
            return std::stod(it->get<std::string>());
        } catch (...) {
        }
    }
    return 0.0;
}

std::string text(const json& row, const char* key) {
    auto it = row.find(key);
    return it != row.end() && it->is_string() ? it->get<std::string>() : std::string();
}

}  // namespace

// Keys are visited in sorted order, and in each pair of V2_NAMES the v1 name sorts before its v2
// name, so when a row carries both, the v2 value is written last and wins. A row that is not an
// object comes back unchanged.
json v2_row(const json& row) {
    if (!row.is_object()) return row;
    json out = json::object();
    for (const auto& [key, value] : row.items()) {
        std::string name = key;
        for (const auto& [v1, v2] : V2_NAMES)
            if (key == v1) name = v2;
        out[name] = value;
    }
    return out;
}

void serve_data_list(const httplib::Request& req, httplib::Response& res, const json& rows,
                     DataList list) {
    const std::string user = lower(param(req, "user"));
    std::vector<std::string> conditions;
    for (const char* alias : {"condition", "condition_id", "conditionId"})
        for (auto& c : comma_list(param(req, alias))) conditions.push_back(lower(c));
    // A position list may be asked for by condition alone; the activity list needs a user, and a
    // condition does not replace it.
    if (user.empty() && (list == DataList::activity || conditions.empty()))
        return bad_request(
            res, list == DataList::activity ? "user is required" : "user or condition is required");
    if (req.has_param("offset")) return bad_request(res, "offset is not supported; use cursor");
    int limit = DEFAULT_LIMIT;
    if (req.has_param("limit")) {
        auto v = whole_number(param(req, "limit"));
        if (!v || *v < 1 || *v > MAX_LIMIT)
            return bad_request(res, "limit must be between 1 and 1000");
        limit = static_cast<int>(*v);
    }
    // Type, time and direction are checked for either list, so a bad value gets a 400 on positions
    // too, though only activity is filtered by type and time.
    std::set<std::string> types;
    for (const auto& t : comma_list(param(req, "type"))) {
        if (!ACTIVITY_TYPES.contains(t)) return bad_request(res, "invalid type: " + t);
        types.insert(t);
    }
    std::optional<long long> start, end;
    for (auto [name, slot] : {std::pair{"start", &start}, std::pair{"end", &end}}) {
        if (!req.has_param(name)) continue;
        *slot = whole_number(param(req, name));
        if (!*slot) return bad_request(res, std::string("invalid ") + name);
    }
    const std::string direction = param(req, "sort_direction");
    if (!direction.empty() && direction != "ASC" && direction != "DESC")
        return bad_request(res, "invalid sort_direction");
    const std::string side = param(req, "side");
    const std::string status = param(req, "status");
    // What matters here is whether position_listed gives a value, not which one: no value marks an
    // unknown status. The per-row call in the loop uses the value itself.
    if (list == DataList::positions && !position_listed(status, "OPEN"))
        return bad_request(res, "invalid status: " + status);

    std::vector<json> kept;
    for (const auto& row : rows) {
        if (!row.is_object()) continue;
        const std::string wallet = lower(text(row, "proxy_wallet"));
        // A row that names no wallet passes for any user, so rows can be scripted without
        // proxy_wallet.
        if (!user.empty() && !wallet.empty() && wallet != user) continue;
        if (list == DataList::activity) {
            if (!types.empty() && !types.contains(text(row, "type"))) continue;
            if (!side.empty() && text(row, "side") != side) continue;
            const double t = number(row, "timestamp");
            // Both bounds are inclusive: with start=100 and end=200, rows stamped 100 and 200
            // stay.
            if (start && t < static_cast<double>(*start)) continue;
            if (end && t > static_cast<double>(*end)) continue;
        } else if ((!conditions.empty() &&
                    std::find(conditions.begin(), conditions.end(),
                              lower(text(row, "condition_id"))) == conditions.end()) ||
                   !position_listed(status, text(row, "status")).value_or(false)) {
            continue;
        }
        kept.push_back(row);
        // A position row always names its wallet.
        if (list == DataList::positions && wallet.empty() && !user.empty())
            kept.back()["proxy_wallet"] = user;
    }
    // Rows come newest first, so ascending order is a plain reversal. It must precede paging,
    // since cursor offsets count positions in the filtered and ordered list; a client has to
    // repeat the same filters with each cursor.
    if (direction == "ASC") std::reverse(kept.begin(), kept.end());

    std::size_t offset = 0;
    if (req.has_param("cursor")) {
        auto at = cursor_offset(param(req, "cursor"));
        if (!at) return bad_request(res, "invalid cursor");
        offset = *at;
    }
    json data = json::array();
    for (std::size_t i = offset; i < kept.size() && data.size() < static_cast<std::size_t>(limit);
         ++i)
        data.push_back(kept[i]);
    // With 250 kept rows, limit 100 and offset 200, data gets 50 rows and next is 250, which is
    // not below 250, so has_more is false and next_cursor null. An offset past the end gives an
    // empty last page.
    const std::size_t next = offset + data.size();
    const bool more = next < kept.size();
    reply_json(res, json{{"data", data},
                         {"pagination",
                          {{"limit", limit},
                           {"offset", offset},
                           {"has_more", more},
                           {"next_cursor", more ? json(cursor_of(next)) : json(nullptr)}}}}
                        .dump());
}

void add_retired_v1_routes(httplib::Server& server, RequestLog* log) {
    for (const char* path :
         {"/activity", "/positions", "/trades", "/value", "/holders", "/closed-positions"}) {
        server.Get(path, [log](const httplib::Request& req, httplib::Response& res) {
            if (log != nullptr) log->record(req);
            reply_json(res, DATA_V1_RETIRED_BODY, 410);
        });
    }
}

FakeDataApi::FakeDataApi() {
    // One request per connection: a client's idle keep-alive connection would otherwise hold
    // stop() for the server's keep-alive time-out.
    m_http.server().set_keep_alive_max_count(1);
    m_http.server().Get("/v2/activity",
                        [this](const httplib::Request& req, httplib::Response& res) {
                            serve(req, res, DataList::activity);
                        });
    m_http.server().Get("/v2/positions",
                        [this](const httplib::Request& req, httplib::Response& res) {
                            serve(req, res, DataList::positions);
                        });
    m_tokens.add_route(m_http.server(), &m_log);
    add_retired_v1_routes(m_http.server(), &m_log);
}

// The lock is released before the sleep, so a long delay blocks no setter, and a change made
// during the delay shows only in later answers. A raw reply skips serve_data_list, so even a
// request without user gets it.
void FakeDataApi::serve(const httplib::Request& req, httplib::Response& res, DataList list) {
    m_log.record(req);
    Reply reply;
    json rows;
    int delay = 0;
    {
        std::lock_guard lock(m_mutex);
        reply = list == DataList::activity ? m_activity_reply : m_positions_reply;
        rows = list == DataList::activity ? m_activity : m_positions;
        delay = m_delay_ms;
    }
    if (delay > 0) std::this_thread::sleep_for(std::chrono::milliseconds(delay));
    if (reply.raw) {
        res.status = reply.status;
        res.set_content(reply.body, reply.content_type);
        return;
    }
    serve_data_list(req, res, rows, list);
}

bool FakeDataApi::start() {
    return m_http.start();
}
void FakeDataApi::stop() {
    m_http.stop();
}
std::string FakeDataApi::base_url() const {
    return m_http.base_url();
}

namespace {
// Anything but an array becomes an empty list, so m_activity stays an array and add_activity can
// insert into it.
json v2_rows(const json& rows) {
    json out = json::array();
    if (rows.is_array())
        for (const auto& r : rows) out.push_back(v2_row(r));
    return out;
}
}  // namespace

void FakeDataApi::set_activity(const json& rows) {
    std::lock_guard lock(m_mutex);
    m_activity = v2_rows(rows);
    m_activity_reply = Reply{};
}

// Inserting at the front keeps the newest-first order that sorting and paging rely on. A scripted
// raw reply stays in force, since m_activity_reply is not touched.
void FakeDataApi::add_activity(const json& row) {
    std::lock_guard lock(m_mutex);
    m_activity.insert(m_activity.begin(), v2_row(row));
}

void FakeDataApi::set_activity_reply(int status, std::string body, std::string content_type) {
    std::lock_guard lock(m_mutex);
    m_activity_reply = Reply{status, std::move(body), true, std::move(content_type)};
}

// The rows are completed before the lock is taken, so request handlers wait only for the move.
void FakeDataApi::set_positions(const json& rows) {
    json complete = json::array();
    if (rows.is_array())
        for (const auto& r : rows) complete.push_back(position_row(r));
    std::lock_guard lock(m_mutex);
    m_positions = std::move(complete);
    m_positions_reply = Reply{};
}

void FakeDataApi::set_positions_reply(int status, std::string body) {
    std::lock_guard lock(m_mutex);
    // The content type is left out of the initializer and keeps its default, application/json.
    m_positions_reply = Reply{status, std::move(body), true};
}

void FakeDataApi::set_delay_ms(int ms) {
    std::lock_guard lock(m_mutex);
    m_delay_ms = ms;
}

std::vector<RecordedRequest> FakeDataApi::requests_to(const std::string& path) const {
    return m_log.to(path);
}

void FakeDataApi::clear_requests() {
    m_log.clear();
}

}  // namespace echolyte::sim

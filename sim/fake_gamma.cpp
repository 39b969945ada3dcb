/*
 * Serves a scripted market list on two HTTP routes that share one handler: a plain array and a
 * cursor-paged form. The handler records the request, copies the markets, scripted reply and delay
 * under m_mutex, and works on the copies, so a delay does not hold up the setters. Each market is
 * rendered to JSON at request time, with its field overrides merged over the defaults. A market's
 * place in the stored list sets both its id and its cursor, so the order of adding matters.
 */
#include "sim/fake_gamma.hpp"

#include <chrono>
#include <set>
#include <sstream>
#include <thread>

namespace echolyte::sim {

namespace {

using nlohmann::json;

/// Markets Gamma lists when no limit is asked for; the keyset route's largest page; the most
/// values one id filter takes there.
constexpr std::size_t DEFAULT_LIMIT = 20;
constexpr std::size_t KEYSET_LIMIT = 100;
constexpr std::size_t MAX_IDS = 100;

}  // namespace

FakeGamma::FakeGamma() {
    m_http.server().set_keep_alive_max_count(1);  // no idle connection holds stop()
    m_http.server().Get("/markets", [this](const httplib::Request& req, httplib::Response& res) {
        serve(req, res, false);
    });
    m_http.server().Get(
        "/markets/keyset",
        [this](const httplib::Request& req, httplib::Response& res) { serve(req, res, true); });
}

void FakeGamma::serve(const httplib::Request& req, httplib::Response& res, bool keyset) {
    m_log.record(req);
    std::vector<Listed> markets;
    std::optional<std::pair<int, std::string>> reply;
    int delay = 0;
    {
        std::lock_guard lock(m_mutex);
        markets = m_markets;
        reply = m_reply;
        delay = m_delay_ms;
    }
    if (delay > 0) std::this_thread::sleep_for(std::chrono::milliseconds(delay));
    // Set before any answer is written, so scripted replies and refusals on the plain route carry
    // them too.
    if (!keyset) {
        res.set_header("Deprecation", "true");
        res.set_header("Sunset", "Thu, 01 Apr 2027 00:00:00 GMT");
    }
    if (reply) {
        reply_json(res, reply->second, reply->first);
        return;
    }
    auto refuse = [&](const std::string& what) {
        reply_json(res, json{{"error", what}}.dump(), 422);
    };
    if (keyset && req.has_param("offset"))
        return refuse("offset is not supported on keyset pagination; use after_cursor");
    // Each filter may repeat and may hold a comma list.
    std::set<std::string> wanted;
    // Both filters feed one set, and a market matches when any of its tokens is in it. The keyset
    // maximum is per filter and counts repeats: clob_token_ids=a,b with clob_token_ids=a counts 3
    // though wanted holds 2. The plain route ignores position_ids.
    for (const char* filter : {"clob_token_ids", "position_ids"}) {
        if (!keyset && std::string(filter) == "position_ids") continue;
        std::size_t count = 0;
        const auto n = req.get_param_value_count(filter);
        for (std::size_t i = 0; i < n; ++i) {
            std::stringstream in(req.get_param_value(filter, i));
            for (std::string id; std::getline(in, id, ',');) {
                if (id.empty()) continue;
                wanted.insert(id);
                ++count;
            }
        }
        if (keyset && count > MAX_IDS) return refuse(std::string(filter) + ": at most 100 values");
    }
    // Closed markets are left out unless asked for; "any", accepted only by the keyset route,
    // passes both closed tests in the loop below.
    const std::string closed = req.has_param("closed") ? req.get_param_value("closed") : "false";
    if (closed != "false" && closed != "true" && (!keyset || closed != "any"))
        return refuse("invalid closed: " + closed);
    std::size_t limit = keyset ? KEYSET_LIMIT : DEFAULT_LIMIT;
    if (req.has_param("limit")) {
        try {
            limit = std::stoul(req.get_param_value("limit"));
        } catch (...) {
            return refuse("invalid limit");
        }
        if (keyset && (limit < 1 || limit > KEYSET_LIMIT)) return refuse("limit must be 1..100");
    }
    // The cursor is an index into the full market list, not a count of matches, so a page resumes
    // at the first matching market that did not fit.
    std::size_t start = 0;
    if (keyset && req.has_param("after_cursor")) {
        try {
            start = std::stoul(req.get_param_value("after_cursor"));
        } catch (...) {
            return refuse("invalid after_cursor");
        }
    }
    json list = json::array();
    // Zero can mean no further page: next is set only once the list holds limit markets, and the
    // keyset limit is at least 1, so next is then at least 1. With limit 2 and markets 0 to 3, of
    // which 1 is closed, 0 and 2 are listed and next is 3.
    std::size_t next = 0;
    for (std::size_t i = start; i < markets.size(); ++i) {
        // Rendered before filtering because closed may come from an override. The id follows from
        // the index, 500001 for the first market, whatever the filters.
        const json m = market_json(markets[i], static_cast<int>(i) + 500001);
        const bool is_closed = m.value("closed", false);
        if ((closed == "false" && is_closed) || (closed == "true" && !is_closed)) continue;
        bool match = wanted.empty();
        for (const auto& [id, outcome] : markets[i].market.tokens)
            match = match || wanted.contains(id);
        if (!match) continue;
        if (list.size() >= limit) {
            next = i;
            break;
        }
        list.push_back(m);
    }
    if (!keyset) return reply_json(res, list.dump());
    json body{{"markets", list}};
    if (next != 0) body["next_cursor"] = std::to_string(next);
    reply_json(res, body.dump());
}

bool FakeGamma::start() {
    return m_http.start();
}

void FakeGamma::stop() {
    m_http.stop();
}

void FakeGamma::add_market(const FakeMarket& market, bool position_v2) {
    std::lock_guard lock(m_mutex);
    m_markets.push_back({market, position_v2, json::object()});
}

// Overrides add up over calls. A null removes an earlier override, so the default from market_json
// shows again; an unknown condition id changes nothing.
void FakeGamma::set_market_fields(const std::string& condition_id, json fields) {
    std::lock_guard lock(m_mutex);
    for (auto& m : m_markets) {
        if (m.market.condition_id != condition_id) continue;
        // Closing a market also stops its orders unless the caller says otherwise. The flag is
        // stored in extra, so a later closed=false alone leaves acceptingOrders false.
        if (fields.value("closed", false) && !fields.contains("acceptingOrders"))
            fields["acceptingOrders"] = false;
        m.extra.merge_patch(fields);
    }
}

void FakeGamma::set_reply(std::optional<std::pair<int, std::string>> reply) {
    std::lock_guard lock(m_mutex);
    m_reply = std::move(reply);
}

void FakeGamma::set_delay_ms(int ms) {
    std::lock_guard lock(m_mutex);
    m_delay_ms = ms;
}

std::vector<RecordedRequest> FakeGamma::requests() const {
    return m_log.all();  // only the two market routes are served
}

void FakeGamma::clear_requests() {
    m_log.clear();
}

// Outcomes, ids and prices are filled in one pass, so the same index means the same token in each.
// tick_size must parse as a number, as std::stod throws otherwise.
json FakeGamma::market_json(const Listed& l, int id) {
    const FakeMarket& m = l.market;
    json outcomes = json::array();
    json ids = json::array();
    json prices = json::array();
    for (const auto& [token, outcome] : m.tokens) {
        outcomes.push_back(outcome);
        ids.push_back(token);
        prices.push_back("0.5");
    }
    json out{{"id", std::to_string(id)},
             {"question", m.question},
             {"conditionId", m.condition_id},
             {"slug", "market-" + std::to_string(id)},
             {"outcomes", outcomes.dump()},
             {"outcomePrices", prices.dump()},
             {"active", true},
             {"closed", false},
             {"acceptingOrders", true},
             {"enableOrderBook", true},
             {"negRisk", m.neg_risk},
             {"orderPriceMinTickSize", std::stod(m.tick_size)},
             {"orderMinSize", m.min_order_size},
             {"version", l.position_v2 ? "v2" : "v1"},
             {"feesEnabled", m.fee_rate > 0}};
    // The taker fee schedule of a market that charges one (the markets API's shape).
    if (m.fee_rate > 0)
        out["feeSchedule"] = {{"rate", m.fee_rate},
                              {"exponent", m.fee_exponent},
                              {"takerOnly", true},
                              {"rebateRate", 0.25}};
    // Version 1 markets name their CTF token ids as JSON text, version 2 markets their
    // position ids as a list.
    if (l.position_v2)
        out["positionIds"] = ids;
    else
        out["clobTokenIds"] = ids.dump();
    // Merged last so overrides win over everything above. Objects merge key by key: where a fee
    // schedule exists, an override holding only rate keeps its other fields.
    out.merge_patch(l.extra);
    return out;
}

}  // namespace echolyte::sim

/*
 * Serves the public half of a simulated order book over HTTP and holds the switches that script
 * its answers. A request meets the overrides first; one that matches none goes on to its route,
 * where recorded() logs it before the handler builds JSON from the stored markets and midpoints.
 * The setters and the handlers share that data under m_mutex, so it can be changed while the
 * server is answering. stop() lets hanging answers go before it shuts the parts down, and start()
 * allows hangs again.
 */
#include "sim/fake_clob.hpp"

#include <algorithm>
#include <sstream>

#include "sim/cursor.hpp"
#include "sim/fake_user_channel.hpp"
#include "trading/amounts.hpp"

namespace echolyte::sim {

namespace {

using nlohmann::json;

// A missing parameter reads as empty text, so the handlers look up an absent token_id like an
// unknown one.
std::string param(const httplib::Request& req, const char* name) {
    return req.has_param(name) ? req.get_param_value(name) : std::string();
}

std::string mid_text(double mid) {
    return trading::shortest_text(mid);
}

// Returns void, so a void handler can answer and leave in one statement with return
// not_found(...).
void not_found(httplib::Response& res, const char* what) {
    reply_json(res, json{{"error", what}}.dump(), 404);
}

/// A market as the order book describes it (GET /markets/{condition_id} and the /markets list).
json market_json(const FakeMarket& m, const std::map<std::string, double>& midpoints) {
    json tokens = json::array();
    for (const auto& [id, outcome] : m.tokens) {
        // 0.5 stands in until set_midpoint() has given the token a price.
        json t{{"token_id", id}, {"outcome", outcome}, {"price", 0.5}, {"winner", false}};
        if (auto mid = midpoints.find(id); mid != midpoints.end()) t["price"] = mid->second;
        tokens.push_back(std::move(t));
    }
    // The state flags are constants, so a listed market looks open for orders. tick_size is kept
    // as text and must parse as a number, otherwise std::stod throws inside the handler.
    return json{{"enable_order_book", true},
                {"active", true},
                {"closed", false},
                {"archived", false},
                {"accepting_orders", true},
                {"minimum_order_size", m.min_order_size},
                {"minimum_tick_size", std::stod(m.tick_size)},
                {"condition_id", m.condition_id},
                {"question", m.question},
                {"tokens", std::move(tokens)},
                {"neg_risk", m.neg_risk}};
}

}  // namespace

// ---- scripted refusals with the exchange's own words ----

OrderRefusal OrderRefusal::not_enough_balance() {
    // The values fill mode, status, message and hang_s in the order of declaration. The later
    // fields keep their defaults: no stated wait, no code, and the order is not placed first.
    // Reordering the struct would change the meaning of these lists.
    return {Mode::error_body, 400, "not enough balance / allowance", 0.0};
}
OrderRefusal OrderRefusal::duplicated() {
    return {Mode::error_body, 400, "order {hash} is invalid. Duplicated.", 0.0};
}
OrderRefusal OrderRefusal::market_closed() {
    return {Mode::error_body, 400, "market closed", 0.0};
}
OrderRefusal OrderRefusal::not_ready() {
    return {Mode::error_body, 400, "the market is not yet ready to process new orders", 0.0};
}
OrderRefusal OrderRefusal::engine_restart_425() {
    return {Mode::error_body, 425, "Too Early", 0.0};
}
OrderRefusal OrderRefusal::server_error_500() {
    return {Mode::error_body, 500, "could not run the execution", 0.0};
}
OrderRefusal OrderRefusal::trading_disabled_503() {
    return {Mode::error_body, 503,
            "Trading is currently disabled. Check polymarket.com for updates", 0.0};
}
OrderRefusal OrderRefusal::refused_with_200(std::string message) {
    return {Mode::success_false, 200, std::move(message), 0.0};
}
OrderRefusal OrderRefusal::hang(double seconds) {
    return {Mode::hang, 0, "", seconds};
}

// ---- set-up ----

FakeClob::FakeClob(int keep_alive_s) {
    m_http.server().set_keep_alive_timeout(keep_alive_s);
    // Runs before route matching, so an override also answers paths and methods that have no
    // route.
    m_http.server().set_pre_routing_handler(
        [this](const httplib::Request& req, httplib::Response& res) {
            // Not logged here, since the recorded() wrapper of the route does it; logging in both
            // places would count the request twice.
            if (!apply_override(req, res)) return httplib::Server::HandlerResponse::Unhandled;
            record(req);  // the body of an overridden request is not read
            return httplib::Server::HandlerResponse::Handled;
        });
    register_public_routes();
    register_private_routes();
    register_book_routes();
}

// The handlers capture this, so serving has to end before the members are destroyed.
FakeClob::~FakeClob() {
    stop();
}

bool FakeClob::start() {
    {
        std::lock_guard lock(m_mutex);
        m_stopping = false;
    }
    // Started ahead of the server, so that the first request already finds the scheduler started.
    m_scheduler.start();
    return m_http.start();
}

void FakeClob::stop() {
    {
        // Set before the wake-up below: an answer that reaches hang_for() later sees the flag and
        // returns at once.
        std::lock_guard lock(m_mutex);
        m_stopping = true;  // no answer hangs from here on
    }
    // Frees the handlers already waiting, which could otherwise hold up the server's stop. The
    // mutex is not held from here on, because a handler finishing its answer may need it.
    release_hangs();
    m_scheduler.stop();
    m_http.stop();
    if (m_channel) m_channel->stop();
}

void FakeClob::release_hangs() {
    {
        std::lock_guard lock(m_mutex);
        // A counter instead of a flag needs no reset: each waiter compares it with the number it
        // saw on entry.
        ++m_releases;
    }
    m_hang_cv.notify_all();
}

void FakeClob::hang_for(double seconds) {
    // The caller must not hold m_mutex, which is not recursive. The wait releases it, so other
    // requests and setters go on meanwhile.
    std::unique_lock lock(m_mutex);
    // Ends at the next release_hangs() (or after the time), so later hangs hang again.
    const std::uint64_t released = m_releases;
    // The predicate also absorbs spurious wake-ups. A hang that began at count 3 ends when the
    // count becomes 4; one that begins afterwards stores 4 and waits for 5.
    m_hang_cv.wait_for(lock, std::chrono::duration<double>(seconds),
                       [this, released] { return m_releases != released || m_stopping; });
}

// Duplicates are not checked; lookups by token or condition id return the market added first.
// Growing the vector can move its elements, which is why pointers from market_of() must not
// outlive the lock.
void FakeClob::add_market(const FakeMarket& market) {
    std::lock_guard lock(m_mutex);
    m_markets.push_back(market);
}

// Neither the range nor the token is checked. A token of no listed market still gets its price
// from /midpoint and /midpoints, but not from /book.
void FakeClob::set_midpoint(const std::string& token_id, double mid) {
    std::lock_guard lock(m_mutex);
    m_midpoints[token_id] = mid;
}

void FakeClob::set_markets_shape(MarketsShape shape) {
    std::lock_guard lock(m_mutex);
    m_markets_shape = shape;  // the list answers in the exchange's one shape whatever this says
}

void FakeClob::set_markets_page_size(std::size_t n) {
    std::lock_guard lock(m_mutex);
    // A page size of 0 would return no markets and the same next cursor again, so a client
    // following the cursors would never finish.
    m_markets_page = n == 0 ? 1 : n;
}

// Replaces all three values: leaving out the region clears the initial one.
void FakeClob::set_geoblock(const std::string& country, bool blocked, const std::string& region) {
    std::lock_guard lock(m_mutex);
    m_geo_country = country;
    m_geo_region = region;
    m_geo_blocked = blocked;
}

void FakeClob::set_midpoints_shape(MidpointsShape shape) {
    std::lock_guard lock(m_mutex);
    m_midpoints_shape = shape;
}

// The path is compared without the query string. A second override for the same path replaces the
// first.
void FakeClob::override_route(const std::string& path, int status, const std::string& body) {
    std::lock_guard lock(m_mutex);
    m_overrides[path] = {status, body};
}

void FakeClob::clear_override(const std::string& path) {
    std::lock_guard lock(m_mutex);
    m_overrides.erase(path);
}

bool FakeClob::apply_override(const httplib::Request& req, httplib::Response& res) {
    std::lock_guard lock(m_mutex);
    auto it = m_overrides.find(req.path);
    if (it == m_overrides.end()) {
        // "/data/order/*" stands for every path that begins with "/data/order/".
        it = std::find_if(m_overrides.begin(), m_overrides.end(), [&](const auto& o) {
            const std::string& path = o.first;
            return !path.empty() && path.back() == '*' &&
                   req.path.compare(0, path.size() - 1, path, 0, path.size() - 1) == 0;
        });
        if (it == m_overrides.end()) return false;
    }
    reply_json(res, it->second.second, it->second.first);
    return true;
}

void FakeClob::record(const httplib::Request& req) {
    m_log.record(req);
}

httplib::Server::Handler FakeClob::recorded(
    std::function<void(const httplib::Request&, httplib::Response&)> fn) {
    // The closure owns fn, because the server keeps the handler long after registration has
    // returned.
    return [this, fn = std::move(fn)](const httplib::Request& req, httplib::Response& res) {
        record(req);
        fn(req, res);
    };
}

std::vector<RecordedRequest> FakeClob::requests() const {
    return m_log.all();
}

std::vector<RecordedRequest> FakeClob::requests_to(const std::string& path) const {
    return m_log.to(path);
}

void FakeClob::clear_requests() {
    m_log.clear();
}

// The caller holds m_mutex and uses the pointer only while holding it. Null means that no market
// lists the token.
const FakeMarket* FakeClob::market_of(const std::string& token_id) const {
    for (const auto& m : m_markets)
        for (const auto& t : m.tokens)
            if (t.first == token_id) return &m;
    return nullptr;
}

std::vector<AcceptedOrder> FakeClob::accepted_orders() const {
    // Returns a copy made under the lock, so the caller can read it while further orders arrive.
    std::lock_guard lock(m_mutex);
    return m_accepted;
}

int FakeClob::auth_failures() const {
    std::lock_guard lock(m_mutex);
    return m_auth_failures;
}

// ---- public endpoints ----

void FakeClob::register_public_routes() {
    auto& s = m_http.server();

    // The list of every market, page by page; it takes no filter (clob_token_ids is ignored).
    s.Get(
        "/markets", recorded([this](const httplib::Request& req, httplib::Response& res) {
            std::lock_guard lock(m_mutex);
            std::size_t offset = 0;
            if (req.has_param("next_cursor")) {
                // Only texts made by cursor_of() are taken. END_CURSOR is not one of them, so a
                // client that asks on after the last page gets a 400.
                auto at = cursor_offset(param(req, "next_cursor"));
                if (!at) {
                    reply_json(res, R"({"error":"invalid next_cursor"})", 400);
                    return;
                }
                offset = *at;
            }
            json data = json::array();
            // An offset past the end gives an empty page that carries END_CURSOR, not an error.
            for (std::size_t i = offset; i < m_markets.size() && data.size() < m_markets_page; ++i)
                data.push_back(market_json(m_markets[i], m_midpoints));
            // With 1200 markets and pages of 500 the offsets are 0, 500 and 1000; the third page
            // holds 200, so next is 1200 and the list ends.
            const std::size_t next = offset + data.size();
            reply_json(res, json{{"limit", m_markets_page},
                                 {"count", data.size()},
                                 {"next_cursor", next < m_markets.size() ? cursor_of(next)
                                                                         : std::string(END_CURSOR)},
                                 {"data", data}}
                                .dump());
        }));

    // The pattern accepts an empty id on purpose of the check below, which answers 400 where an
    // unmatched route would give a plain 404.
    s.Get(R"(/markets-by-token/([^/]*))",
          recorded([this](const httplib::Request& req, httplib::Response& res) {
              const std::string token = req.matches[1];
              if (token.empty()) {
                  reply_json(res, R"({"error":"Invalid market - empty token_id"})", 400);
                  return;
              }
              std::lock_guard lock(m_mutex);
              const FakeMarket* m = market_of(token);
              if (m == nullptr) return not_found(res, "Market not found for token");
              // The other token of a pair, or empty text when the market has only one.
              const std::string other =
                  m->tokens.size() > 1
                      ? (m->tokens[0].first == token ? m->tokens[1].first : m->tokens[0].first)
                      : std::string();
              // The market's first token is the primary one whichever was asked for: with tokens A
              // and B, both requests answer A as primary and B as secondary. front() is valid
              // because market_of() found the token in this list.
              const bool primary = m->tokens.front().first == token;
              reply_json(res, json{{"condition_id", m->condition_id},
                                   {"primary_token_id", primary ? token : other},
                                   {"secondary_token_id", primary ? other : token}}
                                  .dump());
          }));

    s.Get(R"(/markets/(0x[0-9a-fA-F]+))",
          recorded([this](const httplib::Request& req, httplib::Response& res) {
              const std::string condition = req.matches[1];
              std::lock_guard lock(m_mutex);
              for (const auto& m : m_markets) {
                  // The comparison is exact, so the letter case of the hexadecimal digits has to
                  // match the stored id.
                  if (m.condition_id == condition) {
                      reply_json(res, market_json(m, m_midpoints).dump());
                      return;
                  }
              }
              not_found(res, "market not found");
          }));

    s.Get("/midpoints", recorded([this](const httplib::Request& req, httplib::Response& res) {
              std::lock_guard lock(m_mutex);
              if (m_midpoints_shape == MidpointsShape::server_error) {
                  reply_json(res, R"({"error":"Internal Server Error"})", 500);
                  return;
              }
              json mids = json::object();
              std::stringstream ids(param(req, "token_ids"));
              // Ids without a midpoint are left out instead of failing the request, so the answer
              // can hold fewer entries than were asked for, or none. Spaces around the commas are
              // not trimmed.
              for (std::string id; std::getline(ids, id, ',');)
                  if (auto it = m_midpoints.find(id); it != m_midpoints.end())
                      mids[id] = mid_text(it->second);
              reply_json(res, m_midpoints_shape == MidpointsShape::nested_mid
                                  ? json{{"mid", mids}}.dump()
                                  : mids.dump());
          }));

    s.Get("/midpoint", recorded([this](const httplib::Request& req, httplib::Response& res) {
              std::lock_guard lock(m_mutex);
              auto it = m_midpoints.find(param(req, "token_id"));
              // Unlike /midpoints, which skips an unknown token, the single lookup answers 404.
              if (it == m_midpoints.end()) {
                  not_found(res, "No orderbook exists for the requested token id");
                  return;
              }
              reply_json(res, json{{"mid", mid_text(it->second)}}.dump());
          }));

    // The exchange's region check lives on polymarket.com; its answer's shape is the same.
    s.Get("/api/geoblock", recorded([this](const httplib::Request& req, httplib::Response& res) {
              std::lock_guard lock(m_mutex);
              reply_json(res, json{{"blocked", m_geo_blocked},
                                   {"ip", req.remote_addr},
                                   {"country", m_geo_country},
                                   {"region", m_geo_region}}
                                  .dump());
          }));

    s.Get("/tick-size", recorded([this](const httplib::Request& req, httplib::Response& res) {
              std::lock_guard lock(m_mutex);
              const FakeMarket* m = market_of(param(req, "token_id"));
              if (m == nullptr) return not_found(res, "market not found");
              // The exchange sends the tick as a JSON number.
              reply_json(res, json{{"minimum_tick_size", std::stod(m->tick_size)}}.dump());
          }));

    s.Get("/neg-risk", recorded([this](const httplib::Request& req, httplib::Response& res) {
              std::lock_guard lock(m_mutex);
              const FakeMarket* m = market_of(param(req, "token_id"));
              if (m == nullptr) return not_found(res, "market not found");
              reply_json(res, json{{"neg_risk", m->neg_risk}}.dump());
          }));

    s.Get("/book", recorded([this](const httplib::Request& req, httplib::Response& res) {
              const std::string token = param(req, "token_id");
              std::lock_guard lock(m_mutex);
              const FakeMarket* m = market_of(token);
              if (m == nullptr)
                  return not_found(res, "No orderbook exists for the requested token id");
              const double tick = std::stod(m->tick_size);
              json bids = json::array();
              json asks = json::array();
              // A listed token without a midpoint still gets a 200 answer, with both sides empty.
              if (auto it = m_midpoints.find(token); it != m_midpoints.end()) {
                  // One level per side, a tick away from the midpoint: 0.5 with tick 0.01 gives a
                  // bid at 0.49 and an ask at 0.51. A price below one tick is dropped, so a
                  // midpoint of 0.01 has no bid.
                  if (it->second - tick >= tick)
                      bids.push_back({{"price", mid_text(it->second - tick)}, {"size", "100"}});
                  // The mirror limit is one tick below 1: a midpoint of 0.99 would put the ask at
                  // 1.0, so there is none.
                  if (it->second + tick <= 1.0 - tick)
                      asks.push_back({{"price", mid_text(it->second + tick)}, {"size", "100"}});
              }
              // The tick goes out here as the stored text, whereas /tick-size and the market list
              // send a number.
              reply_json(res, json{{"market", m->condition_id},
                                   {"asset_id", token},
                                   {"bids", bids},
                                   {"asks", asks},
                                   {"min_order_size", trading::shortest_text(m->min_order_size)},
                                   {"tick_size", m->tick_size},
                                   {"neg_risk", m->neg_risk}}
                                  .dump());
          }));
}

}  // namespace echolyte::sim

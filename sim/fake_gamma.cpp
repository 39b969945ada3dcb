#include "sim/fake_gamma.hpp"

#include <chrono>
#include <set>
#include <sstream>
#include <thread>

namespace echolyte::sim {

namespace {

using nlohmann::json;

/// Markets Gamma lists when no filter narrows the list.
constexpr std::size_t DEFAULT_LIMIT = 20;

}  // namespace

FakeGamma::FakeGamma() {
    m_http.server().set_keep_alive_max_count(1);  // no idle connection holds stop()
    m_http.server().Get("/markets", [this](const httplib::Request& req, httplib::Response& res) {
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
        if (reply) {
            reply_json(res, reply->second, reply->first);
            return;
        }
        // The filter may repeat and may hold a comma list.
        std::set<std::string> wanted;
        const auto n = req.get_param_value_count("clob_token_ids");
        for (std::size_t i = 0; i < n; ++i) {
            std::stringstream in(req.get_param_value("clob_token_ids", i));
            for (std::string id; std::getline(in, id, ',');)
                if (!id.empty()) wanted.insert(id);
        }
        json list = json::array();
        for (std::size_t i = 0; i < markets.size(); ++i) {
            bool match = wanted.empty() && list.size() < DEFAULT_LIMIT;
            for (const auto& [id, outcome] : markets[i].market.tokens)
                match = match || wanted.count(id) != 0;
            if (match) list.push_back(market_json(markets[i], static_cast<int>(i) + 500001));
        }
        reply_json(res, list.dump());
    });
}

bool FakeGamma::start() {
    return m_http.start();
}

void FakeGamma::stop() {
    m_http.stop();
}

void FakeGamma::add_market(const FakeMarket& market, bool position_v2) {
    std::lock_guard lock(m_mutex);
    m_markets.push_back({market, position_v2});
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
    return m_log.to("/markets");
}

void FakeGamma::clear_requests() {
    m_log.clear();
}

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
    return out;
}

}  // namespace echolyte::sim

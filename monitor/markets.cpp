/*
 * Finds the market an outcome token belongs to and turns the JSON of either service into one
 * MarketListing. lookup_market asks lookup_gamma first and goes on to lookup_clob when that does
 * not find the token; each fetches, parses without exceptions and hands the JSON to its reader,
 * gamma_listing or clob_listing. The small field readers at the top turn missing or malformed
 * values into a neutral one, so a bad optional field does not lose the market. A lookup stores
 * nothing itself: its caller passes a found listing to cache_listing, which fills the token name
 * cache and the market info cache.
 */
#include "monitor/markets.hpp"

#include <cmath>
#include <mutex>

#include <boost/multiprecision/cpp_int.hpp>

#include "core/config.hpp"
#include "core/numbers.hpp"
#include "core/registries.hpp"
#include "monitor/endpoints.hpp"
#include "monitor/http_client.hpp"

namespace echolyte::monitor {

namespace {

using ojson = nlohmann::ordered_json;
using Status = MarketLookup::Status;

/// A list that the listing gives either as JSON or as JSON text ("[\"Yes\", \"No\"]").
std::vector<std::string> text_list(const ojson& obj, const char* key) {
    std::vector<std::string> out;
    auto it = obj.find(key);
    if (it == obj.end()) return out;
    ojson list = *it;
    // Text that is no valid JSON parses to a discarded value, which the array test below turns
    // into an empty list instead of an exception.
    if (list.is_string()) list = ojson::parse(list.get<std::string>(), nullptr, false);
    if (!list.is_array()) return out;
    for (const auto& v : list) {
        // Each entry read puts out exactly one entry, because callers pair two lists by position:
        // ["Yes", null, "No"] becomes "Yes", "", "No". Integers become their decimal text.
        if (v.is_string())
            out.push_back(v.get<std::string>());
        else if (v.is_number_unsigned() || v.is_number_integer())
            out.push_back(v.dump());
        else
            out.emplace_back();
    }
    return out;
}

// Only a real JSON boolean counts. The text "false" or the number 0 reads as nothing, so callers
// fall back to their own default.
std::optional<bool> flag(const ojson& obj, const char* key) {
    auto it = obj.find(key);
    if (it == obj.end() || !it->is_boolean()) return std::nullopt;
    return it->get<bool>();
}

// An absent, unreadable, non-finite or non-positive size comes out as 0, so the result is never
// negative or NaN.
double min_size_of(const ojson& obj, const char* key) {
    auto it = obj.find(key);
    if (it == obj.end()) return 0.0;
    auto v = json_number(*it);
    return v && std::isfinite(*v) && *v > 0 ? *v : 0.0;
}

/// A decimal number sent as a JSON number or as decimal text.
std::optional<double> decimal_of(const ojson& obj, const char* key) {
    auto it = obj.find(key);
    if (it == obj.end()) return std::nullopt;
    auto v = json_number(*it);
    if (!v || !std::isfinite(*v)) return std::nullopt;
    return v;
}

/// The taker fee schedule of a markets-API market: `feeSchedule` {rate, exponent, takerOnly,
/// rebateRate} (exponent 1 when absent) beside `feesEnabled`. A market whose fees are off
/// charges nothing; one that says nothing leaves the schedule unknown.
void read_fee_schedule(const ojson& m, core::MarketInfo& info) {
    const auto enabled = flag(m, "feesEnabled");
    auto schedule = m.find("feeSchedule");
    const bool has_schedule = schedule != m.end() && schedule->is_object();
    // Fees switched off win over a schedule sent beside them. An absent flag falls through, so a
    // valid schedule still counts without it.
    if (enabled && !*enabled) {
        info.fee_known = true;
        info.fee_rate = 0.0;
        return;
    }
    if (!has_schedule) {
        // Fees on without a schedule: the rate is not known here.
        return;
    }
    const auto rate = decimal_of(*schedule, "rate");
    // A rate outside 0 to below 1 leaves info untouched, fee_known included.
    if (!rate || *rate < 0 || *rate >= 1) return;
    const auto exponent = decimal_of(*schedule, "exponent");
    info.fee_known = true;
    info.fee_rate = *rate;
    // A bad exponent does not discard the rate: 0.02 with exponent 2 is kept as sent, while 0.02
    // with exponent 0 or 12 is stored with exponent 1.
    info.fee_exponent = exponent && *exponent > 0 && *exponent <= 10 ? *exponent : 1.0;
}

std::string title_of(const ojson& market) {
    for (const char* key : {"question", "title"}) {
        if (const ojson* v = json_truthy(market, key); v && v->is_string())
            return v->get<std::string>();
    }
    return {};
}

/// The taker fee rate of a Gamma market: its `feeSchedule.rate` when fees are enabled, 0 when
/// `feesEnabled` is false; nothing when the listing does not say.
std::optional<double> fee_rate_of(const ojson& market) {
    // An empty optional does not equal false, so a listing without the flag goes on to its
    // schedule; only an explicit false gives 0.
    if (flag(market, "feesEnabled") == false) return 0.0;
    auto schedule = market.find("feeSchedule");
    if (schedule == market.end() || !schedule->is_object()) return std::nullopt;
    auto rate = schedule->find("rate");
    if (rate == schedule->end()) return std::nullopt;
    auto v = json_number(*rate);
    if (!v || !std::isfinite(*v) || *v < 0) return std::nullopt;
    return v;
}

MarketLookup failed(std::string what) {
    MarketLookup out;
    out.status = Status::failed;
    out.error = std::move(what);
    return out;
}

MarketLookup unknown() {
    MarketLookup out;
    out.status = Status::unknown;
    return out;
}

MarketLookup found(MarketListing market) {
    MarketLookup out;
    out.status = Status::found;
    out.market = std::move(market);
    return out;
}

}  // namespace

// A listed token without an outcome name gives an empty string, which differs from the nothing
// returned for a token that is not listed.
std::optional<std::string> MarketListing::outcome_of(const std::string& token_id) const {
    for (const auto& [id, outcome] : tokens)
        if (id == token_id) return outcome;
    return std::nullopt;
}

int exchange_version_of_token(std::string_view token_id) {
    using boost::multiprecision::cpp_int;
    // The largest 256-bit number has 78 digits, so longer text is refused before a big integer is
    // built from it.
    if (token_id.empty() || token_id.size() > 78) return 0;
    for (char c : token_id)
        if (c < '0' || c > '9') return 0;
    const cpp_int v(std::string{token_id});
    // Some 78-digit numbers still exceed 256 bits; they are refused here.
    if ((v >> 256) != 0) return 0;
    // Shifting by 40 and masking 64 bits leaves bits 40 to 103. For 1099511627776 (2 to the power
    // 40) the result is 1, hence version 2; for 12345 it is 0, hence version 3.
    const cpp_int middle = (v >> 40) & ((cpp_int(1) << 64) - 1);
    return middle == 0 ? 3 : 2;
}

// The value passes through a double, so the number 0.01 and the text "0.010" give the same tick
// text.
std::string tick_text(const ojson& value) {
    auto v = json_number(value);
    if (!v || !std::isfinite(*v) || *v <= 0.0 || *v >= 1.0) return {};
    return core::py_repr(*v);
}

std::optional<MarketListing> gamma_listing(const ojson& body, const std::string& token_id) {
    const ojson* list = &body;
    if (body.is_object()) {
        // /markets/keyset answers {markets, next_cursor}; older listings {data} or a bare list.
        auto data = body.find("markets");
        if (data == body.end()) data = body.find("data");
        if (data == body.end()) return std::nullopt;
        list = &*data;
    }
    if (!list->is_array()) return std::nullopt;
    for (const auto& m : *list) {
        if (!m.is_object()) continue;
        const std::string version = json_text(m, "version");
        std::vector<std::string> ids =
            text_list(m, version == "v2" ? "positionIds" : "clobTokenIds");
        // Only a market that names no version and has no clobTokenIds is tried by its positionIds.
        if (ids.empty() && version.empty()) ids = text_list(m, "positionIds");
        bool listed = false;
        for (const auto& id : ids) listed = listed || id == token_id;
        if (!listed) continue;

        const std::vector<std::string> outcomes = text_list(m, "outcomes");
        MarketListing out;
        out.question = title_of(m);
        // The index runs over the unfiltered ids, so skipping an empty id does not shift the
        // names: ids "", "7" with outcomes "Yes", "No" store only "7" with "No".
        for (std::size_t i = 0; i < ids.size(); ++i)
            if (!ids[i].empty())
                out.tokens.emplace_back(ids[i], i < outcomes.size() ? outcomes[i] : "");
        out.info.condition_id = json_text(m, "conditionId");
        if (auto it = m.find("orderPriceMinTickSize"); it != m.end())
            out.info.tick_size = tick_text(*it);
        out.info.min_size = min_size_of(m, "orderMinSize");
        out.info.neg_risk = flag(m, "negRisk");
        // The market's stated version decides; the bits of the token id are read only when it is
        // neither v1 nor v2.
        out.info.exchange_version = version == "v2"   ? 3
                                    : version == "v1" ? 2
                                                      : exchange_version_of_token(token_id);
        // Flags the listing leaves out default to an open market that accepts orders.
        out.info.closed = flag(m, "closed").value_or(false);
        out.info.accepting_orders = flag(m, "acceptingOrders").value_or(true);
        read_fee_schedule(m, out.info);
        out.info.source = SOURCE_GAMMA;
        // The fee is kept in two places: info holds the rate with its exponent and known mark,
        // fee_rate the plain rate or nothing.
        out.fee_rate = fee_rate_of(m);
        return out;
    }
    return std::nullopt;
}

std::optional<MarketListing> clob_listing(const ojson& market, const std::string& token_id) {
    if (!market.is_object()) return std::nullopt;
    auto tokens = market.find("tokens");
    if (tokens == market.end() || !tokens->is_array()) return std::nullopt;
    MarketListing out;
    for (const auto& t : *tokens) {
        if (!t.is_object()) continue;
        std::string id = json_text(t, "token_id");
        if (!id.empty()) out.tokens.emplace_back(std::move(id), json_text(t, "outcome"));
    }
    // This check needs the collected pairs, since outcome_of searches out.tokens.
    if (!out.outcome_of(token_id)) return std::nullopt;
    out.question = title_of(market);
    out.info.condition_id = json_text(market, "condition_id");
    if (auto it = market.find("minimum_tick_size"); it != market.end())
        out.info.tick_size = tick_text(*it);
    out.info.min_size = min_size_of(market, "minimum_order_size");
    out.info.neg_risk = flag(market, "neg_risk");
    out.info.exchange_version = exchange_version_of_token(token_id);
    out.info.closed = flag(market, "closed").value_or(false);
    out.info.accepting_orders = flag(market, "accepting_orders").value_or(true);
    out.info.source = SOURCE_CLOB;
    return out;
}

MarketLookup lookup_gamma(const std::string& token_id, double timeout_s) {
    // The keyset route, with closed markets asked for: /markets leaves them out by default (and
    // is deprecated). A Protocol V2 position is found by its position id, a CTF token by its
    // token id.
    const char* filter =
        exchange_version_of_token(token_id) == 3 ? "position_ids" : "clob_token_ids";
    const HttpResponse r = HttpClient::get(core::gamma_api() + GAMMA_MARKETS_ROUTE,
                                           {{filter, token_id}, {"closed", "any"}}, timeout_s);
    if (!r.ok()) return failed("markets API: " + r.describe());
    const ojson body = ojson::parse(r.body, nullptr, false);
    if (body.is_discarded() || !(body.is_array() || body.is_object()))
        return failed("markets API: unexpected answer");
    // A readable answer that does not list the token is unknown, not failed; lookup_market relies
    // on that difference.
    auto market = gamma_listing(body, token_id);
    return market ? found(std::move(*market)) : unknown();
}

MarketLookup lookup_clob(const std::string& token_id, double timeout_s) {
    const std::string host = core::clob_host();
    const HttpResponse by_token = HttpClient::get(
        host + "/markets-by-token/" + HttpClient::url_encode(token_id), {}, timeout_s);
    // Tested ahead of ok(), so a 404 counts as the service's answer that it has no such token and
    // not as a failed request.
    if (by_token.error == HttpError::none && by_token.status == 404) return unknown();
    if (!by_token.ok()) return failed("order book: " + by_token.describe());
    const ojson ids = ojson::parse(by_token.body, nullptr, false);
    const std::string condition = ids.is_object() ? json_text(ids, "condition_id") : "";
    // The second request is addressed by this condition id, so the lookup cannot go on without it.
    if (condition.empty()) return failed("order book: unexpected answer to markets-by-token");

    const HttpResponse r =
        HttpClient::get(host + "/markets/" + HttpClient::url_encode(condition), {}, timeout_s);
    if (r.error == HttpError::none && r.status == 404) return unknown();
    if (!r.ok()) return failed("order book: " + r.describe());
    const ojson market = ojson::parse(r.body, nullptr, false);
    if (!market.is_object()) return failed("order book: unexpected market answer");
    auto listing = clob_listing(market, token_id);
    if (!listing) return unknown();
    // The id that led to this market fills in when the market's own answer omits it.
    if (listing->info.condition_id.empty()) listing->info.condition_id = condition;
    return found(std::move(*listing));
}

MarketLookup lookup_market(const std::string& token_id, double timeout_s) {
    if (token_id.empty()) return unknown();
    // Each service call gets the full timeout_s, so it does not bound the whole lookup.
    MarketLookup gamma = lookup_gamma(token_id, timeout_s);
    if (gamma.status == Status::found) return gamma;
    MarketLookup clob = lookup_clob(token_id, timeout_s);
    if (clob.status == Status::found) return clob;
    // Unknown only when both services answered; otherwise the lookup may succeed later.
    if (gamma.status == Status::failed) return gamma;
    // Gamma answered without the token here, so the order book's result decides between unknown
    // and failed.
    return clob;
}

void cache_listing(const MarketListing& market) {
    auto& names = core::token_cache();
    {
        // put_if_unknown holds this same lock over its check and store, so these names cannot land
        // between the two and be overwritten.
        std::lock_guard lock(names.write_lock());
        for (const auto& [id, outcome] : market.tokens)
            names.put(id, core::TokenInfo{market.question, outcome});
    }
    for (const auto& [id, outcome] : market.tokens) {
        // A copy per token keeps a version derived from one id from carrying over to the next
        // token.
        core::MarketInfo info = market.info;
        // A listing without a version tells it per token by the id.
        if (info.exchange_version == 0) info.exchange_version = exchange_version_of_token(id);
        core::market_info().put(id, std::move(info));
    }
}

}  // namespace echolyte::monitor

/*
 * Finds the tick size and neg-risk flag of a token and keeps them in a cache per host. A read
 * tries the cache, then waits a limited time for a running prefetch of the same token, then does
 * the lookup itself; for tick sizes the market listing is tried before the HTTP request. prefetch
 * runs the same lookups on a background thread and marks the token in m_inflight, guarded by
 * m_inflight_mutex, until they end. Failed lookups are not cached, so a later call tries again.
 */
#include "trading/market_params.hpp"

#include <chrono>

#include <nlohmann/json.hpp>

#include "core/config.hpp"
#include "core/market_info.hpp"
#include "core/run.hpp"
#include "monitor/http_client.hpp"
#include "trading/amounts.hpp"
#include "trading/order_builder.hpp"

namespace echolyte::trading {

namespace {

using monitor::HttpClient;

/// Failure text for a public lookup.
std::string lookup_failure(std::string_view what, const monitor::HttpResponse& r) {
    return std::string(what) + ": " + r.describe();
}

}  // namespace

std::optional<std::string> normalize_tick_size(const std::string& text) {
    std::string t = text;
    while (!t.empty() && (t.back() == ' ' || t.back() == '\n')) t.pop_back();
    if (round_config(t)) return t;
    // A number written another way ("0.010", "1e-2"): compare its shortest form.
    char* end = nullptr;
    const double v = std::strtod(t.c_str(), &end);
    // The first test catches text with no number at all, the second catches leftovers, as in
    // "0.01x".
    if (end == t.c_str() || *end != '\0') return std::nullopt;
    std::string shortest = shortest_text(v);
    if (round_config(shortest)) return shortest;
    return std::nullopt;
}

MarketParams::MarketParams(std::string host) : m_host(std::move(host)) {}

// nullopt covers both a token without an entry and an entry where just the neg-risk flag is known.
std::optional<std::string> MarketParams::cached_tick_size(const std::string& token) const {
    const auto p = m_params.get(token);
    return p ? p->tick : std::nullopt;
}

std::optional<bool> MarketParams::cached_neg_risk(const std::string& token) const {
    const auto p = m_params.get(token);
    return p ? p->neg_risk : std::nullopt;
}

void MarketParams::put(const std::string& token, const std::string& tick, bool neg_risk) {
    m_params.put(token, {tick, neg_risk});
}

void MarketParams::put_tick_size(const std::string& token, const std::string& tick) {
    // The two values arrive separately, so the update touches the tick alone and leaves the flag
    // of the entry as it is.
    m_params.upsert(token, [&](TokenParams& p) { p.tick = tick; });
    (void)core::market_info().set_tick_size(token, tick);
}

void MarketParams::put_neg_risk(const std::string& token, bool neg_risk) {
    m_params.upsert(token, [&](TokenParams& p) { p.neg_risk = neg_risk; });
}

// Both places have to be cleared: lookup_tick_size asks the listing before the host, so a tick
// left there would come straight back into this cache. The neg-risk flag is kept.
void MarketParams::invalidate_tick_size(const std::string& token) {
    (void)m_params.update(token, [](TokenParams& p) { p.tick.reset(); });
    // The market listing's figure is as stale as ours.
    (void)core::market_info().set_tick_size(token, "");
}

std::optional<std::string> MarketParams::listed_tick_size(const std::string& token) {
    const auto listed = core::market_info().get(token);
    if (!listed || listed->tick_size.empty()) return std::nullopt;
    auto tick = normalize_tick_size(listed->tick_size);
    if (!tick) return std::nullopt;
    m_params.upsert(token, [&](TokenParams& p) {
        p.tick = *tick;
        // The listing fills in a flag that is not known yet but does not override one; a known
        // false counts as known.
        if (listed->neg_risk && !p.neg_risk) p.neg_risk = *listed->neg_risk;
    });
    return tick;
}

void MarketParams::await_prefetch(const std::string& token) {
    std::unique_lock lock(m_inflight_mutex);
    // Returns at once when no prefetch of the token is running. The outcome of the wait is
    // ignored, because after a timeout the caller simply does its own lookup.
    m_inflight_done.wait_for(lock, std::chrono::duration<double>(MARKET_PARAMS_TIMEOUT_S),
                             [&] { return !m_inflight.contains(token) || core::shutting_down(); });
}

Result<std::string> MarketParams::tick_size(const std::string& token) {
    if (auto cached = cached_tick_size(token)) return Result<std::string>::ok(*cached);
    await_prefetch(token);
    return lookup_tick_size(token);
}

Result<bool> MarketParams::neg_risk(const std::string& token) {
    if (auto cached = cached_neg_risk(token)) return Result<bool>::ok(*cached);
    await_prefetch(token);
    return lookup_neg_risk(token);
}

Result<std::string> MarketParams::lookup_tick_size(const std::string& token) {
    using R = Result<std::string>;
    // Checked again because the prefetch that tick_size waited for may have filled the entry
    // meanwhile.
    if (auto cached = cached_tick_size(token)) return R::ok(*cached);
    // The market lookup that named the token may have brought its tick size already.
    if (auto listed = listed_tick_size(token)) return R::ok(*listed);
    const auto r =
        HttpClient::get(m_host + "/tick-size", {{"token_id", token}}, MARKET_PARAMS_TIMEOUT_S);
    if (!r.ok()) return R::fail(lookup_failure("tick size lookup failed", r));
    const auto j = r.json();
    if (!j || !j->is_object() || !j->contains("minimum_tick_size"))
        return R::fail("tick size lookup failed: unexpected answer");
    const auto& v = (*j)["minimum_tick_size"];
    std::optional<std::string> tick;
    // The size may come as a JSON number or as a string, and both end in the same normalized text.
    // Another JSON type leaves tick empty and fails below, like a size that round_config does not
    // accept.
    if (v.is_number()) tick = normalize_tick_size(shortest_text(v.get<double>()));
    if (v.is_string()) tick = normalize_tick_size(v.get<std::string>());
    if (!tick) return R::fail("unsupported tick size " + v.dump());
    m_params.upsert(token, [&](TokenParams& p) { p.tick = *tick; });
    return R::ok(*tick);
}

Result<bool> MarketParams::lookup_neg_risk(const std::string& token) {
    using R = Result<bool>;
    if (auto cached = cached_neg_risk(token)) return R::ok(*cached);
    const auto r =
        HttpClient::get(m_host + "/neg-risk", {{"token_id", token}}, MARKET_PARAMS_TIMEOUT_S);
    if (!r.ok()) return R::fail(lookup_failure("neg-risk lookup failed", r));
    const auto j = r.json();
    if (!j || !j->is_object() || !j->contains("neg_risk"))
        return R::fail("neg-risk lookup failed: unexpected answer");
    const auto& v = (*j)["neg_risk"];
    bool flag = false;
    // Besides a boolean, exactly "true" and "false" are accepted as strings. Other values, such as
    // 1 or "True", are an error and do not pass as false.
    if (v.is_boolean()) {
        flag = v.get<bool>();
    } else if (v.is_string() && (v == "true" || v == "false")) {
        flag = v == "true";
    } else {
        return R::fail("neg-risk lookup failed: unexpected answer");
    }
    m_params.upsert(token, [&](TokenParams& p) { p.neg_risk = flag; });
    return R::ok(flag);
}

// Uses the lookup functions and not tick_size or neg_risk: those would wait for the prefetch of
// this token, which is the very work running here, until the timeout. Errors are dropped, since a
// later read repeats the lookup and reports its own.
void MarketParams::fetch_missing(const std::string& token) {
    (void)lookup_tick_size(token);
    // A Protocol V2 position signs for ExchangeV3 whatever its neg-risk flag.
    if (!is_protocol_v2_position(token)) (void)lookup_neg_risk(token);
}

void MarketParams::prefetch(const std::string& token) {
    if (token.empty() || core::shutting_down()) return;
    const bool need_neg = !is_protocol_v2_position(token);
    // A token that needs no flag is complete with its tick alone; otherwise one missing value is
    // enough to start a fetch.
    if (cached_tick_size(token) && (!need_neg || cached_neg_risk(token))) return;
    {
        std::lock_guard lock(m_inflight_mutex);
        // insert reports false when the token is already marked, so a second prefetch of it leaves
        // the work to the first.
        if (!m_inflight.insert(token).second) return;
    }
    // The strong reference is captured by the thread below and keeps this object alive until the
    // fetch ends.
    auto self = weak_from_this().lock();
    // Must run after fetch_missing, so that woken readers find the values in the cache. The mark
    // is erased under the mutex that the waiters' condition is checked with, and the lock is
    // released before they are woken.
    auto done = [](MarketParams& params, const std::string& t) {
        {
            std::lock_guard lock(params.m_inflight_mutex);
            params.m_inflight.erase(t);
        }
        params.m_inflight_done.notify_all();
    };
    if (!self) {  // not owned by a shared pointer: fetch on this thread instead
        fetch_missing(token);
        done(*this, token);
        return;
    }
    // The token is captured by value because the caller's string may be gone before the thread
    // reads it.
    core::start_thread("clob-prefetch", [self, token, done] {
        self->fetch_missing(token);
        done(*self, token);
    });
}

std::shared_ptr<MarketParams> market_params_for(const std::string& host) {
    static std::mutex mutex;
    static std::unordered_map<std::string, std::shared_ptr<MarketParams>> by_host;
    // Held across lookup and creation, so concurrent first calls for one host get the same object
    // and share its cache and in-flight marks.
    std::lock_guard lock(mutex);
    auto& slot = by_host[host];
    if (!slot) slot = std::make_shared<MarketParams>(host);
    return slot;
}

void prefetch_market_params(const std::string& token) {
    market_params_for(core::clob_host())->prefetch(token);
}

}  // namespace echolyte::trading

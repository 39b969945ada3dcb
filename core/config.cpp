/*
 * Turns environment variables into endpoints, timings and order settings, with a built-in default
 * wherever a value is missing or unusable. Nothing is stored here: each call reads its variable
 * again through the env snapshot, so an export_env() shows at the next call. Endpoints and
 * cadences take the raw text, while the order settings go through env_or_empty(), which strips
 * quotes, and are then trimmed. A bad value is replaced without any error.
 */
#include "core/config.hpp"

#include <cmath>

#include "core/env.hpp"
#include "core/numbers.hpp"
#include "core/text.hpp"

namespace echolyte::core {

namespace {
// A variable set to the empty text counts as unset, so clearing it cannot leave a caller with an
// empty URL.
std::string endpoint(const char* var, const char* fallback) {
    auto v = env_raw(var);
    return v && !v->empty() ? *v : std::string(fallback);
}
}  // namespace

std::string data_api() {
    return endpoint("ECHOLYTE_DATA_API", DATA_API_DEFAULT);
}
std::string gamma_api() {
    return endpoint("ECHOLYTE_GAMMA_API", GAMMA_API_DEFAULT);
}
std::string clob_host() {
    return endpoint("ECHOLYTE_CLOB_HOST", CLOB_HOST_DEFAULT);
}
std::string clob_ws() {
    return endpoint("ECHOLYTE_CLOB_WS", CLOB_WS_DEFAULT);
}
std::string node_ws_base() {
    return endpoint("ECHOLYTE_NODE_WS", NODE_WS_DEFAULT);
}
std::string node_http_base() {
    return endpoint("ECHOLYTE_NODE_HTTP", NODE_HTTP_DEFAULT);
}
std::string geoblock_url() {
    return endpoint("ECHOLYTE_GEOBLOCK_URL", GEOBLOCK_URL_DEFAULT);
}

double seconds(const Cadence& c) {
    if (auto v = env_raw(c.env)) {
        // The raw text is parsed, so a number in quotes is refused and the default stands. Zero is
        // refused too, unlike in the order TTLs, where it means "never".
        if (auto d = parse_double(*v); d && *d > 0) return *d;
    }
    return c.seconds;
}

double copy_order_ttl_s() {
    const std::string raw = env_or_empty(COPY_ORDER_TTL_KEY);
    const std::string text(trim(raw));
    if (text.empty()) return DEFAULT_COPY_ORDER_TTL_S;
    const auto v = parse_double(text);
    return v && std::isfinite(*v) && *v >= 0 ? *v : DEFAULT_COPY_ORDER_TTL_S;
}

namespace {
/// A setting read as a number within [low, high]; the default when unset or out of bounds.
double setting_in(const char* key, double low, double high, double fallback) {
    const std::string raw = env_or_empty(key);
    const std::string text(trim(raw));
    if (text.empty()) return fallback;
    const auto v = parse_double(text);
    // An out-of-range value is not clamped: a slippage of 5 gives the default 0.05, not 1.
    return v && std::isfinite(*v) && *v >= low && *v <= high ? *v : fallback;
}
}  // namespace

double sell_order_ttl_s() {
    return setting_in(SELL_ORDER_TTL_KEY, 0.0, 1e9, DEFAULT_SELL_ORDER_TTL_S);
}

double sell_max_slippage() {
    return setting_in(SELL_MAX_SLIPPAGE_KEY, 0.0, 1.0, DEFAULT_SELL_MAX_SLIPPAGE);
}

bool raise_to_min_size() {
    const std::string raw = env_or_empty(MIN_SIZE_POLICY_KEY);
    // Only "skip", in any letter case, turns raising off; a misspelt value raises like an unset
    // one.
    return to_lower(trim(raw)) != "skip";
}

double max_trade_age_s() {
    const std::string raw = env_or_empty(MAX_TRADE_AGE_KEY);
    const std::string text(trim(raw));
    if (text.empty()) return DEFAULT_MAX_TRADE_AGE_S;
    const auto v = parse_double(text);
    return v && std::isfinite(*v) && *v >= 0 ? *v : DEFAULT_MAX_TRADE_AGE_S;
}

}  // namespace echolyte::core

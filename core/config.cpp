/*
 * Reads the program's settings from the environment and turns them into values the rest can use at
 * once. Service addresses and loop intervals fall back to built-in defaults. Trading settings pass
 * through setting_text and number_in, and a value that is refused gives way to its default rather
 * than stopping the program. refused_trading_settings makes the same checks again to tell the user
 * which values were not taken, so a getter and its check must change together.
 */
#include "core/config.hpp"

#include <cmath>
#include <limits>
#include <optional>

#include "core/env.hpp"
#include "core/numbers.hpp"
#include "core/params.hpp"
#include "core/text.hpp"

namespace echolyte::core {

namespace {
// A variable set to an empty string counts as unset. Any other value is returned as it stands,
// with no check of its form.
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
        // Zero, a negative number or text that is no number leaves the built-in interval, so a
        // loop cannot be set to run without a pause this way.
        if (auto d = parse_double(*v); d && *d > 0) return *d;
    }
    return c.seconds;
}

namespace {

/// What the settings hold for a key, quotes and blanks removed; nothing when unset or blank.
std::optional<std::string> setting_text(const char* key) {
    const std::string raw = env_or_empty(key);
    std::string text(trim(raw));
    if (text.empty()) return std::nullopt;
    return text;
}

/// The text as a finite number within [low, high].
std::optional<double> number_in(const std::string& text, double low, double high) {
    // Both bounds are allowed values. Callers that must keep out an end, as price_of does, test
    // for it themselves.
    const auto v = parse_double(text);
    if (v && std::isfinite(*v) && *v >= low && *v <= high) return v;
    return std::nullopt;
}

/// A setting read as a number within [low, high]; the default when unset or out of bounds.
double setting_in(const char* key, double low, double high, double fallback) {
    const auto text = setting_text(key);
    if (!text) return fallback;
    // A value out of bounds is not moved to the nearest bound: a slippage of 1.5 gives the
    // default, not 1.
    return number_in(*text, low, high).value_or(fallback);
}

// The largest finite double, so as an upper bound it lets every finite number through.
constexpr double ANY_SECONDS = std::numeric_limits<double>::max();
constexpr double MAX_SELL_TTL_S = 1e9;

/// A price strictly between 0 and 1.
std::optional<double> price_of(const std::string& text) {
    const auto v = number_in(text, 0.0, 1.0);
    // number_in lets 0 and 1 through, so the ends are shut out here: 0.01 passes, while 0 and 1
    // are refused.
    if (v && *v > 0.0 && *v < 1.0) return v;
    return std::nullopt;
}

/// Each end of the band as the settings give it: nothing when unset, refused or out of (0, 1).
struct BandParts {
    std::optional<double> min;
    std::optional<double> max;
};
// Reads each end by itself, so a bad minimum does not cost the user a good maximum. The defaults
// are left to the callers, which need to know whether an end was given.
BandParts band_parts() {
    BandParts parts;
    if (const auto text = setting_text(MIN_PRICE_KEY)) parts.min = price_of(*text);
    if (const auto text = setting_text(MAX_PRICE_KEY)) parts.max = price_of(*text);
    return parts;
}

}  // namespace

double copy_order_ttl_s() {
    // 0 lies within the bounds and is returned as 0, which means never; it does not bring back the
    // default. The sell order's time works the same way.
    return setting_in(COPY_ORDER_TTL_KEY, 0.0, ANY_SECONDS, DEFAULT_COPY_ORDER_TTL_S);
}

double sell_order_ttl_s() {
    return setting_in(SELL_ORDER_TTL_KEY, 0.0, MAX_SELL_TTL_S, DEFAULT_SELL_ORDER_TTL_S);
}

double sell_max_slippage() {
    return setting_in(SELL_MAX_SLIPPAGE_KEY, 0.0, 1.0, DEFAULT_SELL_MAX_SLIPPAGE);
}

bool raise_to_min_size() {
    const std::string raw = env_or_empty(MIN_SIZE_POLICY_KEY);
    // Only "skip", in any letter case, turns raising off. Unset or misspelled text means raise,
    // which is the default refused_trading_settings names.
    return to_lower(trim(raw)) != "skip";
}

double max_trade_age_s() {
    return setting_in(MAX_TRADE_AGE_KEY, 0.0, ANY_SECONDS, DEFAULT_MAX_TRADE_AGE_S);
}

PriceBand price_band() {
    const BandParts parts = band_parts();
    // An end that was not given takes its default before the two are compared, so one valid
    // setting can still cross the other end's default. With 0.8 as minimum and 0.2 as maximum each
    // is a valid price, but the pair is not, and both are replaced. Equal ends are refused too.
    PriceBand band{parts.min.value_or(MIN_PRICE), parts.max.value_or(MAX_PRICE)};
    // A band with nothing in it would skip every copy: the defaults hold instead.
    if (!(band.min < band.max)) band = {MIN_PRICE, MAX_PRICE};
    return band;
}

bool auto_sell_enabled() {
    const auto text = setting_text(AUTO_SELL_KEY);
    // Only the exact text 0 turns selling off. A word such as "false" leaves it on, and
    // refused_trading_settings reports it.
    return !text || *text != "0";
}

namespace {

/// "KEY=value is refused (form); the default D is used".
std::string refused_line(const char* key, const std::string& text, const char* form,
                         const std::string& fallback) {
    // The value is cut to 40 characters so that a long one cannot swamp the message.
    return std::string(key) + "=" + cut(text, 40) + " is refused (" + form + "); the default " +
           fallback + " is used";
}

/// A number setting that is set and not within [low, high] adds its line.
void check_number(std::vector<std::string>& lines, const char* key, double low, double high,
                  const char* form, double fallback) {
    const auto text = setting_text(key);
    // An unset setting adds no line, since the default is then no surprise. A default below 1 is
    // printed with two decimals and a larger one with none, as in 0.05 and 30.
    if (text && !number_in(*text, low, high))
        lines.push_back(
            refused_line(key, *text, form, format_fixed(fallback, fallback < 1 ? 2 : 0)));
}

void check_band(std::vector<std::string>& lines) {
    constexpr const char* FORM = "a price above 0 and below 1";
    const auto min_text = setting_text(MIN_PRICE_KEY);
    const auto max_text = setting_text(MAX_PRICE_KEY);
    const BandParts parts = band_parts();
    if (min_text && !parts.min)
        lines.push_back(refused_line(MIN_PRICE_KEY, *min_text, FORM, format_fixed(MIN_PRICE, 2)));
    if (max_text && !parts.max)
        lines.push_back(refused_line(MAX_PRICE_KEY, *max_text, FORM, format_fixed(MAX_PRICE, 2)));
    // Repeats the comparison price_band makes, with the same defaults filled in, so this line
    // appears exactly when the band falls back as a whole. It can follow a line about a single
    // end: a refused minimum becomes its default, which may still not be below the maximum given.
    const double low = parts.min.value_or(MIN_PRICE);
    const double high = parts.max.value_or(MAX_PRICE);
    if (!(low < high))
        lines.push_back(
            "MIN_PRICE " + format_fixed(low, 2) + " and MAX_PRICE " + format_fixed(high, 2) +
            " are refused (the lowest price must be below the highest); the "
            "defaults " +
            format_fixed(MIN_PRICE, 2) + " and " + format_fixed(MAX_PRICE, 2) + " are used");
}

}  // namespace

// Returns an empty list when nothing was refused. The bounds are written out again here and have
// to match those of the getters, or a value could be dropped without a line or reported while in
// use.
std::vector<std::string> refused_trading_settings() {
    std::vector<std::string> lines;
    check_band(lines);
    check_number(lines, MAX_TRADE_AGE_KEY, 0.0, ANY_SECONDS, "seconds, 0 or more; 0 means no limit",
                 DEFAULT_MAX_TRADE_AGE_S);
    check_number(lines, COPY_ORDER_TTL_KEY, 0.0, ANY_SECONDS, "seconds, 0 or more; 0 means never",
                 DEFAULT_COPY_ORDER_TTL_S);
    check_number(lines, SELL_ORDER_TTL_KEY, 0.0, MAX_SELL_TTL_S,
                 "seconds, 0 or more; 0 means never", DEFAULT_SELL_ORDER_TTL_S);
    check_number(lines, SELL_MAX_SLIPPAGE_KEY, 0.0, 1.0, "a price difference from 0 to 1",
                 DEFAULT_SELL_MAX_SLIPPAGE);
    if (const auto text = setting_text(MIN_SIZE_POLICY_KEY)) {
        const std::string policy = to_lower(*text);
        // Compared in lower case as in raise_to_min_size, so "Skip" draws no line.
        if (policy != "raise" && policy != "skip")
            lines.push_back(refused_line(MIN_SIZE_POLICY_KEY, *text, "raise or skip", "raise"));
    }
    if (const auto text = setting_text(AUTO_SELL_KEY); text && *text != "0" && *text != "1")
        lines.push_back(refused_line(AUTO_SELL_KEY, *text, "1 on or 0 off", "1"));
    return lines;
}

}  // namespace echolyte::core

/*
 * Checks and tidies what describes a followed trader, and works out its hourly limit. The checks
 * return the first problem found as text. trader_problem() tests the wallet, then leaves the
 * figures to figures_problem(), which ignores the wallet.
 */
#include "core/traders.hpp"

#include <algorithm>
#include <cmath>

#include "core/text.hpp"

namespace echolyte::core {

namespace {

bool is_hex_digit(char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

}  // namespace

std::string trader_key(int n, std::string_view field) {
    std::string key = "TRADER_" + std::to_string(n) + "_";
    key += field;
    return key;
}

bool is_wallet_address(std::string_view text) {
    // The length is tested first, so the two-character prefix is there to skip.
    return text.size() == 42 && text.substr(0, 2) == "0x" &&
           std::all_of(text.begin() + 2, text.end(), is_hex_digit);
}

bool same_wallet(std::string_view a, std::string_view b) {
    return to_lower(a) == to_lower(b);
}

std::string default_trader_label(int n) {
    return n <= 1 ? std::string(TARGET_NAME) : "Trader " + std::to_string(n);
}

std::string clean_trader_label(std::string_view text) {
    std::string kept;
    kept.reserve(text.size());
    for (char c : text) {
        // As a signed char, the bytes of non-ASCII UTF-8 characters would be negative and dropped
        // as control characters.
        const auto u = static_cast<unsigned char>(c);
        if (u >= 0x20 && u != 0x7f) kept += c;
    }
    return cut(trim(kept), MAX_TRADER_LABEL);
}

std::optional<std::string> trader_problem(const TraderConfig& config) {
    if (!is_wallet_address(config.wallet)) return "the wallet is not 0x and 40 hexadecimal digits";
    return figures_problem(config);
}

std::optional<std::string> figures_problem(const TraderConfig& config) {
    // Infinity would pass the comparison alone.
    auto amount = [](double v) { return std::isfinite(v) && v >= 0; };
    if (!amount(config.ratio)) return "the ratio is not a number of 0 or more";
    if (!amount(config.min_orig_bet))
        return "the minimum original bet is not a number of 0 or more";
    if (!amount(config.max_bet)) return "the maximum bet is not a number of 0 or more";
    if (!amount(config.hourly_share) || config.hourly_share > 1.0)
        return "the hourly share is not a fraction from 0 to 1";
    return std::nullopt;
}

double trader_hourly_limit(double share, double account_cap) {
    // A share of 0.25 and a cap of 200 give 50; a cap of 0 gives a limit of 0, not -1. The negated
    // test also catches a NaN share.
    if (!(share > 0) || account_cap < 0) return -1.0;
    return share * account_cap;
}

}  // namespace echolyte::core

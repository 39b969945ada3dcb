#include "trading/order_errors.hpp"

#include <cctype>

namespace echolyte::trading {

namespace {

bool contains(std::string_view text, std::string_view word) {
    return text.find(word) != std::string_view::npos;
}

bool is_space(char c) {
    return std::isspace(static_cast<unsigned char>(c)) != 0;
}
bool is_quote(char c) {
    return c == '\'' || c == '"';
}
bool is_hex(char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
}

/// An error field whose quoted value begins with an order hash, as the exchange words a refusal
/// of an order it already holds: error['"]?\s*:\s*['"]order 0x[0-9a-f]{10,}
bool error_field_names_order(std::string_view t) {
    for (std::size_t at = t.find("error"); at != std::string_view::npos;
         at = t.find("error", at + 1)) {
        std::size_t i = at + 5;
        if (i < t.size() && is_quote(t[i])) ++i;
        while (i < t.size() && is_space(t[i])) ++i;
        if (i >= t.size() || t[i] != ':') continue;
        ++i;
        while (i < t.size() && is_space(t[i])) ++i;
        if (i >= t.size() || !is_quote(t[i])) continue;
        ++i;
        if (t.substr(i, 8) != "order 0x") continue;
        i += 8;
        std::size_t hex = 0;
        while (i + hex < t.size() && is_hex(t[i + hex])) ++hex;
        if (hex >= 10) return true;
    }
    return false;
}

}  // namespace

std::string_view classify_order_error(std::string_view failure_text) {
    std::string lower(failure_text);
    for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    const std::string_view t(lower);
    if (contains(t, "not enough balance") || contains(t, "not enough allowance"))
        return KIND_INSUFFICIENT_BALANCE;
    if (contains(t, "order already exists") || contains(t, "already exists")) return KIND_DUPLICATE;
    if (contains(t, "market closed") || contains(t, "trading paused")) return KIND_MARKET_CLOSED;
    // "lower than the minimum" is the exchange's own wording for an order below the minimum
    // size ("order 0x… is invalid. Size (1.08) lower than the minimum: 5"); it must be caught
    // here, before the order-hash test below would take it for a duplicate.
    if (contains(t, "size lower than minimum") || contains(t, "minimum size") ||
        contains(t, "lower than the minimum"))
        return KIND_SIZE_TOO_SMALL;
    if (contains(t, "end-time") || contains(t, "end time") || contains(t, "expired"))
        return KIND_MARKET_CLOSED;
    if (error_field_names_order(t)) return KIND_DUPLICATE;
    return KIND_OTHER;
}

std::string skip_result(std::string_view kind) {
    std::string out(SKIP_PREFIX);
    out += kind;
    out += "__";
    return out;
}

bool is_skip_result(std::string_view message) {
    return message.starts_with(SKIP_PREFIX);
}

}  // namespace echolyte::trading

#pragma once

// Helpers shared by the fake order book's source files.

#include <cctype>
#include <cmath>
#include <cstdint>
#include <string>

#include <boost/multiprecision/cpp_int.hpp>
#include <nlohmann/json.hpp>

#include "sim/http_fake.hpp"
#include "trading/keccak.hpp"

namespace echolyte::sim::detail {

using boost::multiprecision::cpp_int;

inline std::string lower(std::string s) {
    for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

inline std::string header(const httplib::Request& req, const char* name) {
    return req.has_header(name) ? req.get_header_value(name) : std::string();
}

/// The exchange sends any message containing "not found" as 404, "unauthorized" as 401 and
/// "context canceled" as 400, whatever status the handler meant.
inline int sent_status(int status, const std::string& message) {
    const std::string m = lower(message);
    if (m.find("not found") != std::string::npos) return 404;
    if (m.find("unauthorized") != std::string::npos) return 401;
    if (m.find("context canceled") != std::string::npos) return 400;
    return status;
}

inline void refuse(httplib::Response& res, int status, const std::string& message) {
    reply_json(res, nlohmann::json{{"error", message}}.dump(), sent_status(status, message));
}

/// Base units (6 decimals) as the exchange writes amounts: "14.925372", "5".
inline std::string amount_text(const cpp_int& units) {
    const cpp_int whole = units / 1'000'000;
    std::string frac = cpp_int(units % 1'000'000).str();
    frac.insert(0, 6 - frac.size(), '0');
    while (!frac.empty() && frac.back() == '0') frac.pop_back();
    return whole.str() + (frac.empty() ? "" : "." + frac);
}

/// The exchange's taker fee of `shares_units` (6 decimals) at `price`: shares × rate ×
/// (p × (1 − p))^exponent, rounded down to 0.00001 pUSD, in base units.
inline std::uint64_t taker_fee_units(std::uint64_t shares_units, double price, double rate,
                                     double exponent) {
    if (!(rate > 0) || !(price > 0 && price < 1)) return 0;
    const double shares = static_cast<double>(shares_units) / 1e6;
    const double fee = shares * rate * std::pow(price * (1.0 - price), exponent);
    // In whole 0.00001 (ten base units); a hair over the floor guards exact figures.
    return static_cast<std::uint64_t>(std::floor(fee * 1e5 + 1e-6)) * 10;
}

/// A trade id (the shape of a UUID) for an order's fill.
inline std::string trade_id(const std::string& order_id, std::uint64_t n) {
    const auto h = trading::to_hex(trading::keccak256(order_id + ":" + std::to_string(n)), false);
    return h.substr(0, 8) + "-" + h.substr(8, 4) + "-" + h.substr(12, 4) + "-" + h.substr(16, 4) +
           "-" + h.substr(20, 12);
}

}  // namespace echolyte::sim::detail

/*
 * Turns an order's price and size into maker and taker amounts, and scales such amounts to integer
 * text. The tick's text selects the decimal limits; the limit and market functions round their
 * inputs, multiply or divide them as doubles, and trim the result with round_amount. Decimal
 * counts and texts both rest on shortest_digits, so a value is judged by its printed digits and
 * not by its binary expansion.
 */
#include "trading/amounts.hpp"

#include <array>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <limits>

namespace echolyte::trading {

namespace {

constexpr std::array<double, 16> POW10 = {1e0, 1e1, 1e2,  1e3,  1e4,  1e5,  1e6,  1e7,
                                          1e8, 1e9, 1e10, 1e11, 1e12, 1e13, 1e14, 1e15};

double pow10(int d) {
    if (d >= 0 && d < static_cast<int>(POW10.size())) return POW10[static_cast<std::size_t>(d)];
    return std::pow(10.0, d);
}

/// Shortest round-trip digits of |x| and the decimal exponent of the first digit.
struct Digits {
    std::string digits;  // no leading zeros (but "0" for zero), no trailing zeros
    int exponent = 0;    // value = 0.d1d2d3... × 10^(exponent + 1)
};

// 0.555 prints as 5.55e-01 and gives digits "555" with exponent -1. The sign is dropped, and x
// must be finite because "inf" and "nan" have no exponent part; the callers test for that first.
Digits shortest_digits(double x) {
    std::array<char, 64> buf{};
    auto res = std::to_chars(buf.data(), buf.data() + buf.size(), std::fabs(x),
                             std::chars_format::scientific);
    std::string_view text(buf.data(), static_cast<std::size_t>(res.ptr - buf.data()));
    const auto e = text.find('e');
    Digits out;
    for (char c : text.substr(0, e))
        if (c != '.') out.digits.push_back(c);
    out.exponent = std::atoi(std::string(text.substr(e + 1)).c_str());
    while (out.digits.size() > 1 && out.digits.back() == '0') out.digits.pop_back();
    return out;
}

/// JavaScript's Math.round: the nearest integer, halves toward +infinity.
double js_round(double x) {
    // -2.5 becomes -2 here, where std::round would give -3.
    const double f = std::floor(x);
    return (x - f >= 0.5) ? f + 1.0 : f;
}

double round_amount(double x, int amount_decimals_limit) {
    if (amount_decimals(x) > amount_decimals_limit) {
        x = round_up(x, amount_decimals_limit + 4);
        if (amount_decimals(x) > amount_decimals_limit) x = round_down(x, amount_decimals_limit);
    }
    return x;
}

}  // namespace

// The text must match exactly, so "0.10" gives nullopt. In each row the amount places are the
// price places plus the size places, enough for the exact product of the two.
std::optional<RoundConfig> round_config(std::string_view tick) {
    if (tick == "0.1") return RoundConfig{1, 2, 3};
    if (tick == "0.01") return RoundConfig{2, 2, 4};
    if (tick == "0.005") return RoundConfig{3, 2, 5};
    if (tick == "0.0025") return RoundConfig{4, 2, 6};
    if (tick == "0.001") return RoundConfig{3, 2, 5};
    if (tick == "0.0001") return RoundConfig{4, 2, 6};
    return std::nullopt;
}

int amount_decimals(double x) {
    if (!std::isfinite(x) || x == std::floor(x)) return 0;
    const Digits d = shortest_digits(x);
    const int places = static_cast<int>(d.digits.size()) - 1 - d.exponent;
    return places > 0 ? places : 0;
}

double round_normal(double x, int d) {
    if (amount_decimals(x) <= d) return x;
    // 1.005 is stored slightly below its text, and times 100 it gives 100.49999999999999. The
    // added epsilon lifts it over the half, so 2 places give 1.01 and not 1.
    return js_round((x + std::numeric_limits<double>::epsilon()) * pow10(d)) / pow10(d);
}

double round_down(double x, int d) {
    // This return is more than a shortcut: 0.29 * 100 is 28.999999999999996, which floor would
    // turn into 0.28.
    if (amount_decimals(x) <= d) return x;
    return std::floor(x * pow10(d)) / pow10(d);
}

double round_up(double x, int d) {
    if (amount_decimals(x) <= d) return x;
    return std::ceil(x * pow10(d)) / pow10(d);
}

std::string shortest_text(double x) {
    if (!std::isfinite(x)) return "NaN";
    const Digits d = shortest_digits(x);
    std::string out = x < 0 ? "-" : "";
    if (d.digits == "0") return "0";
    const int n = static_cast<int>(d.digits.size());
    if (d.exponent < 0) {
        out += "0.";
        out.append(static_cast<std::size_t>(-d.exponent - 1), '0');
        out += d.digits;
    } else if (d.exponent + 1 >= n) {
        out += d.digits;
        out.append(static_cast<std::size_t>(d.exponent + 1 - n), '0');
    } else {
        // Here 0 <= exponent < n - 1.
        out += d.digits.substr(0, static_cast<std::size_t>(d.exponent) + 1);
        out += '.';
        out += d.digits.substr(static_cast<std::size_t>(d.exponent) + 1);
    }
    return out;
}

std::optional<std::string> to_base_units(double x, int decimals) {
    if (!std::isfinite(x) || x < 0) return std::nullopt;
    // The digit path below would write zero as "0000000" at 6 decimals.
    if (x == 0) return std::string("0");
    const Digits d = shortest_digits(x);
    // Integer part of value × 10^decimals: the first (exponent + 1 + decimals) digits.
    const int keep = d.exponent + 1 + decimals;
    std::string out;
    if (keep <= 0) {
        // Everything is below one base unit; only a half-up of the first kept place remains.
        const bool up = keep == 0 && d.digits[0] >= '5';
        return std::string(up ? "1" : "0");
    }
    const int n = static_cast<int>(d.digits.size());
    if (keep >= n) {
        out = d.digits;
        out.append(static_cast<std::size_t>(keep - n), '0');
        return out;
    }
    out = d.digits.substr(0, static_cast<std::size_t>(keep));
    if (d.digits[static_cast<std::size_t>(keep)] >= '5') {
        // Carry the half-up through the kept digits.
        int i = keep - 1;
        for (; i >= 0; --i) {
            auto& c = out[static_cast<std::size_t>(i)];
            if (c == '9') {
                c = '0';
            } else {
                ++c;
                break;
            }
        }
        // Reached when all kept digits were nines: 9.9999996 keeps "9999999", carries to "0000000"
        // and becomes "10000000".
        if (i < 0) out.insert(out.begin(), '1');
    }
    return out;
}

RawAmounts limit_order_raw_amounts(Side side, double price, double size, const RoundConfig& rc) {
    RawAmounts r;
    r.price = round_normal(price, rc.price);
    const double shares = round_down(size, rc.size);
    r.product = shares * r.price;
    const double value = round_amount(r.product, rc.amount);
    if (side == Side::buy) {
        r.maker = value;
        r.taker = shares;
    } else {
        r.maker = shares;
        r.taker = value;
    }
    return r;
}

// The maker side is the given amount for both sides, and the price is rounded down, not half up. A
// buy divides, so digits can really be lost: 10 at 0.3 with 3 amount places gives 33.333. If a
// positive amount meets a price that rounds down to 0, the infinite quotient passes round_amount
// unchanged and to_base_units returns nullopt for it.
RawAmounts market_order_raw_amounts(Side side, double amount, double price, const RoundConfig& rc) {
    RawAmounts r;
    r.price = round_down(price, rc.price);
    r.maker = round_down(amount, rc.size);
    r.product = side == Side::buy ? r.maker / r.price : r.maker * r.price;
    r.taker = round_amount(r.product, rc.amount);
    return r;
}

}  // namespace echolyte::trading

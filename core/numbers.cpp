/*
 * Converts doubles to and from text, and rounds and measures them through that text rather than by
 * arithmetic. round_to() formats with format_fixed() and reads the result back. py_repr() and
 * decimal_places() start from the shortest digits that read back as the same double, so 0.1 has
 * one decimal place despite its long binary expansion. The formatters write out nan and
 * infinities, but parse_double() refuses them.
 */
#include "core/numbers.hpp"

#include <cctype>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <system_error>

namespace echolyte::core {

// round_to(2.675, 2) gives 2.67, because the double nearest to 2.675 lies just below it.
double round_to(double x, int decimals) {
    if (!std::isfinite(x)) return x;
    // The fixed-point conversion rounds the exact binary value, so an exact tie goes to even.
    std::string text = format_fixed(x, decimals);
    double out = 0.0;
    std::from_chars(text.data(), text.data() + text.size(), out);
    return out;
}

std::string format_fixed(double x, int decimals) {
    if (std::isnan(x)) return "nan";
    if (std::isinf(x)) return x > 0 ? "inf" : "-inf";
    // Room for the largest double, with 309 digits before the point, plus a sign, the point and 89
    // decimals.
    char buf[400];
    auto res = std::to_chars(buf, buf + sizeof buf, x, std::chars_format::fixed, decimals);
    if (res.ec != std::errc()) return "0";
    return std::string(buf, res.ptr);
}

std::string py_repr(double x) {
    if (std::isnan(x)) return "nan";
    if (std::isinf(x)) return x > 0 ? "inf" : "-inf";
    if (x == 0.0) return std::signbit(x) ? "-0.0" : "0.0";
    char buf[64];
    auto res = std::to_chars(buf, buf + sizeof buf, x, std::chars_format::scientific);
    std::string sci(buf, res.ptr);  // e.g. "-1.2345e-05"
    bool neg = sci[0] == '-';
    if (neg) sci.erase(0, 1);
    auto epos = sci.find('e');
    std::string mant = sci.substr(0, epos);
    int exp10 = std::atoi(sci.c_str() + epos + 1);
    std::string digits;
    for (char c : mant)
        if (c != '.') digits += c;
    // Python switches to exponent form when the decimal point sits more than 16 places right of
    // the first digit or 4 or more places left of it.
    int decpt = exp10 + 1;
    // decpt counts the digits before the point: 1234.5 has digits "12345" and decpt 4, while
    // 0.00012 has digits "12" and decpt -3, which puts three zeros after "0.". For 0.00001 it is
    // -4, which gives "1e-05".
    std::string out;
    if (decpt > 16 || decpt <= -4) {
        out = digits.substr(0, 1);
        if (digits.size() > 1) out += "." + digits.substr(1);
        char e[16];
        std::snprintf(e, sizeof e, "e%c%02d", exp10 < 0 ? '-' : '+', std::abs(exp10));
        out += e;
    } else if (decpt <= 0) {
        out = "0." + std::string(static_cast<std::size_t>(-decpt), '0') + digits;
    } else if (static_cast<std::size_t>(decpt) >= digits.size()) {
        // 1500 has digits "15" and decpt 4, so two zeros are added and the result is "1500.0".
        out = digits + std::string(static_cast<std::size_t>(decpt) - digits.size(), '0') + ".0";
    } else {
        out = digits.substr(0, static_cast<std::size_t>(decpt)) + "." +
              digits.substr(static_cast<std::size_t>(decpt));
    }
    return neg ? "-" + out : out;
}

std::optional<double> parse_double(std::string_view text) {
    while (!text.empty() && std::isspace(static_cast<unsigned char>(text.front())))
        text.remove_prefix(1);
    while (!text.empty() && std::isspace(static_cast<unsigned char>(text.back())))
        text.remove_suffix(1);
    // from_chars takes no leading plus sign, so it is dropped first.
    if (!text.empty() && text.front() == '+') text.remove_prefix(1);
    if (text.empty()) return std::nullopt;
    double out = 0.0;
    auto res = std::from_chars(text.data(), text.data() + text.size(), out);
    // The whole text must be used up, so "5x" is refused, as is a number too large for a double,
    // such as "1e999".
    if (res.ec != std::errc() || res.ptr != text.data() + text.size()) return std::nullopt;
    // "nan" and "inf" are no amounts: read as numbers they would book a position of any size.
    if (!std::isfinite(out)) return std::nullopt;
    return out;
}

int decimal_places(double x) {
    if (!std::isfinite(x)) return 0;
    char buf[64];
    auto res = std::to_chars(buf, buf + sizeof buf, x);
    std::string s(buf, res.ptr);
    auto epos = s.find_first_of("eE");
    int exp10 = 0;
    if (epos != std::string::npos) {
        exp10 = std::atoi(s.c_str() + epos + 1);
        s.resize(epos);
    }
    auto dot = s.find('.');
    int frac = dot == std::string::npos ? 0 : static_cast<int>(s.size() - dot - 1);
    // 1.5e-07 has one digit after the point and exponent -7, so 1 + 7 = 8 places; 1e+22 gives -22,
    // which counts as 0.
    int places = frac - exp10;
    return places > 0 ? places : 0;
}

}  // namespace echolyte::core

/*
 * Turns the benchmark's load into command-line arguments and back, and derives wallets, token ids
 * and condition ids from plain numbers. Both processes compute the same ids from the same seed and
 * index, so the ids themselves are not among the arguments. An argument list that does not parse
 * in full yields no load at all.
 */
#include "traders_load.hpp"

#include <cstdio>
#include <cstdlib>
#include <map>

namespace echolyte::bench {

namespace {

// Token ids: a fixed prefix, the seed and a running number (77 decimal digits, below 2^256).
const std::string TOKEN_PREFIX =
    "7132104567925221259462638553270691275033272857194253228963137931245558";

// strtod stops at the first character it cannot use, so its end pointer must reach the end of the
// text: "40" passes, "40ms" does not.
std::optional<double> number(const std::string& text) {
    if (text.empty()) return std::nullopt;
    char* end = nullptr;
    const double v = std::strtod(text.c_str(), &end);
    if (end != text.c_str() + text.size()) return std::nullopt;
    return v;
}

}  // namespace

std::vector<std::string> load_arguments(const TradersLoad& load) {
    return {"--traders",      std::to_string(load.traders),
            "--rate",         std::to_string(load.fills_per_second),
            "--seconds",      std::to_string(load.seconds),
            "--round-trip",   std::to_string(load.round_trip_ms),
            "--known-tokens", std::to_string(load.known_tokens),
            "--new-every",    std::to_string(load.new_every),
            "--seed",         std::to_string(load.seed)};
}

std::optional<TradersLoad> parse_load(const std::vector<std::string>& args) {
    std::map<std::string, double> given;
    for (std::size_t i = 0; i + 1 < args.size(); i += 2) {
        const auto v = number(args[i + 1]);
        if (!v) return std::nullopt;
        // A repeated name keeps its last value.
        given[args[i]] = *v;
    }
    // The loop leaves a last name without a value unread, so an odd count is refused here.
    if (args.size() % 2 != 0) return std::nullopt;
    TradersLoad load;
    for (const auto& [name, v] : given) {
        // NaN fails each range test and ends in the refusal below; an argument not given keeps its
        // default.
        if (name == "--traders" && v >= 1 && v <= 99)
            load.traders = static_cast<int>(v);
        else if (name == "--rate" && v > 0 && v <= 1000)
            load.fills_per_second = v;
        else if (name == "--seconds" && v > 0 && v <= 3600)
            load.seconds = v;
        else if (name == "--round-trip" && v >= 0 && v <= 1000)
            load.round_trip_ms = static_cast<int>(v);
        else if (name == "--known-tokens" && v >= 1 && v <= 10000)
            load.known_tokens = static_cast<int>(v);
        else if (name == "--new-every" && v >= 1)
            load.new_every = static_cast<int>(v);
        else if (name == "--seed" && v >= 0 && v < 100)
            load.seed = static_cast<std::uint64_t>(v);
        else
            return std::nullopt;
    }
    return load;
}

std::string trader_wallet(int i) {
    char hex[41];
    // 4 + 28 + 8 digits make the 40; i + 1 ends the first wallet in 00000001.
    std::snprintf(hex, sizeof hex, "be0c%028x%08x", 0, static_cast<unsigned>(i + 1));
    return std::string("0x") + hex;
}

std::string load_token(std::uint64_t seed, int n) {
    char tail[16];
    // Two digits of seed and five of n: seed 1 and n 5 give 0100005. Ids repeat once n reaches
    // 100000, or for seeds 100 apart.
    std::snprintf(tail, sizeof tail, "%02u%05u", static_cast<unsigned>(seed % 100),
                  static_cast<unsigned>(n) % 100000U);
    return TOKEN_PREFIX + tail;
}

std::string load_condition(std::uint64_t seed, int n) {
    char hex[65];
    std::snprintf(hex, sizeof hex, "%048x%08x%08x", 0, static_cast<unsigned>(seed),
                  static_cast<unsigned>(n));
    return std::string("0x") + hex;
}

}  // namespace echolyte::bench

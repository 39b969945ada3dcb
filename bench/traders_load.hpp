#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

// The load of the several-traders benchmark, shared by the benchmark (the program's side) and
// the market process it starts (echolyte_bench_market): who the traders are, which tokens they
// trade, and the line protocol between the two processes.

namespace echolyte::bench {

/// What the market plays: fills of `traders` traders at `fills_per_second` in total for
/// `seconds`, on `known_tokens` tokens taken in turn (each known to the program from a first
/// fill before the measured part) and, every `new_every`-th fill, a market never seen before.
/// Every answer of the order book and of the market listings is held back `round_trip_ms`.
struct TradersLoad {
    int traders = 20;
    double fills_per_second = 100.0;
    double seconds = 60.0;
    int round_trip_ms = 40;
    int known_tokens = 400;
    int new_every = 50;
    /// Picks the token ids (so two runs in one process never share a token) and the draws.
    std::uint64_t seed = 1;
};

// The market's lines on its standard output, in order: ENV lines (one setting each), READY,
// then after the program's GO on its standard input: MEASURE (the measured fills begin), PLAYED
// (the last one was pushed), RESULT lines (name=value), END. FAILED and a reason instead of any
// of them ends the run. The program sends STOP (or closes the pipe) to end the market.
inline constexpr const char* LINE_ENV = "ENV ";
inline constexpr const char* LINE_READY = "READY";
inline constexpr const char* LINE_GO = "GO";
inline constexpr const char* LINE_MEASURE = "MEASURE";
inline constexpr const char* LINE_PLAYED = "PLAYED";
inline constexpr const char* LINE_RESULT = "RESULT ";
inline constexpr const char* LINE_END = "END";
inline constexpr const char* LINE_FAILED = "FAILED ";
inline constexpr const char* LINE_STOP = "STOP";

/// The market's command line for the load.
[[nodiscard]] std::vector<std::string> load_arguments(const TradersLoad& load);
/// The load from the market's command line; nothing for an argument it does not know or a value
/// out of range.
[[nodiscard]] std::optional<TradersLoad> parse_load(const std::vector<std::string>& args);

/// The wallet of the i-th trader (from 0): "0x" and 40 hexadecimal digits, the same in both
/// processes.
[[nodiscard]] std::string trader_wallet(int i);
/// The decimal id of the n-th token of a run with this seed.
[[nodiscard]] std::string load_token(std::uint64_t seed, int n);
/// The condition id of the n-th market of a run with this seed.
[[nodiscard]] std::string load_condition(std::uint64_t seed, int n);

}  // namespace echolyte::bench

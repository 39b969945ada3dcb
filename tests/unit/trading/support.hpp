#pragma once

#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "core/registries.hpp"
#include "core/run_data.hpp"
#include "sim/fake_clob.hpp"

namespace echolyte::trading::test {

// The wallet of the exchange's vectors.
inline constexpr const char* KEY =
    "0x4c0883a69102937d6231471b5dbb6204fe5129617082792ae468d01a3f362318";
inline constexpr const char* EOA = "0x2c7536E3605D9C16a7a3D7b1898e529396a65c23";
inline constexpr const char* FUNDER = "0x1111111111111111111111111111111111111111";
// A second key, for settings changes.
inline constexpr const char* OTHER_KEY =
    "0xac0974bec39a17e36ba4a6b4d238ff944bacb478cbed5efcae784d7bf4f2ff80";

inline const std::string TOKEN_PLAIN =
    "47802805449930213639557333182943796597935971444106783411612195442374467495805";
inline const std::string TOKEN_PLAIN_NO =
    "63642758226631885983533598840008762151681130600684933487940753819552477790864";
inline const std::string TOKEN_NEG =
    "103853370590842183093114371680102574391123048962429204964443181462638769707007";
inline const std::string TOKEN_COARSE =
    "43887902744466707656757644193615550722397955403107159622647147076874830291687";
/// A Protocol V2 position id (bits 40..103 zero).
inline const std::string TOKEN_V2_POSITION =
    "1606938044258990275541962092341162602522202993782792835315513";

/// Order repeats shortened for the tests: 20 ms doubling up to 80 ms, given up after 3 s.
inline const std::vector<std::pair<std::string, std::string>> FAST_ORDER_RETRIES = {
    {"ECHOLYTE_ORDER_RETRY_FIRST_S", "0.02"},
    {"ECHOLYTE_ORDER_RETRY_STEP_MAX_S", "0.08"},
    {"ECHOLYTE_ORDER_RETRY_BOUND_S", "3"},
};

/// Every log line and failure text the suite produced, for the key-leak check.
inline std::vector<std::string>& produced_texts() {
    static std::vector<std::string> texts;
    return texts;
}
inline std::mutex& produced_mutex() {
    static std::mutex m;
    return m;
}
/// Records a failure text shown to a caller.
inline const std::string& note(const std::string& text) {
    std::lock_guard lock(produced_mutex());
    produced_texts().push_back(text);
    return text;
}
/// Takes every line queued on the process log (the shared client's and those of an order
/// without a run), records it and returns the texts.
inline std::vector<std::string> drain_logs() {
    std::vector<std::string> out;
    for (auto& e : core::process_log().take_all()) out.push_back(note(e.text));
    return out;
}
/// As drain_logs(), then every line of the run's own log.
inline std::vector<std::string> drain_logs(core::RunData& run) {
    std::vector<std::string> out = drain_logs();
    for (auto& e : run.log_queue().take_all()) out.push_back(note(e.text));
    return out;
}

/// A fake order book with the vector tokens as markets.
inline void add_markets(sim::FakeClob& clob) {
    clob.add_market({"0xc1",
                     "Plain market",
                     {{TOKEN_PLAIN, "Yes"}, {TOKEN_PLAIN_NO, "No"}},
                     "0.01",
                     false,
                     5.0});
    clob.add_market({"0xc2", "Neg-risk market", {{TOKEN_NEG, "Yes"}}, "0.01", true, 5.0});
    clob.add_market({"0xc3", "Coarse tick market", {{TOKEN_COARSE, "Yes"}}, "0.005", false, 5.0});
    clob.add_market(
        {"0xc4", "Protocol V2 market", {{TOKEN_V2_POSITION, "Yes"}}, "0.01", true, 5.0, true});
}

}  // namespace echolyte::trading::test

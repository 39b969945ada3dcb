#pragma once

#include <QCoreApplication>

#include <chrono>
#include <mutex>
#include <regex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "core/env.hpp"
#include "core/numbers.hpp"
#include "core/text.hpp"
#include "sim/sandbox_market.hpp"

namespace echolyte::e2e {

/// Short cadences, so that a whole scripted session takes seconds: (variable, seconds).
inline const std::vector<std::pair<std::string, std::string>> FAST_CADENCES = {
    {"ECHOLYTE_WARMUP_STEP_S", "0.05"},       {"ECHOLYTE_ACTIVITY_POLL_S", "0.25"},
    {"ECHOLYTE_ENRICH_INTERVAL_S", "0.5"},    {"ECHOLYTE_CACHE_WARMUP_S", "2"},
    {"ECHOLYTE_POSITIONS_INTERVAL_S", "0.5"}, {"ECHOLYTE_PING_INTERVAL_S", "1"},
    {"ECHOLYTE_WS_RECONNECT_S", "0.3"},       {"ECHOLYTE_BALANCE_THROTTLE_S", "0.3"},
    {"ECHOLYTE_AUTO_SELL_CHECK_S", "0.4"},    {"ECHOLYTE_BUY_RETRY_WAIT_S", "0.2"},
};

/// A script that plays two whole cycles quickly.
inline sim::SandboxConfig fast_script(std::uint64_t seed, int scenes = 40) {
    sim::SandboxConfig c;
    c.seed = seed;
    c.fills_per_second = 8.0;
    c.scene_limit = scenes;
    c.lead_in_s = 1.0;
    c.activity_lag_s = 0.3;
    return c;
}

/// Waits (bounded, delivering queued signals) until `pred` holds.
template <class P>
bool wait_for(P pred, int ms) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (std::chrono::steady_clock::now() < end) {
        if (pred()) return true;
        QCoreApplication::processEvents();
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return pred();
}

/// The output lines of a headless run, with the queries the tests ask of them. Lines may be
/// added from any thread.
class Output {
  public:
    void add(const std::string& line) {
        std::lock_guard lock(m_mutex);
        m_lines.push_back(line);
    }
    [[nodiscard]] std::vector<std::string> lines() const {
        std::lock_guard lock(m_mutex);
        return m_lines;
    }

    [[nodiscard]] bool has(const std::string& part) const { return count(part) > 0; }
    [[nodiscard]] int count(const std::string& part) const {
        int n = 0;
        for (const auto& l : lines())
            if (l.find(part) != std::string::npos) ++n;
        return n;
    }
    [[nodiscard]] int count(const std::regex& re) const {
        return static_cast<int>(matching(re).size());
    }
    [[nodiscard]] std::vector<std::string> matching(const std::regex& re) const {
        std::vector<std::string> out;
        for (const auto& l : lines())
            if (std::regex_search(l, re)) out.push_back(l);
        return out;
    }
    /// Index of the first line holding `part` at or after `from`; -1 when none.
    [[nodiscard]] int find(const std::string& part, int from = 0) const {
        const auto all = lines();
        for (int i = std::max(0, from); i < static_cast<int>(all.size()); ++i)
            if (all[static_cast<std::size_t>(i)].find(part) != std::string::npos) return i;
        return -1;
    }
    /// Trades of the trader announced, a group line "(xN)" counting N.
    [[nodiscard]] int trader_trades() const {
        static const std::regex re(
            R"(^INFO  \[\d\d:\d\d:\d\d\]( \+\d+ms)? Tarvik .*\$[0-9.]+( \(x(\d+)\))?$)");
        int n = 0;
        for (const auto& l : lines()) {
            std::smatch m;
            if (!std::regex_search(l, m, re)) continue;
            n += m[3].matched ? std::stoi(m[3].str()) : 1;
        }
        return n;
    }
    [[nodiscard]] std::string text() const {
        std::string all;
        for (const auto& l : lines()) all += l + "\n";
        return all;
    }

  private:
    mutable std::mutex m_mutex;
    std::vector<std::string> m_lines;
};

// Copy lines as the worker writes them (the "{title}" cut and the money texts).
inline std::string trader_line_part(const sim::ScriptedEvent& e) {
    return " Tarvik " + (e.outcome.empty() ? std::string("?") : e.outcome) + " " +
           std::to_string(static_cast<int>(std::nearbyint(e.price * 100))) + "c  " +
           core::cut(e.title, 35) + "  $" + core::format_fixed(e.usdc, 2);
}

/// The same line for a trade in a market the program did not know yet: it is announced at once
/// under the placeholder names, which the enrichment replaces later.
inline std::string trader_line_part_unnamed(const sim::ScriptedEvent& e) {
    return " Tarvik ? " + std::to_string(static_cast<int>(std::nearbyint(e.price * 100))) +
           "c  Loading...  $" + core::format_fixed(e.usdc, 2);
}

// The buy filters with the default parameters.
inline bool passes_filters(const sim::ScriptedEvent& e) {
    return e.usdc >= 100.0 && e.price >= 0.03 && e.price <= 0.97;
}

}  // namespace echolyte::e2e

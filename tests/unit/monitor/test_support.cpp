/*
 * Gives the monitor tests a bounded wait, unique token ids and a fixture that clears the process
 * log and resets the wall clock before and after each test.
 */
#include "test_support.hpp"

#include <atomic>
#include <cstdio>

#include "core/clock.hpp"
#include "core/params.hpp"
#include "core/state.hpp"

namespace echolyte::test {

bool wait_until(const std::function<bool()>& pred, double timeout_s) {
    const auto deadline = std::chrono::steady_clock::now() +
                          std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                              std::chrono::duration<double>(timeout_s));
    // The predicate is tried before the deadline is checked, so it runs at least once even with a
    // timeout of zero.
    while (!pred()) {
        if (std::chrono::steady_clock::now() >= deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

std::string word(std::uint64_t v) {
    // Sixteen digits and the terminating null. With the 48 zeros in front, 16 becomes 62 zeros
    // followed by 10.
    char buf[17];
    std::snprintf(buf, sizeof buf, "%016llx", static_cast<unsigned long long>(v));
    return std::string(48, '0') + buf;
}

std::string fresh_token() {
    // Atomic, so calls from several threads still get different ids.
    static std::atomic<std::uint64_t> n{900000000000ULL};
    return std::to_string(++n);
}

void MonitorTest::SetUp() {
    (void)core::process_log().take_all();
    core::set_wall_clock(nullptr);
}

void MonitorTest::TearDown() {
    core::set_wall_clock(nullptr);
    (void)core::process_log().take_all();
}

std::vector<core::TradeEvent> MonitorTest::take_events() {
    return m_run->events().take_all();
}

std::vector<core::LogEntry> MonitorTest::take_logs() {
    return m_run->log_queue().take_all();
}

void MonitorTest::set_node_key(const std::string& key) {
    m_run->set_target({TRADER, key});
}

}  // namespace echolyte::test

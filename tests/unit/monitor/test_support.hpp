#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "core/params.hpp"
#include "core/registries.hpp"
#include "core/run_data.hpp"
#include "core/trade_event.hpp"

namespace echolyte::test {

/// Polls pred every 5 ms until it holds or timeout_s passes.
bool wait_until(const std::function<bool()>& pred, double timeout_s);

/// A 256-bit word of a 64-bit value as 64 hexadecimal digits.
std::string word(std::uint64_t v);

/// A token id no other test uses (the token cache only grows).
std::string fresh_token();

/// A fresh run per test (its own record, queues and pending set) that copies TRADER with no
/// node key, the real clocks, and no lines left over on the process's log.
class MonitorTest : public ::testing::Test {
  protected:
    void SetUp() override;
    void TearDown() override;
    /// Takes every raw event queued on the test's run.
    std::vector<core::TradeEvent> take_events();
    /// Takes every log line of the test's run.
    std::vector<core::LogEntry> take_logs();
    /// Sets the node key of the test's run (the trader stays TRADER).
    void set_node_key(const std::string& key);

    static constexpr const char* TRADER = "0x1111111111111111111111111111111111111111";
    core::RunRef m_run =
        std::make_shared<core::RunData>(core::copy_params(), core::RunTarget{TRADER, ""});
};

}  // namespace echolyte::test

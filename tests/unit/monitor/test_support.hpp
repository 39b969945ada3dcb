#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "core/registries.hpp"
#include "core/trade_event.hpp"

namespace echolyte::test {

/// Polls pred every 5 ms until it holds or timeout_s passes.
bool wait_until(const std::function<bool()>& pred, double timeout_s);

/// A 256-bit word of a 64-bit value as 64 hexadecimal digits.
std::string word(std::uint64_t v);

/// Takes every queued raw event.
std::vector<core::TradeEvent> take_events();
/// Takes every queued log line.
std::vector<core::LogEntry> take_logs();

/// A token id no other test uses (the token cache only grows).
std::string fresh_token();

/// Resets the shared state between tests: a new state record, empty queues and pending set,
/// the trader's wallet and the node key set, the loopback endpoints given.
class MonitorTest : public ::testing::Test {
  protected:
    void SetUp() override;
    void TearDown() override;
    static constexpr const char* TRADER = "0x1111111111111111111111111111111111111111";
};

}  // namespace echolyte::test

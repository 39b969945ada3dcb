#pragma once

// The chain subscription's test fixture: a fake node and data API on loopback, the
// subscription thread started and stopped per test, and the log lines it writes.
#include <atomic>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/config.hpp"
#include "core/env.hpp"
#include "core/params.hpp"
#include "core/state.hpp"
#include "monitor/chain_subscription.hpp"
#include "sim/fake_data_api.hpp"
#include "sim/fake_node.hpp"
#include "test_support.hpp"

namespace echolyte::monitor {

class ChainTest : public test::MonitorTest {
  protected:
    void SetUp() override {
        MonitorTest::SetUp();
        ASSERT_TRUE(m_node.start());
        ASSERT_TRUE(m_api.start());
        core::export_env("ECHOLYTE_NODE_WS", m_node.ws_base());
        core::export_env("ECHOLYTE_NODE_HTTP", m_node.http_base());
        core::export_env("ECHOLYTE_DATA_API", m_api.base_url());
        core::export_env(core::WS_RECONNECT_DELAY.env, "0.3");
        set_node_key("testkey");
    }
    void TearDown() override {
        stop();
        for (const char* v :
             {"ECHOLYTE_NODE_WS", "ECHOLYTE_NODE_HTTP", "ECHOLYTE_DATA_API",
              core::WS_RECONNECT_DELAY.env, core::WS_PING_INTERVAL.env, core::WS_PONG_TIMEOUT.env,
              core::CHAIN_HEAD_SILENCE.env, core::CHAIN_BACKFILL_RETRY.env})
            core::unset_env(v);
        MonitorTest::TearDown();
    }

    /// Starts the subscription thread of the test's run.
    void start() {
        m_done = std::make_shared<std::atomic<bool>>(false);
        core::start_loop_thread("test-bc", [run = m_run, done = m_done] {
            blockchain_ws_thread(run);
            done->store(true);
        });
    }
    /// Stops the run and waits for the thread to end; false when it did not end in time.
    bool stop(double timeout_s = 3.0) {
        if (!m_done) return true;
        m_run->flag()->store(false);
        bool ended = test::wait_until([this] { return m_done->load(); }, timeout_s);
        m_done.reset();
        return ended;
    }
    /// Hands the record and the account on to a new run of the same trader and key, as the
    /// window does for its next run; the current run's threads go on until their run is stopped.
    void next_run() {
        m_run = std::make_shared<core::RunData>(
            m_run->params(), core::RunTarget{TRADER, m_run->node_key()}, core::make_run_flag(),
            m_run->state(), m_run->account());
    }
    bool connected() {
        return m_run->account()->with([](const core::AccountData& d) { return d.bc_connected; });
    }
    /// Waits for the next log line (after those already looked at) that contains `text`.
    bool wait_log(const std::string& text, double timeout_s = 5.0, bool* error = nullptr) {
        return test::wait_until(
            [&] {
                for (auto& l : take_logs()) m_logs.push_back(l);
                for (; m_seen < m_logs.size(); ++m_seen) {
                    if (m_logs[m_seen].text.find(text) == std::string::npos) continue;
                    if (error) *error = m_logs[m_seen].error;
                    ++m_seen;
                    return true;
                }
                return false;
            },
            timeout_s);
    }
    /// Every log line taken so far that contains `text`.
    std::vector<core::LogEntry> lines_with(const std::string& text) {
        for (auto& l : take_logs()) m_logs.push_back(l);
        std::vector<core::LogEntry> out;
        for (const auto& l : m_logs)
            if (l.text.find(text) != std::string::npos) out.push_back(l);
        return out;
    }
    /// The line that the last successful wait_log() found.
    const core::LogEntry& found() const { return m_logs[m_seen - 1]; }
    nlohmann::json vector_log(std::size_t i) {
        std::ifstream in(std::string(ECHOLYTE_TEST_DATA) + "/fill_logs.json");
        nlohmann::json log = nlohmann::json::parse(in)["logs"][i]["log"];
        log["transactionHash"] = "0x" + std::string(63, 'a') + std::to_string(i);
        log["logIndex"] = "0x" + std::to_string(i + 3);
        log["removed"] = false;
        return log;
    }

    sim::FakeNode m_node;
    sim::FakeDataApi m_api;
    std::shared_ptr<std::atomic<bool>> m_done;  // null: no thread started (or it was stopped)
    std::vector<core::LogEntry> m_logs;
    std::size_t m_seen = 0;
};

}  // namespace echolyte::monitor

#pragma once

// The worker against the simulated market on loopback: fake node, data API and order book,
// and the order book's user channel.
#include <gtest/gtest.h>

#include <QCoreApplication>

#include "core/config.hpp"
#include "core/env.hpp"
#include "core/params.hpp"
#include "core/registries.hpp"
#include "core/run.hpp"
#include "core/run_data.hpp"
#include "core/state.hpp"
#include "engine/bot_worker.hpp"
#include "monitor/contracts.hpp"
#include "recorder.hpp"
#include "sim/fake_clob.hpp"
#include "sim/fake_data_api.hpp"
#include "sim/fake_node.hpp"
#include "sim/loopback_env.hpp"
#include "trading/client_registry.hpp"

namespace echolyte::test {

namespace core = echolyte::core;
namespace engine = echolyte::engine;
namespace sim = echolyte::sim;
namespace trading = echolyte::trading;
using json = nlohmann::json;

inline const std::string KEY = "0x4c0883a69102937d6231471b5dbb6204fe5129617082792ae468d01a3f362318";
inline const std::string FUNDER = "0x1111111111111111111111111111111111111111";
inline const std::string TRADER = "0xAbCdEf0123456789aBCdef0123456789ABCDEF01";
inline const std::string TOKEN =
    "71321045679252212594626385532706912750332728571942532289631379312455583992563";

class WorkerTest : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(m_node.start());
        ASSERT_TRUE(m_data.start());
        m_clob.add_market({"0xc0d1", "Will it rain tomorrow?", {{TOKEN, "Yes"}, {"1", "No"}}});
        ASSERT_TRUE(m_clob.start());
        ASSERT_TRUE(m_clob.start_user_channel());
        // The trader's history names the market, so the copies of it are announced by name
        // (normalisation itself never looks a market up).
        m_data.set_activity(json::array({{{"proxy_wallet", TRADER},
                                          {"type", "TRADE"},
                                          {"transaction_hash", "0xhistory"},
                                          {"token_id", TOKEN},
                                          {"title", "Will it rain tomorrow?"},
                                          {"outcome", "Yes"}}}));
        // No market listing service: the order book's own listing answers.
        sim::use_loopback_fakes({m_node, m_data, m_clob}, {{"ECHOLYTE_WARMUP_STEP_S", "0.05"},
                                                           {"ECHOLYTE_WS_RECONNECT_S", "0.2"},
                                                           {"TARGET_WALLET", TRADER},
                                                           {"ALCHEMY_KEY", "test-node-key-123"},
                                                           {"PRIVATE_KEY", KEY},
                                                           {"WALLET_ADDRESS", FUNDER}});
    }
    void TearDown() override {
        // There is no worker when SetUp failed or the test never called start(); TearDown runs in
        // both cases.
        if (m_worker) {
            m_worker->stop();
            m_worker->wait(5000);
        }
        // Threads of the stopped run end at their next look at the run's flag.
        wait_for([] { return core::live_threads() == 0; }, 10000);
        // Comes after the wait for the threads, so that the client is not reset while the run is
        // still winding down.
        trading::reset_clob_client();
    }

    void start(bool live, double ratio = 0.05) {
        // A run of the window's kind: the settings' copy parameters, this ratio, and the record
        // the test's runs go on with.
        m_run = m_next ? std::move(m_next) : new_run();
        m_run->set_bet_ratio(ratio);
        m_worker = std::make_unique<engine::BotWorker>(live, m_run);
        m_rec = std::make_unique<echolyte::test::Recorder>(*m_worker->emitter());
        m_worker->start();
    }
    template <class P>
    bool wait_for(P pred, int ms = 10000) {
        echolyte::test::Recorder* r = m_rec.get();
        if (r) return r->wait_for(pred, ms);
        auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
        while (std::chrono::steady_clock::now() < end && !pred())
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        return pred();
    }
    bool has_line(const std::string& part) {
        for (const auto& l : m_rec->lines())
            if (l.text.find(part) != std::string::npos) return true;
        return false;
    }
    int count_lines(const std::string& part) {
        int n = 0;
        for (const auto& l : m_rec->lines())
            if (l.text.find(part) != std::string::npos) ++n;
        return n;
    }
    bool ready() {
        return wait_for([&] { return has_line("✓ Ready — watching for new trades"); }) &&
               m_node.wait_for_subscriptions(3, 10);
    }
    // A V2 fill of the trader's order on the current exchange.
    void push_fill(const std::string& tx, bool buy, double usdc, double shares, int log_index = 0,
                   const std::string& trader = TRADER) {
        push_fill_in(TOKEN, tx, buy, usdc, shares, log_index, trader);
    }
    // The same in another token.
    void push_fill_in(const std::string& token, const std::string& tx, bool buy, double usdc,
                      double shares, int log_index = 0, const std::string& trader = TRADER) {
        auto units = [](double x) { return std::to_string(static_cast<long long>(x * 1e6)); };
        std::vector<std::string> words = {sim::abi_word(buy ? "0" : "1"),
                                          sim::abi_word(token),
                                          sim::abi_word(buy ? units(usdc) : units(shares)),
                                          sim::abi_word(buy ? units(shares) : units(usdc)),
                                          sim::abi_word("0"),
                                          sim::abi_word("0"),
                                          sim::abi_word("0")};
        auto log = sim::FakeNode::make_log(
            std::string(echolyte::monitor::CURRENT_EXCHANGES[0]),
            {std::string(echolyte::monitor::ORDER_FILLED_V2_TOPIC), "0x" + std::string(64, 'a'),
             sim::address_topic(trader),
             sim::address_topic(std::string(echolyte::monitor::CURRENT_EXCHANGES[0]))},
            words, tx, log_index);
        // Someone follows this trader: a run that changed whom it follows has subscribed again.
        // A connection that is just being replaced may miss the notification; the log stays on
        // the chain, where the next connection's read-back finds it.
        ASSERT_TRUE(m_node.wait_for_listener(log, 10.0));
        (void)m_node.push_log(log);
    }

    /// The data of the run that start() starts next, for what a test queues before the start.
    core::RunData& next_run() {
        if (!m_next) m_next = new_run();
        return *m_next;
    }
    [[nodiscard]] core::RunRef new_run() const {
        return std::make_shared<core::RunData>(core::copy_params(), core::RunTarget{}, nullptr,
                                               m_record, m_account);
    }
    /// The record the test's runs book into.
    [[nodiscard]] const std::shared_ptr<core::State>& record() const { return m_record; }
    /// The account the test's runs trade in.
    [[nodiscard]] const std::shared_ptr<core::Account>& account() const { return m_account; }

    sim::FakeNode m_node;
    sim::FakeDataApi m_data;
    sim::FakeClob m_clob;
    std::shared_ptr<core::State> m_record = std::make_shared<core::State>();
    std::shared_ptr<core::Account> m_account = std::make_shared<core::Account>();
    core::RunRef m_run;   // the current run's data
    core::RunRef m_next;  // the next run's, when a test prepared it
    std::unique_ptr<engine::BotWorker> m_worker;
    std::unique_ptr<echolyte::test::Recorder> m_rec;
    // A run replaced during a test; kept until TearDown has seen the last of its threads end.
    std::unique_ptr<engine::BotWorker> m_old_worker;
    std::unique_ptr<echolyte::test::Recorder> m_old_rec;
};

// Two full-length hashes that differ in the last digit, for tests that need two separate fills.
inline const std::string TX1 = "0x" + std::string(63, '0') + "1";
inline const std::string TX2 = "0x" + std::string(63, '0') + "2";

}  // namespace echolyte::test

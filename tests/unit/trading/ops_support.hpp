#pragma once

// A fixture for the buy, sell and auto-sell operations: the fake order book and the fake data
// API on loopback, shared by the tests of a suite, with the settings exported the way the
// application exports them.

#include <chrono>
#include <cmath>
#include <iterator>
#include <memory>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "core/env.hpp"
#include "core/registries.hpp"
#include "core/run.hpp"
#include "core/state.hpp"
#include "core/trade_event.hpp"
#include "sim/fake_clob.hpp"
#include "sim/fake_data_api.hpp"
#include "support.hpp"
#include "trading/client_registry.hpp"
#include "trading/run_scope.hpp"

namespace echolyte::trading::test {

// Outcome tokens of markets whose minimum order is one share, so small worked amounts go through.
inline const std::string TOKEN_A =
    "71321045679252212594626385532706912750332728571942532289631379312455583992563";
inline const std::string TOKEN_B =
    "52114319501245915516055106046884209969926127482827954674443846427813813222426";
inline const std::string TOKEN_C =
    "60487116984468020978247225474488676749601001829886755968952521525089426437911";
// Bought only by the test that counts market-parameter lookups.
inline const std::string TOKEN_FRESH =
    "34721432910376429481529376436254302148731942034762312498102783470216534790012";

/// A trade event with just a token and a price.
inline core::TradeEvent trade(const std::string& token, nlohmann::ordered_json price) {
    nlohmann::ordered_json j{{"asset", token}};
    if (!price.is_null()) j["price"] = std::move(price);
    return core::TradeEvent(std::move(j));
}

/// True when the line is "[HH:MM:SS] " followed by `rest`.
inline bool stamped(const std::string& line, const std::string& rest) {
    static const std::regex stamp(R"(^\[[0-9]{2}:[0-9]{2}:[0-9]{2}\] )");
    return std::regex_search(line, stamp) && line.substr(11) == rest;
}

/// Stops the run as soon as the order book has received an order (its answer still on its way).
class StopOnPost {
  public:
    StopOnPost(sim::FakeClob& clob, core::RunFlag flag)
        : m_thread([&clob, flag] {
              for (int i = 0; i < 2000 && clob.requests_to("/order").empty(); ++i)
                  std::this_thread::sleep_for(std::chrono::milliseconds(2));
              flag->store(false);
          }) {}
    StopOnPost(const StopOnPost&) = delete;
    StopOnPost& operator=(const StopOnPost&) = delete;
    ~StopOnPost() { m_thread.join(); }

  private:
    std::thread m_thread;
};

class OpsTest : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        s_clob = std::make_unique<sim::FakeClob>();
        add_markets(*s_clob);
        const std::vector<std::pair<std::string, std::string>> markets{
            {"0xd1", TOKEN_A}, {"0xd2", TOKEN_B}, {"0xd3", TOKEN_C}, {"0xd4", TOKEN_FRESH}};
        for (const auto& [id, token] : markets)
            s_clob->add_market({id, "Ops market", {{token, "Yes"}}, "0.01", false, 1.0});
        ASSERT_TRUE(s_clob->start());
        s_data = std::make_unique<sim::FakeDataApi>();
        ASSERT_TRUE(s_data->start());
    }
    static void TearDownTestSuite() {
        reset_clob_client();
        s_data.reset();
        s_clob.reset();
    }

    void SetUp() override {
        core::export_env("ECHOLYTE_CLOB_HOST", s_clob->base_url());
        core::export_env("ECHOLYTE_DATA_API", s_data->base_url());
        core::export_env("PRIVATE_KEY", KEY);
        core::export_env("WALLET_ADDRESS", FUNDER);
        core::export_env("ECHOLYTE_BUY_RETRY_WAIT_S", "0.3");
        for (const auto& [k, v] : FAST_ORDER_RETRIES) core::export_env(k, v);
        core::unset_env("SIGNATURE_TYPE");
        reset_clob_client();
        s_clob->set_midpoints_shape(sim::MidpointsShape::bare_map);
        for (const char* path : {"/midpoints", "/midpoint", "/order", "/balance-allowance"})
            s_clob->clear_override(path);
        s_clob->clear_token_balances();
        s_clob->set_private_delay_ms(0);
        s_clob->restart_window(0, 0);
        s_clob->set_order_status("matched");
        s_clob->clear_requests();
        s_data->set_positions(nlohmann::json::array());
        s_data->set_delay_ms(0);
        s_data->clear_requests();
        m_orders_before = s_clob->accepted_orders().size();
        take_logs();
    }
    void TearDown() override {
        take_logs();
        reset_clob_client();
        for (const char* k : {"ECHOLYTE_CLOB_HOST", "ECHOLYTE_DATA_API", "PRIVATE_KEY",
                              "WALLET_ADDRESS", "ECHOLYTE_BUY_RETRY_WAIT_S"})
            core::unset_env(k);
        for (const auto& [k, v] : FAST_ORDER_RETRIES) core::unset_env(k);
    }

    /// Every line queued on the process log, then every line of the test's run (text and error
    /// flag), recorded for the key-leak check.
    std::vector<core::LogEntry> take_logs() {
        auto lines = core::process_log().take_all();
        auto own = m_run.data().log_queue().take_all();
        lines.insert(lines.end(), std::make_move_iterator(own.begin()),
                     std::make_move_iterator(own.end()));
        for (const auto& l : lines) note(l.text);
        return lines;
    }
    /// Books a position in the test's record directly (exact shares and cost for a worked
    /// example).
    void book(const std::string& token, double shares, double cost) {
        m_run.state()->with([&](core::StateData& d) {
            d.our_positions.set(token, shares);
            d.our_costs.set(token, cost);
        });
    }
    /// The test's record.
    [[nodiscard]] const std::shared_ptr<core::State>& state() const { return m_run.state(); }

    /// Orders the fake accepted during this test, oldest first.
    [[nodiscard]] std::vector<sim::AcceptedOrder> new_orders() const {
        auto all = s_clob->accepted_orders();
        return {all.begin() + static_cast<std::ptrdiff_t>(m_orders_before), all.end()};
    }
    /// The order book holds `shares` of the token for the account.
    static void account_holds(const std::string& token, double shares) {
        s_clob->set_token_balance(EOA, token,
                                  static_cast<std::uint64_t>(std::llround(shares * 1e6)));
    }

    static inline std::unique_ptr<sim::FakeClob> s_clob;
    static inline std::unique_ptr<sim::FakeDataApi> s_data;
    std::size_t m_orders_before = 0;
    /// The test's own run: a fresh record and log for every test, the process's shared client.
    RunScope m_run = RunScope::standalone();
};

}  // namespace echolyte::trading::test

// Exits under timing: a live run against the loopback market while the trader leaves a market
// and the order book answers late, lags or leaves our sale on the book. Each row buys the copy of
// one trader buy, plays its case, and checks that the copy ends as the trader did: the position
// sold (or kept, with its reason in the log) exactly as the order book says.
#include <gtest/gtest.h>

#include <QCoreApplication>

#include <atomic>
#include <cmath>
#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include "core/env.hpp"
#include "core/registries.hpp"
#include "core/run.hpp"
#include "core/state.hpp"
#include "engine/bot_worker.hpp"
#include "engine/journal_hooks.hpp"
#include "monitor/contracts.hpp"
#include "sim/fake_clob.hpp"
#include "sim/fake_data_api.hpp"
#include "sim/fake_node.hpp"
#include "sim/fake_user_channel.hpp"
#include "sim/loopback_env.hpp"
#include "tests/unit/engine/recorder.hpp"
#include "trading/client_registry.hpp"

namespace {

namespace core = echolyte::core;
namespace engine = echolyte::engine;
namespace sim = echolyte::sim;
namespace trading = echolyte::trading;
using json = nlohmann::json;

const std::string KEY = "0x4c0883a69102937d6231471b5dbb6204fe5129617082792ae468d01a3f362318";
const std::string FUNDER = "0x1111111111111111111111111111111111111111";
const std::string TRADER = "0xAbCdEf0123456789aBCdef0123456789ABCDEF01";
const std::string TOKEN =
    "71321045679252212594626385532706912750332728571942532289631379312455583992563";
const std::string TITLE = "Will it rain tomorrow?";
constexpr double PRICE = 0.5;
constexpr double RATIO = 0.05;
// The trader buys $200 at 0.5: the copy is $10, 20 shares.
constexpr double TRADER_BUY_USDC = 200.0;
constexpr double COPY_SHARES = 20.0;

// Trader transactions are numbered across the whole process, so that no row meets one an
// earlier row (or test) marked as seen.
int next_tx() {
    static std::atomic<int> n{0};
    return ++n;
}

std::string tx_hash(int n) {
    std::string digits = std::to_string(n);
    return "0xee" + std::string(62 - digits.size(), '0') + digits;
}

class ExitTiming;

struct ExitRow {
    std::string name;
    std::function<void(ExitTiming&)> play;
};

void PrintTo(const ExitRow& row, std::ostream* os) {
    *os << row.name;
}

class ExitTiming : public ::testing::TestWithParam<ExitRow> {
  public:
    /// The trader's fill of `usdc` at `price` on the chain (side "BUY" or "SELL").
    void trader_fill(const std::string& side, double usdc, double price = PRICE) {
        auto units = [](double x) { return std::to_string(static_cast<long long>(x * 1e6)); };
        const bool buy = side == "BUY";
        const double shares = usdc / price;
        const std::vector<std::string> words = {sim::abi_word(buy ? "0" : "1"),
                                                sim::abi_word(TOKEN),
                                                sim::abi_word(units(buy ? usdc : shares)),
                                                sim::abi_word(units(buy ? shares : usdc)),
                                                sim::abi_word("0"),
                                                sim::abi_word("0"),
                                                sim::abi_word("0")};
        const std::string exchange(echolyte::monitor::CURRENT_EXCHANGES[0]);
        auto log = sim::FakeNode::make_log(
            exchange,
            {std::string(echolyte::monitor::ORDER_FILLED_V2_TOPIC), "0x" + std::string(64, 'a'),
             sim::address_topic(TRADER), sim::address_topic(exchange)},
            words, tx_hash(next_tx()), 0);
        EXPECT_GE(m_node.push_log(log), 1);
    }

    template <class P>
    bool wait_for(P pred, int ms = 20000) {
        return m_rec->wait_for(pred, ms);
    }
    [[nodiscard]] bool has_line(const std::string& part) {
        for (const auto& l : m_rec->lines())
            if (l.text.find(part) != std::string::npos) return true;
        return false;
    }
    [[nodiscard]] std::string log_text() {
        std::string all;
        for (const auto& l : m_rec->lines()) all += (l.error ? "E " : "  ") + l.text + "\n";
        return all;
    }
    [[nodiscard]] double held() const {
        return m_worker->run_data()->state()->position_shares(TOKEN);
    }
    [[nodiscard]] std::vector<sim::AcceptedOrder> orders(const std::string& side) const {
        std::vector<sim::AcceptedOrder> out;
        for (auto& o : m_clob.accepted_orders())
            if (o.side == side) out.push_back(std::move(o));
        return out;
    }
    /// Shares the account's sales sold on the book, failed trades taken back.
    [[nodiscard]] double book_sold() const {
        double shares = 0.0;
        for (const auto& f : m_clob.fills())
            if (f.side == "SELL") shares += f.reversal ? -f.shares : f.shares;
        return shares;
    }
    /// The trader buys, the copy is bought and held.
    void copy_bought() {
        trader_fill("BUY", TRADER_BUY_USDC);
        ASSERT_TRUE(wait_for([this] { return std::fabs(held() - COPY_SHARES) < 1e-6; }))
            << log_text();
    }
    /// Stops the run (the window's Stop) without waiting for its thread.
    void stop_worker() { m_worker->stop(); }
    /// The copy's whole position was sold on the book, and nothing is held any more.
    void expect_sold_out() {
        EXPECT_TRUE(wait_for([&] {
            return std::fabs(book_sold() - COPY_SHARES) < 1e-6 && held() < 1e-6;
        })) << "sold "
            << book_sold() << ", held " << held() << "\n"
            << log_text();
    }

    sim::FakeNode m_node;
    sim::FakeDataApi m_data;
    sim::FakeClob m_clob;

  protected:
    void SetUp() override {
        // The run keeps no journal: a book an earlier test of this process left is not this
        // row's.
        engine::set_journal_location(nullptr);
        ASSERT_TRUE(m_node.start());
        m_node.set_block_interval_ms(100);
        ASSERT_TRUE(m_data.start());
        m_data.set_activity(json::array({{{"proxy_wallet", TRADER},
                                          {"type", "TRADE"},
                                          {"transaction_hash", "0xhistory"},
                                          {"token_id", TOKEN},
                                          {"title", TITLE},
                                          {"outcome", "Yes"}}}));
        m_clob.add_market({"0xc0d1", TITLE, {{TOKEN, "Yes"}, {"1", "No"}}});
        m_clob.set_midpoint(TOKEN, PRICE);
        m_clob.set_default_balance(1'000'000'000'000ULL);
        // Answers take a realistic while; trades settle on chain within a second.
        m_clob.set_round_trip_ms(60);
        m_clob.set_trade_timing({0.1, 0.3, 0.1, 0.3});
        ASSERT_TRUE(m_clob.start());
        ASSERT_TRUE(m_clob.start_user_channel());
        sim::use_loopback_fakes({m_node, m_data, m_clob},
                                {
                                    {"ECHOLYTE_WARMUP_STEP_S", "0.05"},
                                    {"ECHOLYTE_WS_RECONNECT_S", "0.3"},
                                    {"ECHOLYTE_ACTIVITY_POLL_S", "0.25"},
                                    {"ECHOLYTE_BALANCE_THROTTLE_S", "0.3"},
                                    {"ECHOLYTE_CHAIN_HEAD_SILENCE_S", "1"},
                                    {"ECHOLYTE_ORDER_RETRY_FIRST_S", "0.2"},
                                    {"ECHOLYTE_ORDER_RETRY_STEP_MAX_S", "0.5"},
                                    {"ECHOLYTE_ORDER_RECONCILE_S", "0.5"},
                                    {"ECHOLYTE_CLOB_WS_RECONNECT_S", "0.2"},
                                    {"ECHOLYTE_CLOB_WS_RECONNECT_MAX_S", "0.5"},
                                    {"ECHOLYTE_SELL_BALANCE_RETRY_S", "0.2"},
                                    {"ECHOLYTE_SELL_BALANCE_WAIT_S", "10"},
                                    {"SELL_ORDER_TTL_S", "1"},
                                    {"SELL_MAX_SLIPPAGE", "0.05"},
                                    {"TARGET_WALLET", TRADER},
                                    {"ALCHEMY_KEY", "test-node-key-123"},
                                    {"PRIVATE_KEY", KEY},
                                    {"WALLET_ADDRESS", FUNDER},
                                });
        m_worker = std::make_unique<engine::BotWorker>(true, RATIO);
        m_rec = std::make_unique<echolyte::test::Recorder>(*m_worker->emitter());
        m_worker->start();
        ASSERT_TRUE(wait_for([&] { return has_line("✓ Ready — watching for new trades"); }));
        ASSERT_TRUE(m_node.wait_for_subscriptions(4, 10));
        ASSERT_TRUE(wait_for(
            [this] { return m_worker->run_data()->account()->snapshot().balance_usdc > 0; }));
        ASSERT_TRUE(m_clob.user_channel()->wait_for_subscribed(1, 10));
    }

    void TearDown() override {
        if (m_worker) {
            m_worker->stop();
            m_worker->wait(10000);
        }
        m_rec->wait_for([] { return core::live_threads() == 0; }, 15000);
        trading::reset_clob_client();
        for (const char* k : {"ECHOLYTE_SELL_BALANCE_RETRY_S", "ECHOLYTE_SELL_BALANCE_WAIT_S",
                              "SELL_ORDER_TTL_S", "SELL_MAX_SLIPPAGE"})
            core::unset_env(k);
    }

    std::unique_ptr<engine::BotWorker> m_worker;
    std::unique_ptr<echolyte::test::Recorder> m_rec;
};

TEST_P(ExitTiming, TheCopyFollowsTheTradersExit) {
    GetParam().play(*this);
    EXPECT_FALSE(has_line("Worker error")) << log_text();
}

// ---- the cases ----

void sale_during_the_buys_round_trip(ExitTiming& t) {
    // The buy's answer takes most of a second; the trader sells meanwhile.
    t.m_clob.set_private_delay_ms(700);
    t.trader_fill("BUY", TRADER_BUY_USDC);
    ASSERT_TRUE(t.wait_for([&] { return !t.m_clob.requests_to("/order").empty(); }));
    t.trader_fill("SELL", 100.0);
    ASSERT_TRUE(t.wait_for([&] { return t.has_line("SELL waits for the copy buy of"); }))
        << t.log_text();
    t.expect_sold_out();
    EXPECT_FALSE(t.has_line("SELL (no position)")) << t.log_text();
    t.m_clob.set_private_delay_ms(0);
}

void zero_balance_read_lags_the_fill(ExitTiming& t) {
    t.copy_bought();
    // The exchange's balance figure has not caught up with the fill yet.
    t.m_clob.override_route("/balance-allowance", 200, R"({"balance":"0","allowances":{}})");
    t.trader_fill("SELL", 100.0);
    ASSERT_TRUE(t.wait_for([&] { return t.has_line("SELL waits: the account's balance"); }))
        << t.log_text();
    // Several reads later it shows the shares.
    ASSERT_TRUE(
        t.wait_for([&] { return t.m_clob.requests_to("/balance-allowance/update").size() >= 3; }));
    EXPECT_DOUBLE_EQ(t.held(), COPY_SHARES);
    t.m_clob.clear_override("/balance-allowance");
    t.expect_sold_out();
}

void resting_sale_repriced_at_the_best_bid(ExitTiming& t) {
    t.copy_bought();
    // Nobody takes the sale at the trader's price; the book's best bid slips to 0.47.
    t.m_clob.script_order_behaviour(sim::OrderBehaviour::rests(), TOKEN);
    t.m_clob.set_midpoint(TOKEN, 0.48);
    t.trader_fill("SELL", 100.0);
    t.expect_sold_out();
    const auto sales = t.orders("SELL");
    ASSERT_EQ(sales.size(), 2u) << t.log_text();
    EXPECT_DOUBLE_EQ(sales[0].price, PRICE);
    EXPECT_EQ(sales[0].state, "CANCELED");
    EXPECT_DOUBLE_EQ(sales[1].price, 0.47);
}

void best_bid_too_low_keeps_the_position(ExitTiming& t) {
    t.copy_bought();
    t.m_clob.script_order_behaviour(sim::OrderBehaviour::rests(), TOKEN);
    t.m_clob.set_midpoint(TOKEN, 0.40);
    t.trader_fill("SELL", 100.0);
    ASSERT_TRUE(t.wait_for([&] {
        return t.has_line("SELL kept: best bid 0.39 is more than 0.05 below the trader's 0.5");
    })) << t.log_text();
    EXPECT_DOUBLE_EQ(t.held(), COPY_SHARES);
    EXPECT_EQ(t.orders("SELL").size(), 1u);
    // The bid comes back within reach: the next look sells there.
    t.m_clob.set_midpoint(TOKEN, 0.47);
    t.expect_sold_out();
    const auto sales = t.orders("SELL");
    ASSERT_EQ(sales.size(), 2u);
    EXPECT_DOUBLE_EQ(sales[1].price, 0.46);
}

void failed_sale_sent_again(ExitTiming& t) {
    t.copy_bought();
    // The sale matches, then its trade fails on chain and the shares come back.
    t.m_clob.script_order_behaviour(sim::OrderBehaviour::fails_on_chain(), TOKEN);
    t.trader_fill("SELL", 100.0);
    ASSERT_TRUE(t.wait_for([&] { return t.has_line("a trade failed on chain"); })) << t.log_text();
    t.expect_sold_out();
    const auto sales = t.orders("SELL");
    ASSERT_EQ(sales.size(), 2u) << t.log_text();
    EXPECT_DOUBLE_EQ(sales[1].price, 0.49);  // the best bid, mid 0.5 less a tick
}

void buy_answered_after_stop(ExitTiming& t) {
    // The copy buy would rest; its answer arrives only after the run was stopped.
    t.m_clob.set_order_status("live");
    t.m_clob.set_private_delay_ms(700);
    t.trader_fill("BUY", TRADER_BUY_USDC);
    ASSERT_TRUE(t.wait_for([&] { return !t.m_clob.requests_to("/order").empty(); }));
    t.stop_worker();
    ASSERT_TRUE(t.wait_for([&] { return t.orders("BUY").size() == 1; }));
    // Nobody follows it any more: it does not stay on the book.
    EXPECT_TRUE(t.wait_for([&] { return t.orders("BUY")[0].state == "CANCELED"; }, 5000))
        << t.orders("BUY")[0].state << "\n"
        << t.log_text();
    EXPECT_DOUBLE_EQ(t.held(), 0.0);
    t.m_clob.set_private_delay_ms(0);
}

const std::vector<ExitRow>& rows() {
    static const std::vector<ExitRow> table = {
        {"SaleDuringTheBuysRoundTrip", sale_during_the_buys_round_trip},
        {"ZeroBalanceReadLagsTheFill", zero_balance_read_lags_the_fill},
        {"RestingSaleRepricedAtTheBestBid", resting_sale_repriced_at_the_best_bid},
        {"BestBidTooLowKeepsThePosition", best_bid_too_low_keeps_the_position},
        {"FailedSaleSentAgain", failed_sale_sent_again},
        {"BuyAnsweredAfterStop", buy_answered_after_stop},
    };
    return table;
}

INSTANTIATE_TEST_SUITE_P(Exits, ExitTiming, ::testing::ValuesIn(rows()),
                         [](const ::testing::TestParamInfo<ExitRow>& row_info) {
                             return row_info.param.name;
                         });

}  // namespace

// The fault suite: a live run of the copy engine against the loopback market while one part of
// it misbehaves. Each row plays the same burst of five trader fills with its fault in the middle
// and must end the same way: every fill copied exactly once (each copy order's size tells which
// fills it covers), no order placed twice, the copies held exactly as the order book filled
// them, and the fault named in the log.
#include <gtest/gtest.h>

#include <QCoreApplication>

#include <chrono>
#include <cmath>
#include <functional>
#include <map>
#include <ostream>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "core/env.hpp"
#include "core/params.hpp"
#include "core/registries.hpp"
#include "core/run.hpp"
#include "core/state.hpp"
#include "engine/bot_worker.hpp"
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
constexpr int FILLS = 5;
// Fill k is $100·2^k, so its copy is 10·2^k shares at 0.5: the size of a copy order is the
// sum of the fills it copies, and that sum names them (its binary digits).
constexpr double COPY_UNIT_SHARES = 100.0 * RATIO / PRICE;

/// One fill of the trader: a log of a transaction.
struct Fill {
    std::string tx;
    int log_index = 0;
    double usdc = 0.0;
};

std::string tx_hash(int n) {
    std::string digits = std::to_string(n);
    return "0xfa" + std::string(62 - digits.size(), '0') + digits;
}

class FaultSuite;

/// A fault and what it must leave in the log.
struct FaultRow {
    std::string name;
    /// The burst with the fault played in it (the run is ready and has its balance).
    std::function<void(FaultSuite&)> play;
    /// Parts of log lines the fault must leave.
    std::vector<std::string> logged;
};

void PrintTo(const FaultRow& row, std::ostream* os) {
    *os << row.name;
}

class FaultSuite : public ::testing::TestWithParam<FaultRow> {
  public:
    static const std::vector<Fill>& burst() {
        // Fills 0-2 are one transaction (its logs may arrive apart), 3 and 4 one each.
        static const std::vector<Fill> fills = [] {
            std::vector<Fill> out;
            for (int k = 0; k < FILLS; ++k)
                out.push_back({tx_hash(k < 3 ? 1 : k - 1), k < 3 ? k : 0, 100.0 * (1 << k)});
            return out;
        }();
        return fills;
    }

    /// Pushes fill k to the chain: the number of subscriptions that heard of it live.
    int push(int k) {
        const Fill& f = burst()[static_cast<std::size_t>(k)];
        auto units = [](double x) { return std::to_string(static_cast<long long>(x * 1e6)); };
        const std::vector<std::string> words = {sim::abi_word("0"),
                                                sim::abi_word(TOKEN),
                                                sim::abi_word(units(f.usdc)),
                                                sim::abi_word(units(f.usdc / PRICE)),
                                                sim::abi_word("0"),
                                                sim::abi_word("0"),
                                                sim::abi_word("0")};
        const std::string exchange(echolyte::monitor::CURRENT_EXCHANGES[0]);
        auto log = sim::FakeNode::make_log(
            exchange,
            {std::string(echolyte::monitor::ORDER_FILLED_V2_TOPIC), "0x" + std::string(64, 'a'),
             sim::address_topic(TRADER), sim::address_topic(exchange)},
            words, f.tx, f.log_index);
        return m_node.push_log(log);
    }
    void push_all() {
        for (int k = 0; k < FILLS; ++k) (void)push(k);
    }

    /// The trader's activity as the data API lists it once it has the fills (newest first).
    [[nodiscard]] static json activity_with_burst() {
        json rows = json::array();
        const auto now = static_cast<long long>(std::time(nullptr));
        for (int k = FILLS - 1; k >= 0; --k) {
            const Fill& f = burst()[static_cast<std::size_t>(k)];
            rows.push_back({{"proxy_wallet", TRADER},
                            {"timestamp", now},
                            {"type", "TRADE"},
                            {"transaction_hash", f.tx},
                            {"token_id", TOKEN},
                            {"side", "BUY"},
                            {"price", PRICE},
                            {"size", f.usdc / PRICE},
                            {"usdc_size", f.usdc},
                            {"title", TITLE},
                            {"outcome", "Yes"}});
        }
        for (const auto& h : history()) rows.push_back(h);
        return rows;
    }

    template <class P>
    bool wait_for(P pred, int ms = 20000) {
        return m_rec->wait_for(pred, ms);
    }
    [[nodiscard]] int count_lines(const std::string& part) {
        int n = 0;
        for (const auto& l : m_rec->lines())
            if (l.text.find(part) != std::string::npos) ++n;
        return n;
    }
    [[nodiscard]] bool has_line(const std::string& part) { return count_lines(part) > 0; }
    [[nodiscard]] std::string log_text() {
        std::string all;
        for (const auto& l : m_rec->lines()) all += (l.error ? "E " : "  ") + l.text + "\n";
        return all;
    }
    [[nodiscard]] int activity_requests() {
        return static_cast<int>(m_data.requests_to("/v2/activity").size());
    }
    /// Waits until the activity feed has been asked `n` more times.
    bool wait_for_polls(int n) {
        const int from = activity_requests();
        return wait_for([&] { return activity_requests() >= from + n; });
    }

    sim::FakeNode m_node;
    sim::FakeDataApi m_data;
    sim::FakeClob m_clob;

  protected:
    static json history() {
        return json::array({{{"proxy_wallet", TRADER},
                             {"type", "TRADE"},
                             {"transaction_hash", "0xhistory"},
                             {"token_id", TOKEN},
                             {"title", TITLE},
                             {"outcome", "Yes"}}});
    }

    void SetUp() override {
        ASSERT_TRUE(m_node.start());
        m_node.set_block_interval_ms(100);
        ASSERT_TRUE(m_data.start());
        m_data.set_activity(history());
        m_clob.add_market({"0xc0d1", TITLE, {{TOKEN, "Yes"}, {"1", "No"}}});
        m_clob.set_midpoint(TOKEN, PRICE);
        m_clob.set_default_balance(1'000'000'000'000ULL);  // $1M: the hourly cap never binds
        ASSERT_TRUE(m_clob.start());
        ASSERT_TRUE(m_clob.start_user_channel());
        sim::use_loopback_fakes(
            {m_node, m_data, m_clob},
            {
                // Every wait of the program compressed: a block every 0.1 s, a connection
                // without one for 1 s is stale, retries start at a fifth of a second.
                {"ECHOLYTE_WARMUP_STEP_S", "0.05"},
                {"ECHOLYTE_WS_RECONNECT_S", "0.3"},
                {"ECHOLYTE_ACTIVITY_POLL_S", "0.25"},
                {"ECHOLYTE_BALANCE_THROTTLE_S", "0.3"},
                {"ECHOLYTE_CHAIN_HEAD_SILENCE_S", "1"},
                {"ECHOLYTE_CHAIN_BACKFILL_RETRY_S", "0.1"},
                {"ECHOLYTE_ORDER_RETRY_FIRST_S", "0.2"},
                {"ECHOLYTE_ORDER_RETRY_STEP_MAX_S", "0.5"},
                {"ECHOLYTE_ORDER_RECONCILE_S", "0.5"},
                {"ECHOLYTE_CLOB_WS_RECONNECT_S", "0.2"},
                {"ECHOLYTE_CLOB_WS_RECONNECT_MAX_S", "0.5"},
                {"TARGET_WALLET", TRADER},
                {"ALCHEMY_KEY", "test-node-key-123"},
                {"PRIVATE_KEY", KEY},
                {"WALLET_ADDRESS", FUNDER},
            });

        m_worker = std::make_unique<engine::BotWorker>(true, RATIO);
        m_rec = std::make_unique<echolyte::test::Recorder>(*m_worker->emitter());
        m_worker->start();
        ASSERT_TRUE(wait_for([&] { return has_line("✓ Ready — watching for new trades"); }));
        ASSERT_TRUE(m_node.wait_for_subscriptions(4, 10));  // three log filters and newHeads
        ASSERT_TRUE(wait_for(
            [this] { return m_worker->run_data()->account()->snapshot().balance_usdc > 0; }));
        ASSERT_TRUE(m_clob.user_channel()->wait_for_subscribed(1, 10));
    }

    void TearDown() override {
        if (m_worker) {
            m_worker->stop();
            m_worker->wait(10000);
        }
        // Threads of the stopped run end at their next look at the run's flag.
        m_rec->wait_for([] { return core::live_threads() == 0; }, 15000);
        trading::reset_clob_client();
    }

    std::unique_ptr<engine::BotWorker> m_worker;
    std::unique_ptr<echolyte::test::Recorder> m_rec;
};

/// The fills each copy order covers, read from its size; -1 for a size no set of fills makes.
int fills_of(const sim::AcceptedOrder& o) {
    const double units = o.size / COPY_UNIT_SHARES;
    const auto n = static_cast<int>(std::lround(units));
    if (std::fabs(units - n) > 1e-6 || n <= 0 || n >= (1 << FILLS)) return -1;
    return n;
}

double book_bought(const sim::FakeClob& clob) {
    double shares = 0.0;
    for (const auto& f : clob.fills())
        if (f.side == "BUY") shares += f.reversal ? -f.shares : f.shares;
    return shares;
}

double all_copied_shares() {
    return COPY_UNIT_SHARES * ((1 << FILLS) - 1);
}

TEST_P(FaultSuite, EveryFillCopiedOnceAndHeldAsFilled) {
    const FaultRow& row = GetParam();
    row.play(*this);

    auto held = [this] { return m_worker->run_data()->state()->position_shares(TOKEN); };
    const bool settled = wait_for(
        [&] {
            return book_bought(m_clob) >= all_copied_shares() - 1e-6 &&
                   std::fabs(held() - book_bought(m_clob)) < 1e-6;
        },
        30000);
    // A little later the data API lists the burst too: a second way in for the same fills,
    // read a few times before the books are checked.
    m_data.set_activity(activity_with_burst());
    ASSERT_TRUE(wait_for_polls(3));
    for (const auto& part : row.logged) (void)wait_for([&] { return has_line(part); }, 5000);
    SCOPED_TRACE(log_text());
    EXPECT_TRUE(settled) << "held " << held() << " of the book's " << book_bought(m_clob);

    // Every fill copied exactly once: the copy orders' fill sets are disjoint and cover all.
    const auto orders = m_clob.accepted_orders();
    int covered = 0;
    std::set<std::string> ids;
    for (const auto& o : orders) {
        EXPECT_EQ(o.side, "BUY");
        EXPECT_TRUE(ids.insert(o.order_id).second) << "order placed twice: " << o.order_id;
        const int set = fills_of(o);
        ASSERT_GT(set, 0) << "a copy of no set of fills: " << o.size << " shares";
        EXPECT_EQ(covered & set, 0) << "fills copied twice: " << (covered & set);
        covered |= set;
    }
    EXPECT_EQ(covered, (1 << FILLS) - 1) << "fills never copied: " << (~covered & 31);

    // No order signed twice for the same copy: every order sent was placed, repeats of it
    // included (a repeat of an order the book holds is refused as a duplicate).
    std::set<std::string> sent;
    for (const auto& r : m_clob.requests_to("/order")) {
        if (r.method != "POST") continue;
        const json body = json::parse(r.body, nullptr, false);
        if (body.is_object() && body.contains("order")) sent.insert(body["order"]["salt"].dump());
    }
    std::set<std::string> placed;
    for (const auto& o : orders) placed.insert(json::parse(o.body)["order"]["salt"].dump());
    EXPECT_EQ(sent, placed);

    // Held exactly what the book filled, and the book filled every copy.
    EXPECT_NEAR(held(), book_bought(m_clob), 1e-6);
    EXPECT_NEAR(book_bought(m_clob), all_copied_shares(), 1e-6);
    EXPECT_EQ(count_lines("BUY FAIL"), 0);
    EXPECT_EQ(count_lines("Worker error"), 0);

    for (const auto& part : row.logged) EXPECT_TRUE(has_line(part)) << "not in the log: " << part;
}

// ---- the faults ----

void ws_dropped_mid_burst(FaultSuite& t) {
    // Two logs of the first transaction arrive and are copied; the connection drops before its
    // third log and the next fills, which the back-fill then finds on the chain.
    ASSERT_GE(t.push(0), 1);
    ASSERT_GE(t.push(1), 1);
    ASSERT_TRUE(t.wait_for([&] { return t.has_line("Will it rain tomorrow?  $300.00"); }));
    ASSERT_TRUE(t.wait_for([&] { return t.m_clob.accepted_orders().size() == 1; }));
    t.m_node.drop_all();
    for (int k = 2; k < FILLS; ++k) EXPECT_EQ(t.push(k), 0) << "the fill went out live";
}

void silent_socket(FaultSuite& t) {
    // The connection stays open and answers pings, but brings neither blocks nor logs.
    t.m_node.silence_open_connections();
    for (int k = 0; k < FILLS; ++k) EXPECT_EQ(t.push(k), 0);
}

void node_http_failing_during_backfill(FaultSuite& t) {
    t.m_node.fail_next_rpc(3, 503);
    t.m_node.drop_all();
    t.push_all();
}

void slow_order_book(FaultSuite& t) {
    t.m_clob.set_round_trip_ms(2000);
    t.push_all();
}

void restart_then_post_only(FaultSuite& t) {
    t.m_clob.restart_window(1.0, 1.0);
    t.push_all();
}

void rate_limit_storm(FaultSuite& t) {
    for (int i = 0; i < 8; ++i)
        t.m_clob.script_order(
            sim::OrderRefusal::rate_limited(sim::OrderRefusal::Wait::header, 1.0));
    t.push_all();
}

void server_error_on_half_the_posts(FaultSuite& t) {
    // Placed and then answered 500, refused with 500, placed and answered 500: three of the
    // first six sends.
    t.m_clob.script_order(sim::OrderRefusal::placed_then_server_error());
    t.m_clob.script_order(sim::OrderRefusal::server_error_500());
    t.m_clob.script_order(sim::OrderRefusal::placed_then_server_error());
    t.push_all();
}

void data_api_broken(FaultSuite& t) {
    // 410 with the retirement notice, a proxy's HTML page, then bytes that are no JSON; the
    // chain brings the fills meanwhile.
    t.m_data.set_activity_reply(410, sim::DATA_V1_RETIRED_BODY);
    ASSERT_TRUE(t.wait_for_polls(2));
    (void)t.push(0);
    (void)t.push(1);
    (void)t.push(2);
    t.m_data.set_activity_reply(
        502, "<html><head><title>502 Bad Gateway</title></head><body>bad gateway</body></html>",
        "text/html");
    ASSERT_TRUE(t.wait_for_polls(2));
    (void)t.push(3);
    t.m_data.set_activity_reply(200, std::string("\x1f\x8b\x08garbage{[\"", 13), "text/plain");
    ASSERT_TRUE(t.wait_for_polls(2));
    (void)t.push(4);
    ASSERT_TRUE(t.wait_for_polls(2));
}

void user_channel_dropped_during_fills(FaultSuite& t) {
    // The copies rest on the book; the channel drops, and the news of their fills, made while
    // it is away, is lost: what filled is learnt from the order lookups.
    t.m_clob.set_order_behaviour(sim::OrderBehaviour::rests());
    t.push_all();
    auto resting = [&] {
        double shares = 0.0;
        for (const auto& o : t.m_clob.accepted_orders()) shares += o.size;
        return shares;
    };
    ASSERT_TRUE(t.wait_for([&] { return resting() >= all_copied_shares() - 1e-6; }));
    auto* channel = t.m_clob.user_channel();
    channel->set_delivering(false);
    channel->drop_all();
    for (const auto& o : t.m_clob.accepted_orders())
        ASSERT_TRUE(t.m_clob.fill_resting(o.order_id, o.size));
    ASSERT_TRUE(channel->wait_for_subscribed(1, 10));
    channel->set_delivering(true);
}

const std::vector<FaultRow>& rows() {
    static const std::vector<FaultRow> table = {
        {"WebSocketDroppedMidBurst",
         ws_dropped_mid_burst,
         {"BC error: ", "BC back-fill: ", "3 missed fill(s) queued"}},
        {"SocketOpenButSilent",
         silent_socket,
         {"BC error: no new block for 1.0 s - connection stalled, reconnecting",
          "5 missed fill(s) queued"}},
        {"NodeHttpFailingDuringBackfill",
         node_http_failing_during_backfill,
         {"BC back-fill: eth_blockNumber failed (HTTP 503", "- retry 1/4", "- retry 3/4",
          "5 missed fill(s) queued"}},
        {"OrderBookAnsweringInTwoSeconds", slow_order_book, {}},
        {"RestartWindowThenPostOnly",
         restart_then_post_only,
         {"HTTP 425", "post-only mode: only post-only orders and cancels are accepted"}},
        {"RateLimitStormWithRetryAfter", rate_limit_storm, {"HTTP 429", "Too Many Requests"}},
        {"ServerErrorOnHalfThePosts",
         server_error_on_half_the_posts,
         {"HTTP 500", "could not run the execution"}},
        {"DataApi410HtmlGarbage",
         data_api_broken,
         {"Data API /v2/activity: HTTP 410: Data API v1 has been retired"}},
        {"UserChannelDroppedDuringFills", user_channel_dropped_during_fills, {"CLOB WS dropped"}},
    };
    return table;
}

INSTANTIATE_TEST_SUITE_P(Faults, FaultSuite, ::testing::ValuesIn(rows()),
                         [](const ::testing::TestParamInfo<FaultRow>& row_info) {
                             return row_info.param.name;
                         });

}  // namespace

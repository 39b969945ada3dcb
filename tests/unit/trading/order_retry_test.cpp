// The order client's retry policy against the fake order book: the weekly restart window,
// throttling, transient failures, a send that placed the order without a usable answer, the
// bound, a stopping run and the late check.
#include <atomic>
#include <chrono>
#include <thread>

#include <gtest/gtest.h>

#include "core/clock.hpp"
#include "core/env.hpp"
#include "core/run.hpp"
#include "monitor/http_client.hpp"
#include "support.hpp"
#include "trading/clob_client.hpp"
#include "trading/order_errors.hpp"

namespace echolyte::trading {
namespace {

using namespace test;
using sim::OrderRefusal;
using Clock = std::chrono::steady_clock;

// Measured on the steady clock, so a change to the system time during a test cannot distort the
// elapsed seconds.
double since(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// Each test gets its own fake order book and client, so the accepted orders start empty. Clearing
// the requests leaves that list alone, which is why tests with several rounds count from an
// earlier size.
class OrderRetryTest : public ::testing::Test {
  protected:
    // The fake must be running before the client asks it for credentials, and the client needs
    // those set before it places orders. The retry settings go out last, after the client is
    // built. Tests override some of them later still, so they have to be read when an order is
    // placed, not when the client is created.
    void SetUp() override {
        add_markets(m_clob);
        ASSERT_TRUE(m_clob.start());
        ClobConfig cfg;
        cfg.host = m_clob.base_url();
        cfg.funder = FUNDER;
        auto c = ClobClient::create(cfg, KEY);
        ASSERT_TRUE(c) << c.error();
        m_client = *c;
        auto creds = m_client->create_or_derive_api_creds();
        ASSERT_TRUE(creds) << creds.error();
        m_client->set_api_creds(*creds);
        m_client->market_params().put(TOKEN_PLAIN, "0.01", false);
        core::export_env(FAST_ORDER_RETRIES);
    }
    // The environment belongs to the process and outlives the fixture, so the two settings that
    // only single tests export are removed here as well.
    void TearDown() override {
        m_clob.stop();
        for (const auto& [k, v] : FAST_ORDER_RETRIES) core::unset_env(k);
        for (const char* k : {CLOB_REQUEST_TIMEOUT.env, core::ORDER_LATE_AFTER.env})
            core::unset_env(k);
    }

    static OrderArgs buy() {
        OrderArgs a;
        a.token_id = TOKEN_PLAIN;
        a.price = 0.5;
        a.size = 10;
        return a;
    }
    // Counts order posts since the last clear, refused ones included, unlike the accepted orders.
    [[nodiscard]] std::size_t sends() const { return m_clob.requests_to("/order").size(); }

    sim::FakeClob m_clob;
    std::shared_ptr<ClobClient> m_client;
};

TEST_F(OrderRetryTest, TheRestartWindowIsWaitedOutWithTheSameSignedOrder) {
    // 425 first, then the post-only phase (503 post_only_mode, retry_after_seconds 1).
    m_clob.restart_window(0.3, 0.3);
    auto r = m_client->place_order(buy());
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(r->status, "matched");
    EXPECT_FALSE(r->found_by_repeat);
    const auto posted = m_clob.requests_to("/order");
    // At least one send is refused in each of the two phases, and one more is accepted after them.
    ASSERT_GE(posted.size(), 3u);
    EXPECT_EQ(r->sends, static_cast<int>(posted.size()));
    // Every send carried the very same signed order, so no repeat can place a second one.
    for (const auto& p : posted) EXPECT_EQ(p.body, posted.front().body);
    const auto accepted = m_clob.accepted_orders();
    ASSERT_EQ(accepted.size(), 1u);
    EXPECT_EQ(accepted[0].order_id, r->order_id);
    EXPECT_FALSE(accepted[0].post_only);
}

TEST_F(OrderRetryTest, ARepeatRefusedAsADuplicateIsTheOrderAnEarlierSendPlaced) {
    // Shorter than the 5 s hang below, so the client gives up on the silent send and goes on to
    // its repeat.
    core::export_env(CLOB_REQUEST_TIMEOUT.env, "0.3");
    // A send without an answer is looked up first; here the lookup fails, so the repeat tells.
    m_clob.override_route("/data/order/*", 500, R"({"error":"Internal Server Error"})");
    // In both cases the book has the order but the client never learns it, through an error answer
    // or through silence. The repeat carries the same order and is refused as a duplicate, which
    // here counts as success.
    for (const auto& placed_first :
         {OrderRefusal::placed_then_server_error(), OrderRefusal::placed_then_hang(5)}) {
        m_clob.clear_requests();
        const auto before = m_clob.accepted_orders().size();
        m_clob.script_order(placed_first);
        auto r = m_client->place_order(buy());
        // Released ahead of the assertions, since a failing ASSERT leaves the test at once.
        m_clob.release_hangs();
        ASSERT_TRUE(r) << r.error();
        EXPECT_TRUE(r->found_by_repeat);
        EXPECT_EQ(r->sends, 2);
        EXPECT_EQ(r->status, "");  // unknown: the answer that told it was lost
        const auto accepted = m_clob.accepted_orders();
        ASSERT_EQ(accepted.size(), before + 1);
        EXPECT_EQ(accepted.back().order_id, r->order_id);
        EXPECT_EQ(sends(), 2u);
    }
}

TEST_F(OrderRetryTest, TheServersWaitIsHonoured) {
    using Wait = OrderRefusal::Wait;
    struct Case {
        const char* name;
        OrderRefusal refusal;
        double at_least;  // seconds between the two sends
    };
    const Case cases[] = {
        {"429 Retry-After", OrderRefusal::rate_limited(Wait::header, 0.4), 0.4},
        {"429 retry_after_seconds", OrderRefusal::rate_limited(Wait::body, 0.4), 0.4},
        {"post-only phase", OrderRefusal::post_only_mode(0.4), 0.4},
        // A throttling proxy's HTML page states no wait: the back-off applies.
        {"429 HTML", OrderRefusal::rate_limited(Wait::html), 0.0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        m_clob.clear_requests();
        m_clob.script_order(c.refusal);
        // Only a lower bound is checked, so a slow machine cannot fail the test. For the HTML page
        // that bound is 0.0, and the two sends alone show that it was repeated.
        const auto start = Clock::now();
        auto r = m_client->place_order(buy());
        ASSERT_TRUE(r) << r.error();
        EXPECT_EQ(r->sends, 2);
        EXPECT_GE(since(start), c.at_least);
    }
}

TEST_F(OrderRetryTest, RepeatsEndAtTheBoundWithTheLastAnswer) {
    // The window lasts 60 s, far beyond this bound, so no send can succeed and the client has to
    // give up.
    core::export_env("ECHOLYTE_ORDER_RETRY_BOUND_S", "0.3");
    m_clob.restart_window(60, 0);
    auto r = m_client->place_order(buy());
    ASSERT_FALSE(r);
    note(r.error());
    // Finding the text at position 0 makes this a prefix check. The error is classified from its
    // text, so the leading status has to survive the details added about sends and time.
    EXPECT_EQ(r.error().rfind("HTTP 425: ", 0), 0u) << r.error();
    EXPECT_NE(r.error().find(" sends in "), std::string::npos) << r.error();
    EXPECT_NE(r.error().find("gave up after"), std::string::npos) << r.error();
    EXPECT_EQ(classify_order_error(r.error()), FailureKind::engine_restart);
    EXPECT_GE(sends(), 2u);
    EXPECT_TRUE(m_clob.accepted_orders().empty());
}

TEST_F(OrderRetryTest, RefusalsThatStandAreNotRepeated) {
    // Each refusal is scripted once, so a mistaken repeat would show as a second send. The
    // duplicate refusal stands here because no earlier send of that order could have placed it,
    // unlike after a lost answer.
    for (const auto& refusal :
         {OrderRefusal::cancel_only_503(), OrderRefusal::trading_disabled_503(),
          OrderRefusal::not_enough_balance(), OrderRefusal::crosses_book(),
          OrderRefusal::duplicated(), OrderRefusal::not_ready()}) {
        m_clob.clear_requests();
        m_clob.script_order(refusal);
        auto r = m_client->place_order(buy());
        ASSERT_FALSE(r);
        note(r.error());
        EXPECT_EQ(sends(), 1u) << r.error();
    }
    EXPECT_TRUE(m_clob.accepted_orders().empty());
}

TEST_F(OrderRetryTest, AStoppedRunEndsTheWaitAndSendsNothingMore) {
    // First wait and step limit are both 20 s and the bound is 60 s, so within the 10 s checked
    // below only the stop at 200 ms can end the wait.
    core::export_env("ECHOLYTE_ORDER_RETRY_FIRST_S", "20");
    core::export_env("ECHOLYTE_ORDER_RETRY_STEP_MAX_S", "20");
    core::export_env("ECHOLYTE_ORDER_RETRY_BOUND_S", "60");
    m_clob.restart_window(60, 0);
    auto run = core::make_run_flag();
    std::thread stopper([run] {
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        run->store(false);
    });
    const auto start = Clock::now();
    auto r = m_client->place_order(buy(), RetryPolicy{run, {}, {}});
    // Joined before any ASSERT can return, because destroying a thread that is still joinable
    // terminates the process.
    stopper.join();
    ASSERT_FALSE(r);
    EXPECT_LT(since(start), 10.0);  // the 20 s wait ended with the run
    EXPECT_EQ(r.error().rfind(STOPPED_PREFIX, 0), 0u) << r.error();
    EXPECT_EQ(classify_order_error(r.error()), FailureKind::stopped);
    EXPECT_EQ(sends(), 1u);

    // A run that has ended sends nothing at all.
    m_clob.clear_requests();
    auto late = m_client->place_order(buy(), RetryPolicy{run, {}, {}});
    ASSERT_FALSE(late);
    EXPECT_EQ(classify_order_error(late.error()), FailureKind::stopped);
    // Looks at requests of every kind, not just order posts.
    EXPECT_TRUE(m_clob.requests().empty());
}

TEST_F(OrderRetryTest, ALateRepeatIsCheckedBeforeItGoesOut) {
    // Far shorter than the 0.3 s window, so the repeats that outlast it count as late and the
    // callback is asked.
    core::export_env(core::ORDER_LATE_AFTER.env, "0.05");
    std::atomic<int> asked{0};
    // Still wanted: the repeats go on and the order is placed after the window.
    m_clob.restart_window(0.3, 0);
    // An empty optional means the order is still wanted; a string is the reason to drop it and
    // ends up in the error.
    const auto still_wanted = [&]() {
        ++asked;
        return std::optional<std::string>();
    };
    auto wanted = m_client->place_order(buy(), RetryPolicy{nullptr, still_wanted, {}});
    ASSERT_TRUE(wanted) << wanted.error();
    EXPECT_GT(asked.load(), 0);

    // No longer wanted: the repeat is not sent.
    m_clob.restart_window(60, 0);
    m_clob.clear_requests();
    auto stale = m_client->place_order(
        buy(), RetryPolicy{nullptr, [] { return std::optional<std::string>("price moved"); }, {}});
    ASSERT_FALSE(stale);
    EXPECT_EQ(stale.error().rfind("not sent late: price moved (after ", 0), 0u) << stale.error();
    EXPECT_EQ(classify_order_error(stale.error()), FailureKind::stale);
    // The one accepted order is the earlier, still wanted one; the stale order added none.
    EXPECT_EQ(m_clob.accepted_orders().size(), 1u);
}

TEST(ServerWait, HeaderThenBodyInSeconds) {
    EXPECT_EQ(server_wait("7", ""), 7.0);
    // The header wins over the body: 2.5, not 9, with the spaces around it ignored.
    EXPECT_EQ(server_wait(" 2.5 ", R"({"retry_after_seconds":9})"), 2.5);
    EXPECT_EQ(server_wait("", R"({"error":"x","retry_after_seconds":9})"), 9.0);
    EXPECT_EQ(server_wait("", R"({"retry_after_seconds":"3"})"), 3.0);
    // A date in the header is not read as seconds, so the body's 4 is used.
    EXPECT_EQ(server_wait("Wed, 21 Oct 2026 07:28:00 GMT", R"({"retry_after_seconds":4})"), 4.0);
    for (const char* body : {"", "<html>429</html>", R"({"retry_after_seconds":-1})",
                             R"({"retry_after_seconds":null})", R"({"error":"x"})"})
        EXPECT_FALSE(server_wait("", body)) << body;
    EXPECT_FALSE(server_wait("soon", ""));
}

// The fake's private side where the order client does not reach: post-only orders in the
// post-only phase, and the balance query's checks.
TEST_F(OrderRetryTest, TheFakeTakesPostOnlyOrdersInThePostOnlyPhase) {
    // With a first phase of zero length, the post-only phase begins at once and lasts 30 s.
    m_clob.restart_window(0, 30);
    auto order = m_client->create_order(buy());
    ASSERT_TRUE(order);
    const auto creds = sim::FakeClob::creds_for(EOA, 0);
    // Both sends carry the same signed order and differ only in the post-only flag. The headers
    // are made from the exact body, so it must be built first and posted unchanged.
    auto send = [&](bool post_only) {
        const std::string body = order_post_body(*order, creds.key, "GTC", post_only);
        auto headers = l2_headers(EOA, creds, static_cast<std::int64_t>(core::wall_now()), "POST",
                                  "/order", body);
        return monitor::HttpClient::post(m_clob.base_url() + "/order", body, *headers, 5.0);
    };
    const auto plain = send(false);
    EXPECT_EQ(plain.status, 503);
    const auto j = plain.json();
    ASSERT_TRUE(j && j->is_object()) << plain.body;
    EXPECT_EQ((*j)["code"], "post_only_mode");
    EXPECT_GT((*j)["retry_after_seconds"].get<double>(), 0.0);
    const auto post_only = send(true);
    EXPECT_EQ(post_only.status, 200) << post_only.body;
    ASSERT_EQ(m_clob.accepted_orders().size(), 1u);
    EXPECT_TRUE(m_clob.accepted_orders()[0].post_only);
}

}  // namespace
}  // namespace echolyte::trading

// The exchange's per-signer order limits and the post-only phase after a restart: one back-off
// for every order of the client, the limiter's headers, and a copy held in the post-only phase
// that is checked against the price band before it goes out late.
#include <chrono>
#include <thread>

#include <gtest/gtest.h>

#include "core/config.hpp"
#include "core/env.hpp"
#include "core/registries.hpp"
#include "ops_support.hpp"
#include "trading/clob_client.hpp"
#include "trading/operations.hpp"
#include "trading/order_errors.hpp"

namespace echolyte::trading {
namespace {

using namespace test;
using sim::OrderRefusal;
using Clock = std::chrono::steady_clock;

double since(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

class RateLimitTest : public ::testing::Test {
  protected:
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
        drain_logs();
    }
    void TearDown() override {
        m_clob.stop();
        for (const auto& [k, v] : FAST_ORDER_RETRIES) core::unset_env(k);
        drain_logs();
    }

    static OrderArgs buy(double size = 10) {
        OrderArgs a;
        a.token_id = TOKEN_PLAIN;
        a.price = 0.5;
        a.size = size;
        return a;
    }
    /// Waits (bounded) until the order client has logged a send the exchange did not take.
    static bool await_refused_send() {
        const auto start = Clock::now();
        while (since(start) < 5.0) {
            for (const auto& line : drain_logs())
                if (line.find("ORDER send 1 not taken") != std::string::npos) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        return false;
    }

    sim::FakeClob m_clob;
    std::shared_ptr<ClobClient> m_client;
};

TEST_F(RateLimitTest, A429HoldsEveryOrderOfTheClientForTheServersWait) {
    m_clob.script_order(OrderRefusal::rate_limited(OrderRefusal::Wait::header, 0.8));
    PlaceResult first = PlaceResult::fail(order_failure("not placed"));
    std::thread throttled([&] { first = m_client->place_order(buy(10)); });
    ASSERT_TRUE(await_refused_send());
    // A second copy decided during the wait does not go out before it ends: the exchange
    // counts the account's orders, not each order's.
    const auto start = Clock::now();
    auto second = m_client->place_order(buy(11));
    const double held = since(start);
    throttled.join();
    ASSERT_TRUE(first) << first.error();
    ASSERT_TRUE(second) << second.error();
    EXPECT_EQ(first->sends, 2);
    EXPECT_EQ(second->sends, 1);
    EXPECT_GT(held, 0.5);
    EXPECT_EQ(m_clob.requests_to("/order").size(), 3u);
    EXPECT_EQ(m_clob.accepted_orders().size(), 2u);
}

TEST_F(RateLimitTest, TheLimitersHeadersAreHonoured) {
    // One order in the signer's bucket, four tokens a second.
    m_clob.set_order_rate_limit(4.0, 1.0);
    // Another program on the same key takes the token: our order meets a 429 with Retry-After
    // and goes out once the wait is over.
    {
        ClobConfig cfg{m_clob.base_url(), POLYGON_CHAIN_ID, DEFAULT_SIGNATURE_TYPE, FUNDER};
        auto other = ClobClient::create(cfg, KEY);
        ASSERT_TRUE(other) << other.error();
        (*other)->set_api_creds(*m_client->api_creds());
        (*other)->market_params().put(TOKEN_PLAIN, "0.01", false);
        ASSERT_TRUE((*other)->place_order(buy(9)));
    }
    auto first = m_client->place_order(buy(10));
    ASSERT_TRUE(first) << first.error();
    EXPECT_EQ(first->sends, 2);
    EXPECT_EQ(m_clob.rate_limited_orders(), 1);
    // Its answer said the bucket is empty: the next order waits for the limiter's reset instead
    // of running into a refusal.
    auto second = m_client->place_order(buy(11));
    ASSERT_TRUE(second) << second.error();
    EXPECT_EQ(second->sends, 1);
    EXPECT_EQ(m_clob.rate_limited_orders(), 1);
    EXPECT_EQ(m_clob.accepted_orders().size(), 3u);
}

TEST_F(RateLimitTest, AHoldBeyondTheBoundEndsTheOrderAsRateLimited) {
    core::export_env("ECHOLYTE_ORDER_RETRY_BOUND_S", "0.5");
    m_clob.script_order(OrderRefusal::rate_limited(OrderRefusal::Wait::header, 5));
    auto r = m_client->place_order(buy());
    core::export_env(FAST_ORDER_RETRIES);
    ASSERT_FALSE(r);
    note(r.error());
    EXPECT_EQ(classify_order_error(r.error()), FailureKind::rate_limited) << r.error();
    // The next order meets the same hold and gives up at once, without a send.
    auto next = m_client->place_order(buy(11));
    ASSERT_FALSE(next);
    note(next.error());
    EXPECT_EQ(next.error().rfind("rate limited: the exchange holds this account's orders", 0), 0u)
        << next.error();
    EXPECT_EQ(m_clob.requests_to("/order").size(), 1u);
}

TEST(RateLimitHold, OnlyAnEmptyBucketWithAResetAheadHolds) {
    const double now = 1'800'000'000.0;
    struct Case {
        const char* remaining;
        const char* reset;
        std::optional<double> hold;
    };
    const Case cases[] = {
        {"0", "1800000002", 2.0},          {" 0 ", "1800000000500", 0.5},  // milliseconds
        {"-3", "1800000001.25", 1.25},  // a cancel bucket may go negative
        {"0", "1800000900", 30.0},      // capped
        {"5", "1800000002", std::nullopt}, {"0", "1799999999", std::nullopt},  // already past
        {"", "1800000002", std::nullopt},  {"0", "", std::nullopt},
        {"0", "soon", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.remaining) + " / " + c.reset);
        const auto hold = rate_limit_hold(c.remaining, c.reset, now, 30.0);
        ASSERT_EQ(hold.has_value(), c.hold.has_value());
        if (hold) {
            EXPECT_NEAR(*hold, *c.hold, 1e-6);
        }
    }
}

using PostOnlyTest = OpsTest;

TEST_F(PostOnlyTest, ACopyHeldInThePostOnlyPhaseIsCheckedAgainstTheBandBeforeItGoesOut) {
    core::export_env(core::ORDER_LATE_AFTER.env, "0.05");
    struct Case {
        const char* name;
        double midpoint;
        bool placed;
    };
    const Case cases[] = {{"still in the band", 0.52, true}, {"left the band", 0.985, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        s_clob->clear_requests();
        const auto before = s_clob->accepted_orders().size();
        s_clob->set_midpoint(TOKEN_B, c.midpoint);
        // Only the post-only phase: every plain order gets 503 post_only_mode for 0.4 s.
        s_clob->restart_window(0, 0.4);
        auto r = execute_buy(m_run, trade(TOKEN_B, 0.5), 1.0, true);
        note(r.message);
        EXPECT_EQ(r.ok, c.placed) << r.message;
        EXPECT_FALSE(s_clob->requests_to("/midpoint").empty());
        const auto accepted = s_clob->accepted_orders();
        ASSERT_EQ(accepted.size(), before + (c.placed ? 1 : 0));
        if (c.placed) {
            ASSERT_TRUE(r.order);
            EXPECT_GT(r.order->sends, 1);
            EXPECT_FALSE(accepted.back().post_only);  // the copy stays a taker order
        } else {
            EXPECT_EQ(r.message.rfind("not sent late: price 0.985 out of range", 0), 0u)
                << r.message;
            EXPECT_EQ(s_clob->requests_to("/order").size(), 1u);
        }
        take_logs();
    }
    core::unset_env(core::ORDER_LATE_AFTER.env);
}

}  // namespace
}  // namespace echolyte::trading

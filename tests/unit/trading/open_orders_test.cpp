// The account's open orders and the order statuses the exchange reports now: a filter by token
// always names its market (refused without it since 2026-12-14), and CANCELED_<reason>,
// DELAYED and UNMATCHED are understood.
#include <cmath>

#include <gtest/gtest.h>

#include "core/clock.hpp"
#include "core/env.hpp"
#include "core/state.hpp"
#include "core/text.hpp"
#include "core/user_updates.hpp"
#include "monitor/http_client.hpp"
#include "support.hpp"
#include "trading/auth.hpp"
#include "trading/clob_client.hpp"
#include "trading/order_lookup.hpp"
#include "trading/order_tracker.hpp"

namespace echolyte::trading {
namespace {

using namespace test;
using sim::OrderBehaviour;

// Checks how open orders are listed and how their statuses are interpreted, using a real client
// against a local fake exchange. The fixture starts the server, funds the account, then creates
// the client and gives it API credentials, in that order, because each step relies on the one
// before. Tests place resting buy orders through a helper, then query them or change their status
// on the fake book. The statuses read back are also passed through the order tracker and the
// lookup conversion, so that the different readers of a status are seen to agree.
class OpenOrdersTest : public ::testing::Test {
  protected:
    void SetUp() override {
        add_markets(m_clob);
        ASSERT_TRUE(m_clob.start());
        m_clob.set_balance(EOA, 1'000'000'000);
        ClobConfig cfg;
        cfg.host = m_clob.base_url();
        cfg.signature_type = SignatureType::eoa;
        auto c = ClobClient::create(cfg, KEY);
        ASSERT_TRUE(c) << c.error();
        auto creds = (*c)->create_or_derive_api_creds();
        ASSERT_TRUE(creds) << creds.error();
        (*c)->set_api_creds(*creds);
        m_client = *c;
    }
    void TearDown() override { m_clob.stop(); }

    std::string rest(const std::string& token, double size) {
        // Scripted before each order so that it stays on the book instead of matching; the tests
        // need it open.
        m_clob.script_order_behaviour(OrderBehaviour::rests());
        OrderArgs a;
        a.token_id = token;
        a.side = Side::buy;
        a.price = 0.5;
        a.size = size;
        auto r = m_client->place_order(a);
        EXPECT_TRUE(r) << r.error();
        // A failed placement is reported by the check above and yields an empty id, since a helper
        // that returns a value cannot use the ASSERT macros.
        return r ? r->order_id : std::string();
    }

    sim::FakeClob m_clob;
    std::shared_ptr<ClobClient> m_client;
};

TEST_F(OpenOrdersTest, ATokensOrdersAreAskedForWithTheirMarket) {
    // Two orders rest in market 0xc1, one on each of its tokens, and the third in another market.
    // The queries below narrow or widen over these: token and market give 1, the market alone 2,
    // no filter 3.
    const std::string yes = rest(TOKEN_PLAIN, 10), no = rest(TOKEN_PLAIN_NO, 6),
                      neg = rest(TOKEN_NEG, 8);
    auto orders = m_client->get_open_orders("0xc1", TOKEN_PLAIN);
    ASSERT_TRUE(orders) << orders.error();
    ASSERT_EQ(orders->size(), 1u);
    // Ids are compared in lower case, so a difference in hex letter case does not matter.
    EXPECT_EQ(core::to_lower((*orders)[0].id), core::to_lower(yes));
    EXPECT_EQ((*orders)[0].status, "LIVE");
    EXPECT_EQ((*orders)[0].original_size, 10.0);
    const auto sent = m_clob.requests_to("/data/orders").back();
    EXPECT_EQ(sent.params.find("market")->second, "0xc1");
    EXPECT_EQ(sent.params.find("asset_id")->second, TOKEN_PLAIN);

    auto market = m_client->get_open_orders("0xc1", "");
    ASSERT_TRUE(market) << market.error();
    EXPECT_EQ(market->size(), 2u);
    auto all = m_client->get_open_orders("", "");
    ASSERT_TRUE(all) << all.error();
    EXPECT_EQ(all->size(), 3u);

    // A token without its market is refused before anything is sent, as the exchange would.
    const auto before = m_clob.requests_to("/data/orders").size();
    // The unchanged request count is what proves that the client refused this itself, without
    // asking the server.
    EXPECT_FALSE(m_client->get_open_orders("", TOKEN_PLAIN));
    EXPECT_EQ(m_clob.requests_to("/data/orders").size(), before);
    // The book itself refuses it.
    const auto creds = m_client->api_creds();
    // The client would stop this query, so the test signs the headers itself and sends it
    // directly. The signed path is the bare "/data/orders"; the asset_id filter travels as a
    // separate query parameter. The timestamp is in whole seconds.
    ASSERT_TRUE(creds);
    auto headers =
        l2_headers(m_client->address(), *creds,
                   static_cast<std::int64_t>(std::floor(core::wall_now())), "GET", "/data/orders");
    ASSERT_TRUE(headers);
    const auto refused = monitor::HttpClient::get(m_clob.base_url() + "/data/orders",
                                                  {{"asset_id", TOKEN_PLAIN}}, 5.0, *headers);
    EXPECT_EQ(refused.status, 400);
    EXPECT_NE(refused.body.find("market"), std::string::npos);
    (void)no;
    (void)neg;
}

TEST_F(OpenOrdersTest, NewStatusesAreReadAsTheExchangeMeansThem) {
    const std::string resolved = rest(TOKEN_PLAIN, 10), dropped = rest(TOKEN_PLAIN, 5),
                      delayed = rest(TOKEN_PLAIN, 7);
    // The statuses are set directly on the fake book, after the orders have been placed normally.
    ASSERT_TRUE(m_clob.set_book_status(resolved, "CANCELED_MARKET_RESOLVED"));
    ASSERT_TRUE(m_clob.set_book_status(dropped, "UNMATCHED"));
    ASSERT_TRUE(m_clob.set_book_status(delayed, "DELAYED"));

    // Only the delayed one may still match: it is the one open order.
    auto open = m_client->get_open_orders("0xc1", TOKEN_PLAIN);
    ASSERT_TRUE(open) << open.error();
    ASSERT_EQ(open->size(), 1u);
    EXPECT_EQ((*open)[0].status, "DELAYED");

    auto state = std::make_shared<core::State>();
    OrderTracker tracker(state, std::make_shared<core::Account>());
    struct Case {
        std::string id;
        std::string status;
        OrderState state;
        bool may_match;
    };
    const Case cases[] = {
        {resolved, "CANCELED_MARKET_RESOLVED", OrderState::cancelled, false},
        {dropped, "UNMATCHED", OrderState::cancelled, false},
        {delayed, "DELAYED", OrderState::pending, true},
    };
    // Each order takes the same route: read back by id, added to the tracker as a delayed buy,
    // then updated with the status read and nothing matched. The two that ended become cancelled,
    // while the delayed one stays pending.
    for (const auto& c : cases) {
        auto record = m_client->get_order(c.id);
        // Two checks in one: the lookup itself succeeded, and it found an order.
        ASSERT_TRUE(record && *record) << c.status;
        EXPECT_EQ((*record)->status, c.status);
        EXPECT_EQ(core::order_status_may_match((*record)->status), c.may_match) << c.status;
        // No amounts are filled in, so the tracker starts from an order that was accepted but has
        // not traded.
        OrderAnswer taken;
        taken.order_id = c.id;
        taken.status = "delayed";
        tracker.add(PlacedOrder{TOKEN_PLAIN, Side::buy, 0.5, 10.0, ""}, taken);
        auto change = tracker.apply_progress(OrderProgress{c.id, (*record)->status, 0.0, true});
        ASSERT_TRUE(change) << c.status;
        EXPECT_EQ(change->state, c.state) << c.status;
        // The lookup's answer: a delayed order is taken, one that ended unfilled is not.
        EXPECT_EQ(static_cast<bool>(answer_from_lookup(**record, Side::buy)), c.may_match)
            << c.status;
    }
    // None of the three orders traded, so no shares may have been booked for the token.
    EXPECT_EQ(state->position_shares(TOKEN_PLAIN), 0.0);
    // Any other CANCELED_<reason> is off the book too.
    EXPECT_TRUE(core::order_status_is_off_book("CANCELED_EXPIRED"));
    // The opposite case, so that a check which accepted every status would fail here.
    EXPECT_FALSE(core::order_status_is_off_book("LIVE"));
}

}  // namespace
}  // namespace echolyte::trading

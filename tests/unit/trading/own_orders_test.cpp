// The account's own orders against the fake order book: resting, partial and later fills, trades
// that fail on chain, the order lookup, cancels, and a post without an answer resolved by the
// order's hash.
#include <chrono>
#include <thread>

#include <gtest/gtest.h>

#include "core/clock.hpp"
#include "core/env.hpp"
#include "support.hpp"
#include "trading/clob_client.hpp"
#include "trading/order_lookup.hpp"

namespace echolyte::trading {
namespace {

using namespace test;
using sim::OrderBehaviour;
using sim::OrderRefusal;

// Polls every 5 ms until the predicate holds. The predicate is tested before the deadline, so it
// runs at least once even with a timeout of 0, and once more after the last sleep.
template <class P>
bool eventually(P pred, double timeout_s = 5.0) {
    const auto end = std::chrono::steady_clock::now() +
                     std::chrono::milliseconds(static_cast<int>(timeout_s * 1000));
    while (!pred()) {
        if (std::chrono::steady_clock::now() > end) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

// Here the account trades from its own address: the signature type is eoa and no funder is set, so
// the balances to watch are those of EOA.
class OwnOrdersTest : public ::testing::Test {
  protected:
    static constexpr std::uint64_t START_BALANCE = 1'000'000'000;  // 1,000 pUSD

    void SetUp() override {
        add_markets(m_clob);
        ASSERT_TRUE(m_clob.start());
        m_clob.set_balance(EOA, START_BALANCE);
        m_clob.set_trade_timing({0.02, 0.05, 0.02, 0.05});
        m_client = make_client(KEY);
        core::export_env(FAST_ORDER_RETRIES);
    }
    void TearDown() override {
        m_clob.stop();
        core::unset_env(CLOB_REQUEST_TIMEOUT.env);
        for (const auto& [k, v] : FAST_ORDER_RETRIES) core::unset_env(k);
    }

    // Also used for a second account, by passing another key. It returns a value, and GoogleTest
    // allows ASSERT only in functions returning void, hence the EXPECTs.
    std::shared_ptr<ClobClient> make_client(const char* key) {
        ClobConfig cfg;
        cfg.host = m_clob.base_url();
        cfg.signature_type = SignatureType::eoa;
        auto c = ClobClient::create(cfg, key);
        EXPECT_TRUE(c) << c.error();
        auto creds = (*c)->create_or_derive_api_creds();
        EXPECT_TRUE(creds) << creds.error();
        (*c)->set_api_creds(*creds);
        return *c;
    }
    // On failure the test is marked as failed and an empty answer is returned, so later checks in
    // the caller may fail as a consequence; the first message is the one to read.
    OrderAnswer place(Side side, double price, double size,
                      const std::string& token = TOKEN_PLAIN) {
        OrderArgs a;
        a.token_id = token;
        a.side = side;
        a.price = price;
        a.size = size;
        auto r = m_client->place_order(a);
        EXPECT_TRUE(r) << r.error();
        return r ? *r : OrderAnswer{};
    }
    // get_order answers in two layers: the outer one is empty when the lookup failed, the inner
    // one when the exchange knows no such order. This helper demands both, so it suits only orders
    // that must exist.
    OrderRecord record(const std::string& id) {
        auto r = m_client->get_order(id);
        EXPECT_TRUE(r) << r.error();
        EXPECT_TRUE(r && *r) << id;
        return r && *r ? **r : OrderRecord{};
    }
    // The fake keeps whole units of a millionth, for shares as for money: 20'000'000 is 20 shares.
    [[nodiscard]] double shares() const {
        return static_cast<double>(m_clob.token_balance(EOA, TOKEN_PLAIN)) / 1e6;
    }
    [[nodiscard]] double cash() const { return static_cast<double>(m_clob.balance(EOA)) / 1e6; }

    sim::FakeClob m_clob;
    std::shared_ptr<ClobClient> m_client;
};

TEST_F(OwnOrdersTest, ARestingBuyHoldsNothingUntilItFills) {
    // Applies to the next order only; set_order_behaviour, used for the sales further down, holds
    // for all that follow.
    m_clob.script_order_behaviour(OrderBehaviour::rests());
    const auto placed = place(Side::buy, 0.5, 10);
    EXPECT_EQ(placed.status, "live");
    EXPECT_EQ(placed.making_amount, "");
    EXPECT_EQ(placed.taking_amount, "");
    EXPECT_TRUE(placed.trade_ids.empty());
    EXPECT_EQ(shares(), 0.0);
    // 1000 − 10 × 0.5 = 995.
    EXPECT_EQ(cash(), 995.0);  // the collateral is reserved

    auto r = record(placed.order_id);
    EXPECT_EQ(r.id, placed.order_id);
    EXPECT_EQ(r.status, "LIVE");
    EXPECT_EQ(r.side, "BUY");
    EXPECT_EQ(r.asset_id, TOKEN_PLAIN);
    EXPECT_EQ(r.market, "0xc1");
    EXPECT_EQ(r.outcome, "Yes");
    EXPECT_EQ(r.order_type, "GTC");
    EXPECT_EQ(r.original_size, 10.0);
    EXPECT_EQ(r.size_matched, 0.0);
    EXPECT_EQ(r.price, 0.5);
    // A minute of tolerance, enough to prove that the value is in seconds and on the wall clock.
    EXPECT_NEAR(r.created_at, core::wall_now(), 60.0);

    // It fills later, in two parts, as a maker.
    ASSERT_TRUE(m_clob.fill_resting(placed.order_id, 4));
    EXPECT_EQ(shares(), 4.0);
    r = record(placed.order_id);
    // A partly filled order is still LIVE; size_matched is what tells how far it has come.
    EXPECT_EQ(r.status, "LIVE");
    EXPECT_EQ(r.size_matched, 4.0);
    ASSERT_TRUE(m_clob.fill_resting(placed.order_id, 100));  // no more than is left
    EXPECT_EQ(shares(), 10.0);
    // Unchanged by both fills: the 5 pUSD left the balance when the order came to rest, so
    // charging them again on a fill would count them twice.
    EXPECT_EQ(cash(), 995.0);
    r = record(placed.order_id);
    EXPECT_EQ(r.status, "MATCHED");
    EXPECT_EQ(r.size_matched, 10.0);
    EXPECT_FALSE(m_clob.fill_resting(placed.order_id, 1));  // nothing is open any more
    // One fill of 4 shares and one of 6; the request for 100 was cut to what was left.
    EXPECT_EQ(m_clob.fills().size(), 2u);

    // Or it fills by itself a moment after the answer.
    m_clob.script_order_behaviour(OrderBehaviour::rests(0.05));
    const auto later = place(Side::buy, 0.5, 6);
    EXPECT_EQ(later.status, "live");
    // 10 shares from the first order and 6 from this one. The fill comes after the answer, so the
    // balance has to be polled.
    EXPECT_TRUE(eventually([&] { return shares() == 16.0; }));
    EXPECT_EQ(record(later.order_id).status, "MATCHED");
}

TEST_F(OwnOrdersTest, APartFillThenACancelLeavesOnlyTheFilledPart) {
    m_clob.script_order_behaviour(OrderBehaviour::partly(0.4));
    const auto placed = place(Side::buy, 0.5, 10);
    // "matched" in the answer to a post means that something filled at once, not that the order is
    // complete: the same order is LIVE in its record below. Here 0.4 × 10 = 4 shares filled, for 4
    // × 0.5 = 2 pUSD.
    EXPECT_EQ(placed.status, "matched");
    EXPECT_EQ(placed.taking_amount, "4");  // shares
    EXPECT_EQ(placed.making_amount, "2");  // pUSD
    EXPECT_EQ(placed.trade_ids.size(), 1u);
    EXPECT_EQ(shares(), 4.0);
    EXPECT_EQ(record(placed.order_id).status, "LIVE");

    auto cancelled = m_client->cancel_order(placed.order_id);
    ASSERT_TRUE(cancelled) << cancelled.error();
    EXPECT_EQ(cancelled->canceled, std::vector<std::string>{placed.order_id});
    EXPECT_TRUE(cancelled->not_canceled.empty());
    // 995 plus the 6 unfilled shares × 0.5 gives 998.
    EXPECT_EQ(cash(), 998.0);  // the unfilled part's collateral came back
    EXPECT_EQ(shares(), 4.0);
    const auto r = record(placed.order_id);
    EXPECT_EQ(r.status, "CANCELED");
    EXPECT_EQ(r.size_matched, 4.0);
    EXPECT_FALSE(m_clob.fill_resting(placed.order_id, 1));

    // Neither a finished nor an unknown order can be cancelled; the reason is the exchange's.
    const std::string unknown = "0x" + std::string(64, 'a');
    for (const auto& id : {placed.order_id, unknown}) {
        // The call itself succeeds although nothing was cancelled. Callers have to read canceled
        // and not_canceled instead of taking a successful call for a cancelled order.
        auto again = m_client->cancel_order(id);
        ASSERT_TRUE(again) << again.error();
        EXPECT_TRUE(again->canceled.empty());
        ASSERT_EQ(again->not_canceled.count(id), 1u) << id;
        EXPECT_EQ(again->not_canceled.at(id),
                  "order can't be found - or already canceled or matched");
    }
    // The unknown id was the last in the loop, so the last request is its cancel. A cancel shares
    // the path /order with the post and differs by its method, which matters when requests to that
    // path are counted.
    const auto sent = m_clob.requests_to("/order").back();
    EXPECT_EQ(sent.method, "DELETE");
    EXPECT_EQ(sent.body, R"({"orderID":")" + unknown + "\"}");
}

TEST_F(OwnOrdersTest, ASaleRestsWithItsSharesAndCancelsInABatch) {
    m_clob.set_token_balance(EOA, TOKEN_PLAIN, 20'000'000);
    m_clob.set_order_behaviour(OrderBehaviour::rests());
    const auto a = place(Side::sell, 0.6, 10);
    const auto b = place(Side::sell, 0.7, 5);
    // 20 − 10 − 5 = 5.
    EXPECT_EQ(shares(), 5.0);  // both sales reserve their shares
    ASSERT_TRUE(m_clob.fill_resting(a.order_id, 10));
    // 1000 + 10 × 0.6 = 1006. Resting sales tie up shares and leave the cash alone.
    EXPECT_EQ(cash(), 1006.0);  // a sale's fill brings its proceeds

    // One batch can end both ways: the first sale has filled and stays, the second is cancelled
    // and gives back its 5 shares, which makes 10.
    auto batch = m_client->cancel_orders({a.order_id, b.order_id});
    ASSERT_TRUE(batch) << batch.error();
    EXPECT_EQ(batch->canceled, std::vector<std::string>{b.order_id});
    EXPECT_EQ(batch->not_canceled.count(a.order_id), 1u);
    EXPECT_EQ(shares(), 10.0);  // the unsold shares came back
    EXPECT_EQ(m_clob.requests_to("/orders").back().body,
              R"([")" + a.order_id + R"(",")" + b.order_id + R"("])");

    // More ids than one request may carry go out in batches; no ids, no request.
    std::vector<std::string> many;
    // Distinct ids in the right form: the decimal number is padded with zeros to 64 digits, and
    // decimal digits are valid hex digits too.
    for (int i = 0; i < 1001; ++i) {
        std::string hex = std::to_string(i);
        many.push_back("0x" + std::string(64 - hex.size(), '0') + hex);
    }
    m_clob.clear_requests();
    auto all = m_client->cancel_orders(many);
    ASSERT_TRUE(all) << all.error();
    // The answers of both requests are merged into one result, so no id goes missing at the border
    // between the batches.
    EXPECT_EQ(all->not_canceled.size(), 1001u);
    EXPECT_EQ(m_clob.requests_to("/orders").size(), 2u);
    auto none = m_client->cancel_orders({});
    ASSERT_TRUE(none);
    EXPECT_EQ(m_clob.requests_to("/orders").size(), 2u);
    // One malformed id fails the whole call before anything is sent, so the valid id beside it is
    // not cancelled either. The count of requests stays at 2.
    auto bad = m_client->cancel_orders({a.order_id, "0x12/../../auth"});
    EXPECT_FALSE(bad);
    EXPECT_EQ(m_clob.requests_to("/orders").size(), 2u);
}

TEST_F(OwnOrdersTest, AMatchedTradeThatFailsOnChainMovesTheBalancesBack) {
    m_clob.set_token_balance(EOA, TOKEN_PLAIN, 0);
    m_clob.script_order_behaviour(OrderBehaviour::fails_on_chain());
    const auto placed = place(Side::buy, 0.5, 10);
    EXPECT_EQ(placed.status, "matched");
    // The balance moves as soon as the trade matches, before it is settled, so a match alone is
    // not yet final.
    EXPECT_EQ(shares(), 10.0);
    EXPECT_EQ(cash(), 995.0);
    ASSERT_TRUE(eventually([&] { return shares() == 0.0; }));
    EXPECT_EQ(cash(), 1000.0);
    const auto fills = m_clob.fills();
    // The failure is added as a second entry that undoes the first, 10 shares for 10 × 0.5 = 5
    // pUSD; the first entry stays in the list.
    ASSERT_EQ(fills.size(), 2u);
    EXPECT_FALSE(fills[0].reversal);
    EXPECT_TRUE(fills[1].reversal);
    EXPECT_EQ(fills[1].shares, 10.0);
    EXPECT_EQ(fills[1].usdc, 5.0);

    // A trade that settles keeps its balances.
    (void)place(Side::buy, 0.5, 10);
    // A fixed sleep, because polling cannot prove that something does not happen: it gives a
    // wrongful reversal the time to show.
    std::this_thread::sleep_for(std::chrono::milliseconds(150));
    EXPECT_EQ(shares(), 10.0);
    EXPECT_EQ(cash(), 995.0);
}

TEST_F(OwnOrdersTest, LookupsAnswerAsTheExchangeDoes) {
    const auto placed = place(Side::buy, 0.5, 10);
    const std::string unknown = "0x" + std::string(64, 'b');
    auto none = m_client->get_order(unknown);
    ASSERT_TRUE(none) << none.error();
    // A successful lookup with nothing in it: "no such order" is an answer and not an error. The
    // resend after a lost answer depends on this difference.
    EXPECT_FALSE(*none);

    // The order of another account is not there for this one.
    auto other = make_client(OTHER_KEY);
    auto foreign = other->get_order(placed.order_id);
    ASSERT_TRUE(foreign) << foreign.error();
    EXPECT_FALSE(*foreign);

    // The older status form, and a filled order the exchange no longer answers for.
    m_clob.use_status_prefix(true);
    EXPECT_EQ(record(placed.order_id).status, "MATCHED");
    // After this an empty result can also mean a filled order, so "not there" does not prove that
    // an order was never placed.
    m_clob.forget_finished_orders(true);
    auto forgotten = m_client->get_order(placed.order_id);
    ASSERT_TRUE(forgotten);
    EXPECT_FALSE(*forgotten);

    // The exchange sends a message holding "not found" as 404: still no such order. Any other
    // failure is a failure.
    struct Case {
        int status;
        const char* body;
        bool found_nothing;
    };
    // The two 404 rows both contain "not found", yet only the JSON error counts as "no such
    // order"; the HTML page could come from anything on the way. A 200 is no proof either: one
    // body names another id and the other is no object.
    for (const auto& c : {Case{404, R"({"error":"order not found"})", true},
                          Case{404, "<html>404 page not found</html>", false},
                          Case{500, R"({"error":"Internal Server Error"})", false},
                          Case{401, R"({"error":"Unauthorized/Invalid api key"})", false},
                          Case{200, R"({"id":"0x1"})", false}, Case{200, "[1,2]", false}}) {
        m_clob.override_route("/data/order/*", c.status, c.body);
        auto r = m_client->get_order(placed.order_id);
        EXPECT_EQ(r.has_value(), c.found_nothing) << c.body;
        if (r) {
            EXPECT_FALSE(*r) << c.body;
        } else {
            EXPECT_NE(r.error().find("order lookup"), std::string::npos) << r.error();
        }
    }
    // Taken away so that the bad ids below are judged by the client and not by a scripted answer.
    m_clob.clear_override("/data/order/*");

    // An id that is no order id never reaches the exchange.
    m_clob.clear_requests();
    // The id becomes part of the lookup's path, so its form is checked first; a text with slashes
    // and dots would otherwise address another route.
    for (const char* bad : {"", "0x12", "abc", "0x../../auth/api-key"}) {
        EXPECT_FALSE(m_client->get_order(bad)) << bad;
        EXPECT_FALSE(m_client->cancel_order(bad)) << bad;
    }
    EXPECT_TRUE(m_clob.requests().empty());
}

TEST_F(OwnOrdersTest, APostWithoutAnAnswerIsResolvedByTheOrdersHash) {
    core::export_env(CLOB_REQUEST_TIMEOUT.env, "0.3");
    OrderArgs args;
    args.token_id = TOKEN_PLAIN;
    args.price = 0.5;
    args.size = 10;

    // The order landed: the lookup finds it, and it is not sent again.
    m_clob.script_order(OrderRefusal::placed_then_hang(5));
    auto landed = m_client->place_order(args);
    m_clob.release_hangs();
    ASSERT_TRUE(landed) << landed.error();
    EXPECT_TRUE(landed->found_by_lookup);
    EXPECT_FALSE(landed->found_by_repeat);
    // One send is the point here: the lookup took the place of the repeat.
    EXPECT_EQ(landed->sends, 1);
    EXPECT_EQ(landed->status, "matched");
    // Rebuilt from the record: 10 shares received for 10 × 0.5 = 5 pUSD given.
    EXPECT_EQ(landed->taking_amount, "10");
    EXPECT_EQ(landed->making_amount, "5");
    EXPECT_EQ(m_clob.requests_to("/order").size(), 1u);
    EXPECT_EQ(m_clob.requests_to("/data/order/" + landed->order_id).size(), 1u);
    EXPECT_EQ(m_clob.accepted_orders().size(), 1u);

    // A resting order found so is live, with nothing filled.
    m_clob.script_order(OrderRefusal::placed_then_hang(5));
    // The two scripts work together on the same order: one decides what happens to the answer, the
    // other what becomes of the order.
    m_clob.script_order_behaviour(OrderBehaviour::rests());
    auto resting = m_client->place_order(args);
    m_clob.release_hangs();
    ASSERT_TRUE(resting) << resting.error();
    EXPECT_TRUE(resting->found_by_lookup);
    EXPECT_EQ(resting->status, "live");
    EXPECT_EQ(resting->making_amount, "");

    // It did not land: the same signed order goes out once more at once and is placed once.
    m_clob.clear_requests();
    // Unlike placed_then_hang, this one leaves no order behind. The lookup then finds nothing,
    // which allows the second send.
    m_clob.script_order(OrderRefusal::hang(5));
    auto resent = m_client->place_order(args);
    m_clob.release_hangs();
    ASSERT_TRUE(resent) << resent.error();
    EXPECT_FALSE(resent->found_by_lookup);
    EXPECT_EQ(resent->sends, 2);
    const auto posts = m_clob.requests_to("/order");
    ASSERT_EQ(posts.size(), 2u);
    // The same signed body means the same order id, so even if the first send had landed after
    // all, the second could not create another order.
    EXPECT_EQ(posts[0].body, posts[1].body);
    EXPECT_EQ(m_clob.requests_to("/data/order/" + resent->order_id).size(), 1u);
    // Counted over the whole test, since clear_requests leaves orders alone: one landed, one
    // resting, one resent.
    EXPECT_EQ(m_clob.accepted_orders().size(), 3u);

    // A lookup that fails leaves the back-off and the repeats as they were.
    m_clob.clear_requests();
    // With a 500 the lookup can neither confirm nor rule out the order, so the client falls back
    // to the ordinary repeat, which is harmless for the same signed order.
    m_clob.override_route("/data/order/*", 500, R"({"error":"Internal Server Error"})");
    m_clob.script_order(OrderRefusal::hang(5));
    auto repeated = m_client->place_order(args);
    m_clob.release_hangs();
    m_clob.clear_override("/data/order/*");
    ASSERT_TRUE(repeated) << repeated.error();
    EXPECT_FALSE(repeated->found_by_lookup);
    EXPECT_EQ(repeated->sends, 2);
    EXPECT_EQ(m_clob.accepted_orders().size(), 4u);
}

TEST_F(OwnOrdersTest, TheInstalledCredentialsAreHandedOutForTheUserChannel) {
    const auto creds = m_client->api_creds();
    ASSERT_TRUE(creds);
    // The fake derives the credentials from the address, so the expected values can be worked out
    // here without asking the client.
    const auto expected = sim::FakeClob::creds_for(EOA, 0);
    EXPECT_EQ(creds->key, expected.key);
    EXPECT_EQ(creds->secret, expected.secret);
    EXPECT_EQ(creds->passphrase, expected.passphrase);
    ClobConfig cfg;
    cfg.host = m_clob.base_url();
    cfg.signature_type = SignatureType::eoa;
    // Created from the same key but without set_api_creds: the result stays empty, and the client
    // does not fetch credentials by itself.
    auto bare = ClobClient::create(cfg, KEY);
    ASSERT_TRUE(bare);
    EXPECT_FALSE((*bare)->api_creds());
}

TEST(OrderLookupAnswers, RecordsAndCancelAnswersAsSent) {
    using nlohmann::json;
    // The record is brought to one form on reading: the prefix ORDER_STATUS_ is dropped, the side
    // is put in capitals, and the sizes and the price turn from text into numbers.
    const auto r = order_record_of(json::parse(R"({"id":"0xab","status":"ORDER_STATUS_LIVE",
        "asset_id":"7","side":"buy","market":"0xm","outcome":"Yes","order_type":"GTC",
        "original_size":"100","size_matched":"12.5","price":"0.57","created_at":1700000000})"));
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, "LIVE");
    EXPECT_EQ(r->side, "BUY");
    EXPECT_EQ(r->original_size, 100.0);
    EXPECT_EQ(r->size_matched, 12.5);
    EXPECT_EQ(r->price, 0.57);
    EXPECT_EQ(r->created_at, 1700000000.0);
    // Sizes and price go back to text while created_at stays a number. The comparison is made on
    // the dumped text, so the order of the keys counts too.
    EXPECT_EQ(order_record_json(*r).dump(),
              R"({"id":"0xab","status":"LIVE","asset_id":"7","side":"BUY","market":"0xm",)"
              R"("outcome":"Yes","order_type":"GTC","original_size":"100",)"
              R"("size_matched":"12.5","price":"0.57","created_at":1700000000.0})");
    // Unset sizes are "", which is 0; sizes that are no number make the answer unreadable.
    EXPECT_TRUE(order_record_of(json::parse(R"({"id":"0x1","size_matched":""})")));
    // No object, no id, a size in words, a negative size and a price that is an object: each makes
    // the whole record unreadable, rather than passing with a 0 that would look like "nothing
    // filled".
    for (const char* bad :
         {R"(null)", R"([])", R"({"status":"LIVE"})", R"({"id":"0x1","size_matched":"lots"})",
          R"({"id":"0x1","original_size":"-1"})", R"({"id":"0x1","price":{}})"})
        EXPECT_FALSE(order_record_of(json::parse(bad))) << bad;

    // The entry 2 is no string and is dropped, while a reason that is no string is kept as its
    // JSON text. Both spellings, notCanceled and not_canceled, are read.
    const auto c = cancel_answer_of(
        json::parse(R"({"canceled":["0x1",2],"notCanceled":{"0x2":"order is being matched",
                        "0x3":{"code":1}}})"));
    ASSERT_TRUE(c);
    EXPECT_EQ(c->canceled, std::vector<std::string>{"0x1"});
    EXPECT_EQ(c->not_canceled.at("0x2"), "order is being matched");
    EXPECT_EQ(c->not_canceled.at("0x3"), R"({"code":1})");
    // A null list counts as an empty one; only an answer that is no object at all is refused.
    EXPECT_TRUE(cancel_answer_of(json::parse(R"({"canceled":null,"not_canceled":null})")));
    EXPECT_FALSE(cancel_answer_of(json::parse("[]")));
}

TEST(OrderLookupAnswers, AnOrderFoundByItsHashAnswersAsThePostWould) {
    struct Case {
        const char* status;
        double matched;
        Side side;
        const char* answer;  // "" for a failure
        // making is what the order gives and taking what it gets, so the side decides which of the
        // two is in shares.
        const char* making;
        const char* taking;
    };
    // The filled amount outweighs the status: LIVE with 4 matched and CANCELED with 3 matched both
    // answer "matched". At 0.5 the buy of 4 gives 2 pUSD for 4 shares, while the sale of 10 gives
    // 10 shares for 5 pUSD. A cancelled or invalid order with nothing filled becomes a failure,
    // and MATCHED with 0 keeps empty amounts instead of invented ones.
    const Case cases[] = {
        {"LIVE", 0, Side::buy, "live", "", ""},
        {"DELAYED", 0, Side::buy, "delayed", "", ""},
        {"LIVE", 4, Side::buy, "matched", "2", "4"},
        {"MATCHED", 10, Side::sell, "matched", "10", "5"},
        {"MATCHED", 0, Side::buy, "matched", "", ""},
        {"CANCELED", 3, Side::buy, "matched", "1.5", "3"},
        {"CANCELED", 0, Side::buy, "", "", ""},
        {"INVALID", 0, Side::sell, "", "", ""},
        {"CANCELED_MARKET_RESOLVED", 0, Side::buy, "", "", ""},
    };
    for (const auto& c : cases) {
        OrderRecord r;
        r.id = "0x" + std::string(64, 'c');
        r.status = c.status;
        r.original_size = 10;
        r.size_matched = c.matched;
        r.price = 0.5;
        const auto a = answer_from_lookup(r, c.side);
        SCOPED_TRACE(std::string(c.status) + " " + std::to_string(c.matched));
        // For these rows the error has to name the exchange's status, the one clue to why the
        // order is gone. The continue skips the checks that read a successful answer.
        if (std::string(c.answer).empty()) {
            ASSERT_FALSE(a);
            EXPECT_NE(a.error().find(c.status), std::string::npos) << a.error();
            continue;
        }
        ASSERT_TRUE(a) << a.error();
        EXPECT_TRUE(a->found_by_lookup);
        EXPECT_EQ(a->order_id, r.id);
        EXPECT_EQ(a->status, c.answer);
        EXPECT_EQ(a->making_amount, c.making);
        EXPECT_EQ(a->taking_amount, c.taking);
    }
}

}  // namespace
}  // namespace echolyte::trading

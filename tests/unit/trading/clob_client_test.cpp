// The order client against the fake order book on loopback.
#include <chrono>

#include <gtest/gtest.h>

#include "core/env.hpp"
#include "support.hpp"
#include "trading/clob_client.hpp"
#include "trading/order_answer.hpp"
#include "trading/order_errors.hpp"

namespace echolyte::trading {
namespace {

using namespace test;
using sim::OrderRefusal;

// Each test gets its own fake order book and a client that already holds API credentials. The
// settings are read from the environment, which the tests share, so TearDown removes what was set.
class ClobClientTest : public ::testing::Test {
  protected:
    void SetUp() override {
        add_markets(m_clob);
        ASSERT_TRUE(m_clob.start());
        m_client = make_client(SignatureType::poly_gnosis_safe, FUNDER);
        auto creds = m_client->create_or_derive_api_creds();
        ASSERT_TRUE(creds) << creds.error();
        m_client->set_api_creds(*creds);
        // Drops the request for the credentials, so that the counts in a test start at zero.
        m_clob.clear_requests();
        core::export_env(FAST_ORDER_RETRIES);
    }
    void TearDown() override {
        // Set by a single test, but removed here so that it also goes when that test stops at a
        // failed ASSERT.
        core::unset_env(CLOB_REQUEST_TIMEOUT.env);
        for (const auto& [k, v] : FAST_ORDER_RETRIES) core::unset_env(k);
    }

    // The client comes without API credentials. A caller that wants to post has to set them first,
    // either fetched or taken from creds_for.
    std::shared_ptr<ClobClient> make_client(SignatureType type, const std::string& funder,
                                            const char* key = KEY) {
        ClobConfig cfg;
        cfg.host = m_clob.base_url();
        cfg.signature_type = type;
        cfg.funder = funder;
        auto c = ClobClient::create(cfg, key);
        EXPECT_TRUE(c) << c.error();
        return *c;
    }
    // Leaves the order type at its default, which reaches the exchange as GTC.
    static OrderArgs buy(const std::string& token, double price, double size) {
        OrderArgs a;
        a.token_id = token;
        a.side = Side::buy;
        a.price = price;
        a.size = size;
        return a;
    }

    sim::FakeClob m_clob;
    std::shared_ptr<ClobClient> m_client;
};

TEST_F(ClobClientTest, CreateOrDeriveFallsBackToDeriveAndReportsBothFailing) {
    auto client = make_client(SignatureType::poly_gnosis_safe, FUNDER);
    // With creation refused, the client has to go on to the derive route; one request to each
    // shows that neither is repeated. The credentials depend on the address and the number alone,
    // so they can be compared with creds_for.
    m_clob.fail_create_api_key(true);
    auto creds = client->create_or_derive_api_creds();
    ASSERT_TRUE(creds) << creds.error();
    const auto expected = sim::FakeClob::creds_for(EOA, 0);
    EXPECT_EQ(creds->key, expected.key);
    EXPECT_EQ(creds->secret, expected.secret);
    EXPECT_EQ(m_clob.requests_to("/auth/api-key").size(), 1u);
    EXPECT_EQ(m_clob.requests_to("/auth/derive-api-key").size(), 1u);
    EXPECT_EQ(m_clob.auth_failures(), 0);

    // Creation is still refused, so now both routes fail, and the error carries the status and
    // words of the derive answer.
    m_clob.fail_derive_api_key(true);
    auto failed = client->create_or_derive_api_creds();
    ASSERT_FALSE(failed);
    EXPECT_NE(note(failed.error()).find("HTTP 400"), std::string::npos) << failed.error();
    EXPECT_NE(failed.error().find("Could not derive api key!"), std::string::npos);
}

TEST_F(ClobClientTest, AcceptedOrderCarriesWalletAndAmountsAndCachesMarketParams) {
    auto r = m_client->create_and_post_order(buy(TOKEN_PLAIN, 0.5, 10));
    ASSERT_TRUE(r) << r.error();
    const auto orders = m_clob.accepted_orders();
    ASSERT_EQ(orders.size(), 1u);
    EXPECT_EQ(r->order_id, orders[0].order_id);
    EXPECT_EQ(orders[0].maker, FUNDER);
    EXPECT_EQ(orders[0].signer, EOA);
    EXPECT_EQ(orders[0].signature_type, 2);
    EXPECT_EQ(orders[0].side, "BUY");
    // A buy gives dollars and takes shares, both in millionths: 10 shares at 0.5 cost 5, so the
    // maker amount is 5000000 and the taker amount 10000000.
    EXPECT_EQ(orders[0].maker_amount, "5000000");
    EXPECT_EQ(orders[0].taker_amount, "10000000");
    EXPECT_EQ(orders[0].owner, m_client->api_key());
    EXPECT_EQ(orders[0].order_type, "GTC");
    // The first order for a token has to look up its tick size and neg-risk flag, once each.
    EXPECT_EQ(m_clob.requests_to("/tick-size").size(), 1u);
    EXPECT_EQ(m_clob.requests_to("/neg-risk").size(), 1u);

    // With the market known, the order path makes exactly one request: the post itself.
    m_clob.clear_requests();
    OrderArgs sell = buy(TOKEN_PLAIN, 0.61, 7.5);
    sell.side = Side::sell;
    ASSERT_TRUE(m_client->create_and_post_order(sell));
    const auto reqs = m_clob.requests();
    // A lookup on this path would add a round trip to every order, so the count is exact. The sell
    // uses the values cached by the buy before it.
    ASSERT_EQ(reqs.size(), 1u);
    EXPECT_EQ(reqs[0].method, "POST");
    EXPECT_EQ(reqs[0].path, "/order");
}

TEST_F(ClobClientTest, AForgottenTokensParamsAreAskedAgain) {
    ASSERT_TRUE(m_client->create_and_post_order(buy(TOKEN_PLAIN, 0.5, 10)));
    // As many other tokens as the cache keeps push the first one out.
    auto& params = m_client->market_params();
    // The invented ids 70, 71 and so on are all different, so each takes a place of its own. Their
    // values differ from those of TOKEN_PLAIN, so a mix-up would show in the order that follows.
    for (std::size_t i = 0; i < core::TOKENS_KEPT; ++i)
        params.put("7" + std::to_string(i), "0.001", true);
    // The oldest entry is gone. Nothing may take a missing entry for a default tick size.
    EXPECT_FALSE(params.cached_tick_size(TOKEN_PLAIN));

    m_clob.clear_requests();
    auto r = m_client->create_and_post_order(buy(TOKEN_PLAIN, 0.5, 12));
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(m_clob.requests_to("/tick-size").size(), 1u);
    EXPECT_EQ(m_clob.requests_to("/neg-risk").size(), 1u);
    const auto orders = m_clob.accepted_orders();
    ASSERT_EQ(orders.size(), 2u);
    // 12 shares at 0.5 cost 6, which is 6000000; the amount is right again because the real tick
    // size was looked up.
    EXPECT_EQ(orders[1].maker_amount, "6000000");
    EXPECT_EQ(params.cached_tick_size(TOKEN_PLAIN), "0.01");
}

TEST_F(ClobClientTest, PrefetchFillsTheCacheInTheBackground) {
    m_client->prefetch(TOKEN_NEG);
    // prefetch returns before the answers are in, so the test polls for at most 200 times 10 ms,
    // about 2 s. It waits for the neg-risk flag, so the tick size has to be in the cache by then
    // too.
    for (int i = 0; i < 200 && !m_client->market_params().cached_neg_risk(TOKEN_NEG); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_EQ(m_client->market_params().cached_tick_size(TOKEN_NEG), "0.01");
    EXPECT_EQ(m_client->market_params().cached_neg_risk(TOKEN_NEG), true);
    m_clob.clear_requests();
    ASSERT_TRUE(m_client->create_and_post_order(buy(TOKEN_NEG, 0.3, 20)));
    // The post alone: both values came from the prefetch.
    EXPECT_EQ(m_clob.requests().size(), 1u);
}

TEST_F(ClobClientTest, DomainFollowsTheTokenAndEverySignatureTypeIsAccepted) {
    // The fake recovers the signer for the domain it picks itself: a wrong domain is refused.
    ASSERT_TRUE(m_client->create_and_post_order(buy(TOKEN_NEG, 0.25, 8)));
    ASSERT_TRUE(m_client->create_and_post_order(buy(TOKEN_V2_POSITION, 0.25, 8)));
    const auto orders = m_clob.accepted_orders();
    ASSERT_EQ(orders.size(), 2u);
    // The version belongs to the token: 2 for the neg-risk token, 3 for the Protocol V2 position.
    EXPECT_EQ(orders[0].exchange_version, 2);
    EXPECT_EQ(orders[1].exchange_version, 3);
    // A Protocol V2 position never needs its neg-risk flag.
    EXPECT_EQ(m_clob.requests_to("/neg-risk").size(), 1u);

    struct Case {
        SignatureType type;
        const char* funder;
        const char* maker;
        const char* signer;
    };
    // The signature type decides who stands in the order. A plain key is maker and signer itself
    // and needs no funder. For a proxy the funder is the maker and the key signs. With poly_1271
    // the funder stands in both places, though the key still makes the signature.
    for (const Case& c : {Case{SignatureType::eoa, "", EOA, EOA},
                          Case{SignatureType::poly_proxy, FUNDER, FUNDER, EOA},
                          Case{SignatureType::poly_1271, FUNDER, FUNDER, FUNDER}}) {
        auto client = make_client(c.type, c.funder);
        // The API credentials belong to the key's address, not to the funder, so the same ones
        // serve all three types.
        client->set_api_creds(sim::FakeClob::creds_for(EOA, 0));
        auto r = client->create_and_post_order(buy(TOKEN_PLAIN, 0.45, 11));
        ASSERT_TRUE(r) << static_cast<int>(c.type) << ": " << r.error();
        const auto last = m_clob.accepted_orders().back();
        EXPECT_EQ(last.maker, c.maker);
        EXPECT_EQ(last.signer, c.signer);
        EXPECT_EQ(last.signature_type, static_cast<int>(c.type));
    }
}

TEST_F(ClobClientTest, TheAnswerOfAnAcceptedOrderIsHandedOverAsSent) {
    struct Case {
        const char* status;
        const char* making;  // pUSD of a buy of 10 at 0.5, when filled at once
        const char* taking;
        std::size_t trades;
    };
    for (const Case& c :
         {Case{"matched", "5", "10", 1}, Case{"live", "", "", 0}, Case{"delayed", "", "", 0}}) {
        SCOPED_TRACE(c.status);
        m_clob.script_order_status(c.status);
        // Creating and posting are two steps here, so that the digest of the signed order is at
        // hand to compare with the id in the answer.
        auto order = m_client->create_order(buy(TOKEN_PLAIN, 0.5, 10));
        ASSERT_TRUE(order) << order.error();
        auto r = m_client->post_order(*order);
        ASSERT_TRUE(r) << r.error();
        EXPECT_EQ(r->order_id, m_clob.accepted_orders().back().order_id);
        EXPECT_EQ(r->order_id, to_hex(order->digest));  // the id is the order's hash
        EXPECT_EQ(r->status, c.status);
        // The amounts are kept as the text that was sent, in whole units and not in millionths:
        // "5" dollars for "10" shares. They are empty when nothing was filled at once.
        EXPECT_EQ(r->making_amount, c.making);
        EXPECT_EQ(r->taking_amount, c.taking);
        EXPECT_EQ(r->trade_ids.size(), c.trades);
        // One send was enough, so the order was not found through a repeated post either.
        EXPECT_EQ(r->sends, 1);
        EXPECT_FALSE(r->found_by_repeat);
    }
    // Only a matched buy gave the account its shares at once.
    EXPECT_EQ(m_clob.token_balance(EOA, TOKEN_PLAIN), 10'000'000u);
}

TEST(OrderAnswer, AcceptedOnlyWhenEveryPartSaysSo) {
    // A full answer of the good kind. Each refusal below changes one field of it, so a failure
    // points at that field.
    const nlohmann::json ok = nlohmann::json::parse(
        R"({"errorMsg":"","orderID":"0xab","takingAmount":"14.925372","makingAmount":"9.999999",)"
        R"("status":"matched","transactionsHashes":["0x1"],"success":true})");
    auto a = accepted_order_answer(ok);
    ASSERT_TRUE(a);
    EXPECT_EQ(a->taking_amount, "14.925372");
    EXPECT_EQ(a->making_amount, "9.999999");
    // The answer names transactions but no trades. The hashes must not be taken for trade ids.
    EXPECT_TRUE(a->trade_ids.empty());
    auto upper = ok;
    upper["status"] = "LIVE";
    // The status is put in lower case, so later comparisons need to know one spelling.
    EXPECT_EQ(accepted_order_answer(upper)->status, "live");
    // success has to be the boolean true; the text "true" does not count. An error message, an
    // empty id, an unknown status or a null one refuses the answer as well, even with success set.
    for (const auto& [key, value] :
         std::vector<std::pair<std::string, nlohmann::json>>{{"success", false},
                                                             {"success", "true"},
                                                             {"errorMsg", "not enough balance"},
                                                             {"orderID", ""},
                                                             {"status", "unmatched"},
                                                             {"status", nullptr}}) {
        auto refused = ok;
        refused[key] = value;
        EXPECT_FALSE(accepted_order_answer(refused)) << key << "=" << value.dump();
    }
    // An answer that is no object is refused without looking for fields in it.
    EXPECT_FALSE(accepted_order_answer(nlohmann::json::array()));
}

TEST_F(ClobClientTest, ScriptedRefusalsSurfaceWithTheExchangesWords) {
    struct Case {
        OrderRefusal refusal;
        const char* status;
        const char* words;
        FailureKind kind;
    };
    // The kind follows the words more than the status. Three answers come with 503: two mean that
    // trading is disabled, but the post-only one with a waiting time counts as a restart of the
    // engine. An error inside a 200 is a refusal too.
    const Case cases[] = {
        {OrderRefusal::not_enough_balance(), "HTTP 400", "not enough balance / allowance",
         FailureKind::insufficient_balance},
        {OrderRefusal::duplicated(), "HTTP 400", "is invalid. Duplicated.", FailureKind::duplicate},
        {OrderRefusal::market_closed(), "HTTP 400", "market closed", FailureKind::market_closed},
        {OrderRefusal::not_ready(), "HTTP 400", "not yet ready to process new orders",
         FailureKind::market_not_ready},
        {OrderRefusal::crosses_book(), "HTTP 400", "crosses the book", FailureKind::crosses_book},
        {OrderRefusal::closed_only(), "HTTP 400", "address in closed only mode",
         FailureKind::closed_only},
        {OrderRefusal::engine_restart_425(), "HTTP 425", "Too Early", FailureKind::engine_restart},
        {OrderRefusal::rate_limited(OrderRefusal::Wait::html), "HTTP 429", "Too Many Requests",
         FailureKind::rate_limited},
        {OrderRefusal::server_error_500(), "HTTP 500", "could not run the execution",
         FailureKind::server_error},
        {OrderRefusal::trading_disabled_503(), "HTTP 503", "Trading is currently disabled",
         FailureKind::trading_disabled},
        {OrderRefusal::cancel_only_503(), "HTTP 503", "cancel-only", FailureKind::trading_disabled},
        {OrderRefusal::post_only_mode(79), "HTTP 503", "\"retry_after_seconds\":79",
         FailureKind::engine_restart},
        {OrderRefusal::refused_with_200("not enough balance / allowance"), "HTTP 200",
         "not enough balance / allowance", FailureKind::insufficient_balance},
        // The exchange sends a message with "not found" as 404, whatever was meant.
        {OrderRefusal{OrderRefusal::Mode::error_body, 400, "market not found", 0.0}, "HTTP 404",
         "market not found", FailureKind::other},
    };
    for (const auto& c : cases) {
        m_clob.script_order(c.refusal);
        // One send: the words of each refusal as it arrives.
        auto order = m_client->create_order(buy(TOKEN_PLAIN, 0.5, 10));
        ASSERT_TRUE(order);
        // post_order hands over the refusal as it came. create_and_post_order may act on it and
        // send again, which would hide the scripted answer.
        auto r = m_client->post_order(*order);
        ASSERT_FALSE(r) << c.words;
        note(r.error());
        EXPECT_NE(r.error().find(c.status), std::string::npos) << r.error();
        EXPECT_NE(r.error().find(c.words), std::string::npos) << r.error();
        // Classifying the text alone has to give the same kind as the one stored in the failure
        // below, so code that has kept just the message decides the same way.
        EXPECT_EQ(classify_order_error(r.error()), c.kind) << r.error();
        // Sorted once by the client: the kind and the answer's status travel with the words.
        EXPECT_EQ(r.failure().kind, c.kind) << r.error();
        EXPECT_EQ("HTTP " + std::to_string(r.failure().status), c.status) << r.error();
    }
    // Not one of the scripted refusals may have left an order behind on the exchange.
    EXPECT_TRUE(m_clob.accepted_orders().empty());
}

TEST_F(ClobClientTest, RealRefusalsOfTheFakesOwnChecks) {
    // Below the market's minimum size: the exchange's text, classified as too small.
    auto small = m_client->create_and_post_order(buy(TOKEN_PLAIN, 0.54, 2));
    ASSERT_FALSE(small);
    EXPECT_NE(note(small.error()).find("Size (2) lower than the minimum: 5"), std::string::npos)
        << small.error();
    // The size of 2 lies below the market's minimum of 5. It has a kind of its own because the
    // cure is a larger size, not another send.
    EXPECT_EQ(classify_order_error(small.error()), FailureKind::size_too_small);

    // The same signed order twice.
    auto order = m_client->create_order(buy(TOKEN_PLAIN, 0.5, 10));
    ASSERT_TRUE(order);
    ASSERT_TRUE(m_client->post_order(*order));
    // The id is the hash of the signed order, so posting the same object again gives the same id
    // and is refused as a duplicate. A newly created order would be another one.
    auto again = m_client->post_order(*order);
    ASSERT_FALSE(again);
    EXPECT_NE(note(again.error()).find("Duplicated."), std::string::npos);
    EXPECT_EQ(classify_order_error(again.error()), FailureKind::duplicate);

    // Not enough collateral for the order.
    m_clob.set_balance(EOA, 1'000'000);
    // The order costs 10 times 0.5, which is 5 dollars, and the account now holds 1.
    auto poor = m_client->create_and_post_order(buy(TOKEN_PLAIN, 0.5, 10));
    ASSERT_FALSE(poor);
    EXPECT_EQ(classify_order_error(note(poor.error())), FailureKind::insufficient_balance);
}

TEST_F(ClobClientTest, TickRefusalTakesTheNamedTickAndSignsOnceMore) {
    // A stale finer tick in the cache: 0.123 is off the market's 0.01 grid.
    m_client->market_params().put(TOKEN_PLAIN, "0.001", false);
    // On the cached grid of 0.001 the price 0.123 is valid and is signed as it is. The error comes
    // to light at the exchange, which works with 0.01.
    auto order = m_client->create_order(buy(TOKEN_PLAIN, 0.123, 10));
    ASSERT_TRUE(order);
    auto once = m_client->post_order(*order);
    ASSERT_FALSE(once);
    EXPECT_NE(note(once.error()).find("breaks minimum tick size rule: 0.01"), std::string::npos);
    EXPECT_EQ(classify_order_error(once.error()), FailureKind::tick_size);
    // The refusal named the tick: it is cached at once, without a lookup.
    EXPECT_EQ(m_client->market_params().cached_tick_size(TOKEN_PLAIN), "0.01");

    // Placing an order does the same and then sends the re-signed order once more.
    m_client->market_params().put(TOKEN_PLAIN, "0.001", false);
    m_clob.clear_requests();
    auto placed = m_client->create_and_post_order(buy(TOKEN_PLAIN, 0.123, 10));
    ASSERT_TRUE(placed) << placed.error();
    // On the grid of 0.01 the price 0.123 becomes 0.12. It had to be signed anew, because the
    // amounts are part of what is signed.
    EXPECT_EQ(m_clob.accepted_orders().back().price, 0.12);
    // The refused post and the corrected one. The new tick came from the refusal's text, so
    // /tick-size is not asked.
    EXPECT_EQ(m_clob.requests_to("/order").size(), 2u);
    EXPECT_TRUE(m_clob.requests_to("/tick-size").empty());
}

TEST_F(ClobClientTest, PriceIsPutOnACoarseTickAndCheckedAgainstItsRange) {
    // Tick 0.005: 0.567 has the tick's three decimals but is off its grid.
    auto r = m_client->create_and_post_order(buy(TOKEN_COARSE, 0.567, 10));
    ASSERT_TRUE(r) << r.error();
    // Counting decimals would let 0.567 through. The neighbours on the 0.005 grid are 0.565 and
    // 0.570, and the order goes out with 0.565.
    EXPECT_EQ(m_clob.accepted_orders().back().price, 0.565);

    m_clob.clear_requests();
    // With a tick of 0.005 the highest valid price is 1 - 0.005 = 0.995, so 0.999 is out of range
    // just like 0, 1 and a negative price.
    for (double price : {0.999, 0.0, 1.0, -0.5}) {
        auto bad = m_client->create_and_post_order(buy(TOKEN_COARSE, price, 10));
        ASSERT_FALSE(bad) << price;
        EXPECT_NE(note(bad.error()).find("invalid price"), std::string::npos) << bad.error();
    }
    // A bad price is caught before anything is signed and sent.
    EXPECT_TRUE(m_clob.requests_to("/order").empty());
}

TEST_F(ClobClientTest, HangingOrderEndsAtTheClientTimeout) {
    core::export_env(CLOB_REQUEST_TIMEOUT.env, "0.5");
    m_clob.script_order(OrderRefusal::hang(20));
    // Taken before create_order, so the time measured includes the lookups for the market as well.
    const auto start = std::chrono::steady_clock::now();
    auto order = m_client->create_order(buy(TOKEN_PLAIN, 0.5, 10));
    ASSERT_TRUE(order);
    auto r = m_client->post_order(*order);
    const auto waited = std::chrono::steady_clock::now() - start;
    // Lets go of the held request before the first ASSERT that follows, which could leave the test
    // and skip this call.
    m_clob.release_hangs();
    ASSERT_FALSE(r);
    EXPECT_NE(note(r.error()).find("no answer to the order"), std::string::npos) << r.error();
    // A timeout has its own kind because it leaves the outcome open: the exchange may have taken
    // the order, which a refusal rules out.
    EXPECT_EQ(classify_order_error(r.error()), FailureKind::no_answer);
    // The limit lies far above the timeout of 0.5, so a slow machine does not fail the test, yet a
    // client that ignores the setting does.
    EXPECT_LT(waited, std::chrono::seconds(10));
}

TEST_F(ClobClientTest, WrongSecretIsRefusedAsUnauthorized) {
    auto creds = sim::FakeClob::creds_for(EOA, 0);
    // The key stays the right one and just the secret is another's, so the exchange knows the
    // account but the request's signature does not match.
    creds.secret = sim::FakeClob::creds_for(EOA, 1).secret;
    m_client->set_api_creds(creds);
    auto r = m_client->create_and_post_order(buy(TOKEN_PLAIN, 0.5, 10));
    ASSERT_FALSE(r);
    EXPECT_NE(note(r.error()).find("HTTP 401"), std::string::npos);
    EXPECT_NE(r.error().find("Unauthorized/Invalid api key"), std::string::npos);
    auto bal = m_client->get_balance_allowance(ASSET_COLLATERAL);
    ASSERT_FALSE(bal);
    // One failure for the order and one for the balance read: neither request is sent again after
    // a 401, as the same secret would fail again.
    EXPECT_EQ(m_clob.auth_failures(), 2);
}

TEST_F(ClobClientTest, BalanceAllowanceQueriesAndBothAllowanceForms) {
    m_clob.set_balance(EOA, 12'345'678);
    auto r = m_client->get_balance_allowance(ASSET_COLLATERAL);
    ASSERT_TRUE(r) << r.error();
    // The client returns the exchange's object untouched, so the balance is still text in
    // millionths.
    EXPECT_EQ((*r)["balance"], "12345678");
    EXPECT_TRUE((*r)["allowances"].is_object());
    const auto req = m_clob.requests_to("/balance-allowance").back();
    EXPECT_EQ(req.params.find("asset_type")->second, "COLLATERAL");
    EXPECT_EQ(req.params.find("signature_type")->second, "2");
    // Collateral belongs to no token, so the parameter is left out altogether and not sent empty.
    EXPECT_EQ(req.params.count("token_id"), 0u);

    // The exchange may answer with one "allowance" value or with a map under "allowances". The
    // client passes either on, so a reader has to cope with both.
    m_clob.use_single_allowance_key(true);
    auto single = m_client->get_balance_allowance(ASSET_COLLATERAL);
    ASSERT_TRUE(single);
    EXPECT_TRUE(single->contains("allowance"));

    // The asset type is worked out from the token id: a Protocol V2 position asks as
    // CONDITIONAL-V2, an ordinary outcome token as CONDITIONAL. The same token has to be given for
    // the type and for the query.
    ASSERT_TRUE(m_client->update_balance_allowance(conditional_asset_type(TOKEN_V2_POSITION),
                                                   TOKEN_V2_POSITION));
    const auto upd = m_clob.requests_to("/balance-allowance/update").back();
    EXPECT_EQ(upd.params.find("asset_type")->second, "CONDITIONAL-V2");
    EXPECT_EQ(upd.params.find("token_id")->second, TOKEN_V2_POSITION);
    EXPECT_EQ(conditional_asset_type(TOKEN_PLAIN), ASSET_CONDITIONAL);
}

TEST(ClobClientCreate, BadSettingsAreClearFailures) {
    ClobConfig cfg;
    // No fake is started in this test, so the failures have to come from the check of the settings
    // and not from an answer.
    cfg.host = "http://127.0.0.1:9";
    cfg.funder = FUNDER;
    // The right length is not enough: the third key has 64 digits, but the last one is a z and no
    // hex digit.
    for (const char* key :
         {"", "0x1234", "0x4c0883a69102937d6231471b5dbb6204fe5129617082792ae468d01a3f36231z",
          "0x0000000000000000000000000000000000000000000000000000000000000000"}) {
        auto c = ClobClient::create(cfg, key);
        ASSERT_FALSE(c) << key;
        EXPECT_NE(note(c.error()).find("invalid private key"), std::string::npos);
    }
    cfg.funder = "0x12";
    // The key is a valid one this time, so the failure is about the funder, and the message has to
    // name the setting that is wrong.
    auto c = ClobClient::create(cfg, KEY);
    ASSERT_FALSE(c);
    EXPECT_NE(note(c.error()).find("invalid funder address"), std::string::npos);
}

}  // namespace
}  // namespace echolyte::trading

// Buying: the dry-run booking, the live GTC order, every refusal kind with its lines and result,
// and the single insufficient-balance retry.
#include <algorithm>
#include <chrono>

#include <thread>

#include <gtest/gtest.h>

#include "core/config.hpp"
#include "core/run.hpp"
#include "core/text.hpp"
#include "ops_support.hpp"
#include "trading/operations.hpp"

namespace echolyte::trading {
namespace {

using namespace test;
using sim::OrderRefusal;

// Exercises execute_buy against the fake exchange s_clob and checks four outputs of each call: the
// returned result, the orders the fake accepted, the log lines and the booked state. Its last
// argument selects a dry run (false), which only books, or a live order (true). Tests steer the
// fake first, with scripted refusals, a restart window or a midpoint, then call execute_buy once
// or more and compare. A refused or abandoned buy must leave positions, copies and volume as they
// were. The fixture adds a filter that keeps only the log lines about buying, so that other lines
// cannot upset the counts.
class BuyTest : public OpsTest {
  protected:
    /// The lines about buying (client creation lines left out).
    std::vector<core::LogEntry> buy_lines() {
        std::vector<core::LogEntry> out;
        // take_logs hands over each line once, so a second call sees only what was logged since
        // the first. The loop over refusal kinds depends on this to count the lines of one case at
        // a time.
        for (auto& l : take_logs())
            if (l.text.find("BUY") != std::string::npos) out.push_back(std::move(l));
        return out;
    }
};

TEST_F(BuyTest, DryRunBooksTheWorkedAmountsAndSumsBuysWithoutAnyClient) {
    auto st = state();
    auto first = execute_buy(m_run, trade(TOKEN_A, 0.5), 1.0, false);
    EXPECT_TRUE(first.ok);
    EXPECT_EQ(first.message, "");
    EXPECT_EQ(st->position_shares(TOKEN_A), 2.0);

    // The price may come as text.
    auto second = execute_buy(m_run, trade(TOKEN_B, "0.3"), 1.0, false);
    EXPECT_TRUE(second.ok);
    EXPECT_EQ(st->position_shares(TOKEN_B), 3.3333);

    EXPECT_TRUE(execute_buy(m_run, trade(TOKEN_A, 0.3), 1.0, false).ok);
    const auto d = st->snapshot();
    EXPECT_DOUBLE_EQ(*d.our_positions.find(TOKEN_A), 5.3333);
    EXPECT_DOUBLE_EQ(*d.our_costs.find(TOKEN_A), 2.0);
    EXPECT_DOUBLE_EQ(*d.our_costs.find(TOKEN_B), 1.0);
    // Copies count buys, not tokens: three buys, though only two positions are open.
    EXPECT_EQ(d.total_copies, 3);
    EXPECT_DOUBLE_EQ(d.total_vol, 3.0);
    ASSERT_EQ(d.our_positions.size(), 2u);
    EXPECT_EQ(d.our_positions.begin()->first, TOKEN_A);  // in the order they were opened

    EXPECT_TRUE(s_clob->requests().empty());
    EXPECT_EQ(current_clob_client(), nullptr);
    EXPECT_TRUE(take_logs().empty());
}

// The buys are asked for live on purpose: with a dry run, the absence of requests would prove
// nothing about the client. An absent token, an empty one, and a price that is null, zero, empty,
// not a number or negative all end in the same message.
TEST_F(BuyTest, MissingTokenOrPriceTouchesNeitherTheClientNorTheRecord) {
    const std::vector<core::TradeEvent> events{
        core::TradeEvent(nlohmann::ordered_json{{"price", 0.5}}),
        trade("", 0.5),
        trade(TOKEN_A, nullptr),
        trade(TOKEN_A, 0),
        trade(TOKEN_A, ""),
        trade(TOKEN_A, "abc"),
        trade(TOKEN_A, -0.4),
    };
    for (const auto& ev : events) {
        auto r = execute_buy(m_run, ev, 1.0, true);
        EXPECT_FALSE(r.ok) << ev.json().dump();
        EXPECT_EQ(r.message, "missing token_id or price") << ev.json().dump();
    }
    const auto d = state()->snapshot();
    EXPECT_TRUE(d.our_positions.empty());
    EXPECT_EQ(d.total_copies, 0);
    EXPECT_TRUE(s_clob->requests().empty());
    EXPECT_TRUE(take_logs().empty());
}

TEST_F(BuyTest, LiveBuyPostsAGtcOrderAtTheTradersPriceAndBooksIt) {
    auto r = execute_buy(m_run, trade(TOKEN_FRESH, 0.5), 1.0, true);
    ASSERT_TRUE(r.ok) << r.message;
    auto orders = new_orders();
    // new_orders gives all orders accepted in this test so far, not just those since the last
    // call. That is why the second buy below expects two and looks at index 1.
    ASSERT_EQ(orders.size(), 1u);
    // The exchange's answer is handed to the caller.
    ASSERT_TRUE(r.order);
    EXPECT_EQ(r.order->order_id, orders[0].order_id);
    EXPECT_EQ(r.order->status, "matched");
    // For a buy, the making amount is the USDC paid and the taking amount the shares received: 1
    // USDC at 0.5 gives 2 shares.
    EXPECT_EQ(r.order->making_amount, "1");
    EXPECT_EQ(r.order->taking_amount, "2");
    EXPECT_EQ(orders[0].token_id, TOKEN_FRESH);
    EXPECT_EQ(orders[0].side, "BUY");
    EXPECT_EQ(orders[0].order_type, "GTC");
    EXPECT_DOUBLE_EQ(orders[0].price, 0.5);
    EXPECT_DOUBLE_EQ(orders[0].size, 2.0);
    auto lines = buy_lines();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_TRUE(stamped(lines[0].text, "BUY placed: orderID=" + orders[0].order_id.substr(0, 16)))
        << lines[0].text;
    EXPECT_FALSE(lines[0].error);

    // A second buy of the token uses the cached market parameters: no further lookup.
    ASSERT_TRUE(execute_buy(m_run, trade(TOKEN_FRESH, 0.3), 1.0, true).ok);
    orders = new_orders();
    ASSERT_EQ(orders.size(), 2u);
    EXPECT_DOUBLE_EQ(orders[1].price, 0.3);
    EXPECT_DOUBLE_EQ(orders[1].size, 3.33);  // the client's amount rules round the size down
    // The counts cover both buys: one lookup by the first, none by the second. They would read
    // zero if the token's parameters had been cached before this test, so it needs a token that no
    // earlier buy has used.
    EXPECT_EQ(s_clob->requests_to("/tick-size").size(), 1u);
    EXPECT_EQ(s_clob->requests_to("/neg-risk").size(), 1u);

    // Booked as the signed orders carry it: 2.0 + 3.33 shares for 1.0 + 0.999 USDC (not the
    // 3.3333 shares and the whole dollar that were asked for).
    EXPECT_EQ(orders[1].taker_amount, "3330000");
    EXPECT_EQ(orders[1].maker_amount, "999000");
    const auto d = state()->snapshot();
    EXPECT_DOUBLE_EQ(*d.our_positions.find(TOKEN_FRESH), 5.33);
    EXPECT_DOUBLE_EQ(*d.our_costs.find(TOKEN_FRESH), 1.999);
    EXPECT_DOUBLE_EQ(d.total_vol, 1.999);
    EXPECT_EQ(d.total_copies, 2);
}

TEST_F(BuyTest, EachRefusalKindGivesItsResultAndLinesAndBooksNothing) {
    struct Case {
        const char* name;
        std::optional<OrderRefusal> refusal;
        std::string token;
        double price;
        std::string expected;  // the result; "" = the failure text itself
        const char* kind;      // of the error line; nullptr = no line
        const char* words;     // the exchange's words in the result
    };
    // A case with a fixed result is compared as a whole. One with an empty result carries the
    // failure text, so it is only searched for the exchange's words, and its log line must name
    // the kind. The too-small texts quote the four-decimal share count, 1.0 / 0.3 = 3.3333, not
    // the 3.33 an order would be signed for.
    const std::vector<Case> cases{
        // The true duplicate is the only silent refusal.
        {"duplicate", OrderRefusal::duplicated(), TOKEN_A, 0.5, "__skip:duplicate__", nullptr, ""},
        // The fake refuses these itself: its markets take no order below 5 shares.
        {"too small", std::nullopt, TOKEN_PLAIN, 0.5,
         "Order too small (2.0sh). Increase Ratio or Min Bet.", nullptr, ""},
        {"too small, shortest text", std::nullopt, TOKEN_PLAIN, 0.3,
         "Order too small (3.3333sh). Increase Ratio or Min Bet.", nullptr, ""},
        {"closed", OrderRefusal::market_closed(), TOKEN_A, 0.5, "", "market_closed",
         "market closed"},
        {"crosses the book", OrderRefusal::crosses_book(), TOKEN_A, 0.5, "", "crosses_book",
         "crosses the book"},
        {"closed only", OrderRefusal::closed_only(), TOKEN_A, 0.5, "", "closed_only",
         "address in closed only mode"},
        {"not ready", OrderRefusal::not_ready(), TOKEN_A, 0.5, "", "market_not_ready",
         "the market is not yet ready to process new orders"},
        {"cancel-only", OrderRefusal::cancel_only_503(), TOKEN_A, 0.5, "", "trading_disabled",
         "HTTP 503"},
        {"other, refused with 200", OrderRefusal::refused_with_200("invalid post-only order"),
         TOKEN_A, 0.5, "", "other", "invalid post-only order"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Without a scripted refusal the order meets the fake's own minimum size, so the too-small
        // cases test a real rule of the market rather than a canned answer.
        if (c.refusal) s_clob->script_order(*c.refusal);
        auto r = execute_buy(m_run, trade(c.token, c.price), 1.0, true);
        EXPECT_FALSE(r.ok);
        EXPECT_FALSE(r.order);
        note(r.message);
        if (!c.expected.empty()) {
            EXPECT_EQ(r.message, c.expected);
        }
        auto lines = buy_lines();
        if (c.kind == nullptr) {
            EXPECT_TRUE(lines.empty());
        } else {
            EXPECT_NE(r.message.find(c.words), std::string::npos) << r.message;
            ASSERT_EQ(lines.size(), 1u);
            // The line repeats the result cut to 120 characters, so a long exchange answer cannot
            // flood the log while the caller still gets it in full.
            EXPECT_TRUE(stamped(lines[0].text, std::string("BUY error (") + c.kind +
                                                   "): " + core::cut(r.message, 120)))
                << lines[0].text;
            EXPECT_TRUE(lines[0].error);
        }
    }
    EXPECT_TRUE(new_orders().empty());
    // Refreshing the allowance belongs to the insufficient-balance kind alone; none of the
    // refusals above may trigger it.
    EXPECT_EQ(s_clob->requests_to("/balance-allowance/update").size(), 0u);
    const auto d = state()->snapshot();
    EXPECT_TRUE(d.our_positions.empty());
    EXPECT_EQ(d.total_copies, 0);
    EXPECT_EQ(d.total_vol, 0.0);
}

TEST_F(BuyTest, ACopyHeldUpByARestartIsPlacedAfterItAndBookedOnce) {
    s_clob->restart_window(0.3, 0.2);
    auto r = execute_buy(m_run, trade(TOKEN_A, 0.5), 1.0, true);
    ASSERT_TRUE(r.ok) << r.message;
    ASSERT_TRUE(r.order);
    // More than one send shows that the restart really held the order up. One accepted order and
    // one booked copy then show that repeated sends do not turn into repeated buys.
    EXPECT_GT(r.order->sends, 1);
    EXPECT_EQ(new_orders().size(), 1u);
    auto lines = buy_lines();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_TRUE(stamped(lines[0].text, "BUY placed: orderID=" + r.order->order_id.substr(0, 16)));
    const auto d = state()->snapshot();
    EXPECT_DOUBLE_EQ(*d.our_positions.find(TOKEN_A), 2.0);
    EXPECT_EQ(d.total_copies, 1);
}

TEST_F(BuyTest, ALateCopyIsDroppedWhenTheMarketLeftThePriceBand) {
    core::export_env(core::ORDER_LATE_AFTER.env, "0.05");
    s_clob->restart_window(60, 0);
    s_clob->set_midpoint(TOKEN_B, 0.99);
    auto r = execute_buy(m_run, trade(TOKEN_B, 0.5), 1.0, true);
    // The setting and the window are put back before the first check, because a failing ASSERT
    // leaves the test at once and would skip a reset placed further down.
    core::unset_env(core::ORDER_LATE_AFTER.env);
    s_clob->restart_window(0, 0);
    EXPECT_FALSE(r.ok);
    note(r.message);
    // rfind with position 0 tests for a prefix. The text after it tells the delay, which differs
    // from run to run, so it is left out of the comparison.
    EXPECT_EQ(r.message.rfind("not sent late: price 0.990 out of range (after ", 0), 0u)
        << r.message;
    auto lines = buy_lines();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_TRUE(stamped(lines[0].text, "BUY error (stale): " + core::cut(r.message, 120)));
    EXPECT_TRUE(lines[0].error);
    EXPECT_FALSE(s_clob->requests_to("/midpoint").empty());
    EXPECT_TRUE(new_orders().empty());
    EXPECT_TRUE(state()->snapshot().our_positions.empty());
}

TEST_F(BuyTest, ARunThatStopsWhileTheOrderWaitsForARepeatBooksNothing) {
    // With 20 seconds before the first repeat, the stop after 200 ms falls well inside the wait.
    core::export_env("ECHOLYTE_ORDER_RETRY_FIRST_S", "20");
    s_clob->restart_window(60, 0);
    // A window run over the test's record, with an order client of its own.
    const auto scope = RunScope::begin(m_run.data_ref());
    std::thread stopper([flag = scope.flag()] {
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        flag->store(false);
    });
    auto r = execute_buy(scope, trade(TOKEN_A, 0.5), 1.0, true);
    // Joined before any check: destroying a std::thread that is still joinable ends the whole
    // process.
    stopper.join();
    core::unset_env("ECHOLYTE_ORDER_RETRY_FIRST_S");
    s_clob->restart_window(0, 0);
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.message, RUN_STOPPED);
    EXPECT_TRUE(new_orders().empty());
    EXPECT_TRUE(state()->snapshot().our_positions.empty());
    take_logs();
}

TEST_F(BuyTest, AFillFromTheChainNeedsAtMostTheTickSizeBeforeSigning) {
    // The log's exchange contract told the neg-risk flag and the version: the order is signed
    // for the neg-risk exchange (the fake checks the signature against it) with no lookup of
    // the flag.
    const std::string token =
        "91822307714152936549301876310834108247613092874326509175126348790512683497105";
    s_clob->add_market({"0xd9", "Hinted market", {{token, "Yes"}}, "0.01", true, 1.0});
    // The event itself carries the flag and the version, which is what makes the neg-risk lookup
    // needless. The tick size is not in it, so that one request remains.
    core::TradeEvent ev(nlohmann::ordered_json{
        {"asset", token}, {"price", 0.5}, {"neg_risk", true}, {"exchange_version", 2}});
    auto r = execute_buy(m_run, ev, 1.0, true);
    ASSERT_TRUE(r.ok) << r.message;
    EXPECT_EQ(s_clob->requests_to("/tick-size").size(), 1u);
    EXPECT_TRUE(s_clob->requests_to("/neg-risk").empty());
    ASSERT_EQ(new_orders().size(), 1u);
    EXPECT_EQ(new_orders()[0].exchange_version, 2);
}

TEST_F(BuyTest, AClientThatCannotBeCreatedFailsLikeARefusedOrder) {
    core::unset_env("PRIVATE_KEY");
    auto r = execute_buy(m_run, trade(TOKEN_A, 0.5), 1.0, true);
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.message, "missing setting PRIVATE_KEY");
    auto lines = buy_lines();
    ASSERT_EQ(lines.size(), 1u);
    // The missing setting goes through the same reporting as an exchange refusal that fits no
    // special kind, hence "other".
    EXPECT_TRUE(stamped(lines[0].text, "BUY error (other): missing setting PRIVATE_KEY"));
    EXPECT_TRUE(lines[0].error);
    EXPECT_TRUE(state()->snapshot().our_positions.empty());
}

TEST_F(BuyTest, InsufficientBalanceIsRetriedOnceAfterTheAllowanceRefreshAndBookedOnce) {
    // One refusal is scripted, and it answers one order: the first send fails and the retry is
    // accepted.
    s_clob->script_order(OrderRefusal::not_enough_balance());
    const auto start = std::chrono::steady_clock::now();
    auto r = execute_buy(m_run, trade(TOKEN_A, 0.5), 1.0, true);
    const double waited =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    ASSERT_TRUE(r.ok) << r.message;
    EXPECT_GE(waited, 0.3);  // the configured wait (shortened from 3 s for the test)

    const auto orders = new_orders();
    ASSERT_EQ(orders.size(), 1u);  // the retry, with the same price and size
    EXPECT_DOUBLE_EQ(orders[0].price, 0.5);
    EXPECT_DOUBLE_EQ(orders[0].size, 2.0);
    // The collateral allowance was refreshed between the refused order and the retry.
    const auto requests = s_clob->requests();
    // Only the two paths whose order matters are kept; market lookups and other requests in
    // between would make the list depend on what is cached.
    std::vector<std::string> order_of_calls;
    for (const auto& q : requests)
        if (q.path == "/order" || q.path == "/balance-allowance/update")
            order_of_calls.push_back(q.path + (q.params.count("asset_type") != 0
                                                   ? "?" + q.params.find("asset_type")->second
                                                   : ""));
    EXPECT_EQ(order_of_calls, (std::vector<std::string>{
                                  "/order", "/balance-allowance/update?COLLATERAL", "/order"}));

    auto lines = buy_lines();
    ASSERT_EQ(lines.size(), 1u);  // no "BUY placed" line for the retry
    EXPECT_TRUE(lines[0].error);
    EXPECT_TRUE(stamped(
        lines[0].text,
        R"(BUY error (insufficient_balance): HTTP 400: {"error":"not enough balance / allowance"})"))
        << lines[0].text;

    const auto d = state()->snapshot();
    EXPECT_EQ(*d.our_positions.find(TOKEN_A), 2.0);
    EXPECT_EQ(*d.our_costs.find(TOKEN_A), 1.0);
    EXPECT_EQ(d.total_copies, 1);
    EXPECT_EQ(d.total_vol, 1.0);
}

TEST_F(BuyTest, AFailedRetryWritesBothLinesAndBooksNothing) {
    // Two refusals are queued, one for the first send and one for the retry.
    s_clob->script_order(OrderRefusal::not_enough_balance());
    s_clob->script_order(OrderRefusal::refused_with_200(
        "not enough balance / allowance: the balance is not enough -> balance: 0, order amount: "
        "2500000, and the allowance is not enough either"));
    auto r = execute_buy(m_run, trade(TOKEN_A, 0.5), 2.5, true);
    EXPECT_FALSE(r.ok);
    note(r.message);
    auto lines = buy_lines();
    ASSERT_EQ(lines.size(), 2u);
    const std::string prefix = "BUY error (insufficient_balance): ";
    // The line is an 11-character time stamp, the prefix, then the failure text. The length is
    // asserted first because substr throws when its start lies past the end.
    ASSERT_TRUE(lines[0].text.size() > 11 + prefix.size());
    const std::string first = lines[0].text.substr(11 + prefix.size());
    EXPECT_TRUE(stamped(lines[0].text, prefix + first));
    EXPECT_NE(first.find("not enough balance / allowance"), std::string::npos);
    EXPECT_EQ(lines[1].text.substr(0, 11), lines[0].text.substr(0, 11));  // one {ts} per call
    const std::string retry = lines[1].text.substr(11);
    EXPECT_EQ(
        retry.rfind(R"(BUY retry failed: HTTP 200: {"error":"not enough balance / allowance)", 0),
        0u)
        << retry;
    // The retry's text is cut to 80 code points, so the line is 18 + 80 = 98 long.
    EXPECT_EQ(core::code_points(retry), std::string("BUY retry failed: ").size() + 80);
    EXPECT_TRUE(lines[0].error && lines[1].error);
    // The result quotes the first failure, not the retry's, and the amount asked for: 2.5 becomes
    // $2.50. The first text has 52 characters, below the log's cut, so the slice taken from the
    // line is the whole of it.
    EXPECT_EQ(r.message, "Insufficient balance. Need ~$2.50. " + first);

    EXPECT_TRUE(new_orders().empty());
    EXPECT_EQ(s_clob->requests_to("/order").size(), 2u);  // one retry, no more
    const auto d = state()->snapshot();
    EXPECT_TRUE(d.our_positions.empty());
    EXPECT_EQ(d.total_copies, 0);
}

}  // namespace
}  // namespace echolyte::trading

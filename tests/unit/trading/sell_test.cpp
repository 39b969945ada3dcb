// Selling: the dry-run booking, the account's share balance at the order book and the
// zero-balance rule, the capped live order with P&L at the given price, refusals, and the claim
// that keeps two sellers apart.
#include <chrono>
#include <thread>

#include <gtest/gtest.h>

#include "core/text.hpp"
#include "ops_support.hpp"
#include "trading/operations.hpp"

namespace echolyte::trading {
namespace {

using namespace test;
using sim::OrderRefusal;

// Adds readers over the run's recorded state to OpsTest. Each goes through state()->with and
// returns its result by value, so a test keeps no reference into the state after the call.
class SellTest : public OpsTest {
  protected:
    // Takes the whole log and keeps the SELL lines; the others it took are dropped, so a test that
    // also wants those must call take_logs() itself. The per-case checks for exactly one line rely
    // on lines being taken once.
    std::vector<core::LogEntry> sell_lines() {
        std::vector<core::LogEntry> out;
        for (auto& l : take_logs())
            if (l.text.find("SELL") != std::string::npos) out.push_back(std::move(l));
        return out;
    }

    // A position counts as held when both its shares and its cost are recorded. The amount plays
    // no part: an entry of 0 shares is still held, which NothingToSellSendsNoRequest relies on.
    [[nodiscard]] bool holds(const std::string& token) const {
        return state()->with([&](const core::StateData& d) {
            return d.our_positions.contains(token) && d.our_costs.contains(token);
        });
    }

    // A token without an entry reads as 0, so a counter that was erased and one that was set back
    // to 0 look the same here.
    [[nodiscard]] int zero_count(const std::string& token) const {
        return state()->with([&](const core::StateData& d) {
            auto it = d.zero_balance_count.find(token);
            return it == d.zero_balance_count.end() ? 0 : it->second;
        });
    }

    [[nodiscard]] double total_pnl() const {
        return state()->with([](const core::StateData& d) { return d.total_pnl; });
    }
};

// The P&L is proceeds less the booked cost: 10 shares at 0.6 bring 6.0, less 4.0 leaves 2.0. Both
// shares and cost leave the record.
TEST_F(SellTest, DryRunBooksTheSaleAtTheGivenPrice) {
    book(TOKEN_A, 10.0, 4.0);
    auto r = execute_sell(m_run, trade(TOKEN_A, 0.6), false);
    EXPECT_TRUE(r.ok);
    EXPECT_EQ(r.pnl, 2.0);
    EXPECT_EQ(r.message, "");
    EXPECT_EQ(total_pnl(), 2.0);
    EXPECT_FALSE(holds(TOKEN_A));

    // No price: the sale is booked with a P&L of 0.
    book(TOKEN_B, 8.0, 4.0);
    auto zero = execute_sell(m_run, trade(TOKEN_B, nullptr), false);
    EXPECT_TRUE(zero.ok);
    EXPECT_EQ(zero.pnl, 0.0);
    // The total stays at 2.0 from the first sale. Valuing the unpriced sale at 0 would have booked
    // its cost of 4.0 as a loss and left -2.0.
    EXPECT_EQ(total_pnl(), 2.0);
    EXPECT_FALSE(holds(TOKEN_B));

    EXPECT_TRUE(s_clob->requests().empty());
    EXPECT_TRUE(s_data->requests_to("/v2/positions").empty());
    EXPECT_TRUE(take_logs().empty());
}

TEST_F(SellTest, NothingToSellSendsNoRequest) {
    // The missing position is found before dry and live sales part ways, so both modes give the
    // same message, and an empty token is treated like an unknown one.
    for (bool live : {false, true}) {
        auto none = execute_sell(m_run, trade(TOKEN_A, 0.5), live);
        EXPECT_FALSE(none.ok);
        EXPECT_EQ(none.pnl, 0.0);
        EXPECT_EQ(none.message, "no position");
        EXPECT_EQ(execute_sell(m_run, trade("", 0.5), live).message, "no position");
    }
    // An entry with 0 shares is a case of its own: the sale is refused as "0 shares" rather than
    // "no position", and the entry is left in place.
    book(TOKEN_A, 0.0, 1.0);
    auto empty = execute_sell(m_run, trade(TOKEN_A, 0.5), true);
    EXPECT_EQ(empty.message, "0 shares");
    EXPECT_TRUE(holds(TOKEN_A));
    EXPECT_TRUE(s_clob->requests().empty());
    EXPECT_TRUE(s_data->requests_to("/v2/positions").empty());

    // The refused sale left no claim behind.
    book(TOKEN_A, 4.0, 1.0);
    // A claim still held from the refused sale would make this one answer "no position", as in
    // ASecondSellerFindsNoPositionWhileASaleIsUnderWay.
    EXPECT_TRUE(execute_sell(m_run, trade(TOKEN_A, 0.5), false).ok);
}

// The order's size comes from the account and its price from the capped figure, while the P&L uses
// the given price and the whole booked cost. With 7.5 shares held, 7.5 * 0.6 - 4.0 = 0.5. With a
// price of 0.995 the order goes out at 0.99, yet the P&L is 8 * 0.995 - 4.0 = 3.96. Without a
// price the order asks the cost per share, 4.0 / 8.0 = 0.5, for a P&L of 0.
TEST_F(SellTest, LiveSaleSellsTheAccountsSharesAtTheCappedPrice) {
    struct Case {
        const char* name;
        std::string token;
        double account;  // shares the order book holds for the account
        nlohmann::ordered_json price;
        double order_price;
        double order_size;
        double pnl;
        const char* asset_type;
        int exchange_version;
    };
    // 8.0 shares costing 4.0 are booked in every case.
    const std::vector<Case> cases{
        {"account holds less", TOKEN_A, 7.5, 0.6, 0.6, 7.5, 0.5, "CONDITIONAL", 2},
        {"price above the cap", TOKEN_A, 8, 0.995, 0.99, 8.0, 3.96, "CONDITIONAL", 2},
        {"no price: cost per share", TOKEN_A, 8, 0, 0.5, 8.0, 0.0, "CONDITIONAL", 2},
        {"Protocol V2 position", TOKEN_V2_POSITION, 8, 0.6, 0.6, 8.0, 0.8, "CONDITIONAL-V2", 3},
    };
    // All cases sell in the same run, so its total grows from case to case: 0.5 + 3.96 + 0.0 + 0.8
    // = 5.26 at the end.
    double expected_total = 0.0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        book(c.token, 8.0, 4.0);
        account_holds(c.token, c.account);
        // Must come before the sale, since the lookup counts below are meant for this case alone.
        // Orders are counted against their number before the sale instead.
        s_clob->clear_requests();
        const auto before = new_orders().size();
        auto r = execute_sell(m_run, trade(c.token, c.price), true);
        ASSERT_TRUE(r.ok) << r.message;
        EXPECT_DOUBLE_EQ(r.pnl, c.pnl);
        expected_total += c.pnl;
        EXPECT_FALSE(holds(c.token));

        const auto orders = new_orders();
        ASSERT_EQ(orders.size(), before + 1);
        const auto& o = orders.back();
        EXPECT_EQ(o.side, "SELL");
        EXPECT_EQ(o.order_type, "GTC");
        EXPECT_EQ(o.token_id, c.token);
        EXPECT_DOUBLE_EQ(o.price, c.order_price);
        EXPECT_DOUBLE_EQ(o.size, c.order_size);
        EXPECT_EQ(o.exchange_version, c.exchange_version);
        ASSERT_TRUE(r.order);
        EXPECT_EQ(r.order->order_id, o.order_id);

        // One read of the account's shares at the order book, for the token's asset type.
        const auto lookups = s_clob->requests_to("/balance-allowance");
        // A positive figure is believed at the first read. Only a zero leads to a refresh and a
        // second read, see ThreeZeroAnswersInARowDropTheNeverFilledPosition.
        ASSERT_EQ(lookups.size(), 1u);
        EXPECT_EQ(lookups[0].params.find("asset_type")->second, c.asset_type);
        EXPECT_EQ(lookups[0].params.find("token_id")->second, c.token);
        EXPECT_EQ(lookups[0].params.find("signature_type")->second, "2");
        EXPECT_TRUE(s_clob->requests_to("/balance-allowance/update").empty());

        auto lines = sell_lines();
        ASSERT_EQ(lines.size(), 1u);
        EXPECT_TRUE(stamped(lines[0].text, "SELL placed: orderID=" + o.order_id.substr(0, 16)))
            << lines[0].text;
        EXPECT_FALSE(lines[0].error);
    }
    EXPECT_DOUBLE_EQ(total_pnl(), expected_total);
    EXPECT_TRUE(s_data->requests_to("/positions").empty());
}

// No shares are given to the account, so every attempt reads zero. The first two keep the position
// and raise its counter to 1 and 2; the third drops the position together with its counter. A run
// started with RunScope::begin keeps the position instead, as the sale timing tests show.
TEST_F(SellTest, ThreeZeroAnswersInARowDropTheNeverFilledPosition) {
    book(TOKEN_A, 8.0, 4.0);
    for (int i = 0; i < 3; ++i) {
        s_clob->clear_requests();
        auto r = execute_sell(m_run, trade(TOKEN_A, 0.6), true);
        EXPECT_FALSE(r.ok);
        EXPECT_EQ(r.pnl, 0.0);
        // Each zero was read again after the exchange was asked to refresh its figure.
        EXPECT_EQ(s_clob->requests_to("/balance-allowance").size(), 2u);
        // One attempt counts as one zero although it reads the balance twice, so the refresh does
        // not bring the drop any closer.
        EXPECT_EQ(s_clob->requests_to("/balance-allowance/update").size(), 1u);
        if (i < 2) {
            EXPECT_EQ(r.message, "__skip:zero_balance_retry");
            EXPECT_TRUE(holds(TOKEN_A));
            EXPECT_EQ(zero_count(TOKEN_A), i + 1);
        } else {
            EXPECT_EQ(r.message, "order never filled (0 balance)");
            EXPECT_FALSE(holds(TOKEN_A));
            EXPECT_EQ(zero_count(TOKEN_A), 0);
        }
        EXPECT_TRUE(s_clob->requests_to("/order").empty());
    }
    // Dropping the position books no loss: the 4.0 it was recorded as costing never reaches the
    // P&L, as the order is taken as never filled.
    EXPECT_EQ(total_pnl(), 0.0);
    EXPECT_TRUE(sell_lines().empty());
}

// Two zeros, then a positive figure, then three more zeros: only zeros in an unbroken row may drop
// a position.
TEST_F(SellTest, APositiveAnswerResetsTheZeroCount) {
    book(TOKEN_A, 8.0, 4.0);
    for (int i = 0; i < 2; ++i) (void)execute_sell(m_run, trade(TOKEN_A, 0.6), true);
    ASSERT_EQ(zero_count(TOKEN_A), 2);

    // The account shows the shares; the order itself is refused, so the position stays.
    account_holds(TOKEN_A, 8);
    // Refusing the order shows that the balance answer alone clears the counter; a completed sale
    // would have removed the position and proved nothing about it.
    s_clob->script_order(OrderRefusal::not_ready());
    auto failed = execute_sell(m_run, trade(TOKEN_A, 0.6), true);
    EXPECT_FALSE(failed.ok);
    note(failed.message);
    EXPECT_EQ(zero_count(TOKEN_A), 0);
    EXPECT_TRUE(holds(TOKEN_A));

    account_holds(TOKEN_A, 0);
    // Had the counter stayed at 2, the first of these zeros would have been the third and dropped
    // the position. After the reset two more are tolerated.
    for (int i = 0; i < 2; ++i)
        EXPECT_EQ(execute_sell(m_run, trade(TOKEN_A, 0.6), true).message,
                  "__skip:zero_balance_retry");
    EXPECT_TRUE(holds(TOKEN_A));
    EXPECT_EQ(execute_sell(m_run, trade(TOKEN_A, 0.6), true).message,
              "order never filled (0 balance)");
    EXPECT_FALSE(holds(TOKEN_A));
}

// The book's balance is in millionths of a share, as text or as a number: "7500000" is 7.5. An
// answer without a usable figure gives -1.0, which keeps "unknown" apart from a true 0.0.
TEST_F(SellTest, RealBalanceIsTheOrderBooksFigureInShares) {
    struct Case {
        std::string body;
        double expected;
    };
    const std::vector<Case> cases{
        {R"({"balance":"7500000","allowances":{}})", 7.5},
        {R"({"balance":"1","allowance":"0"})", 0.000001},
        {R"({"balance":12345678})", 12.345678},
        {R"({"balance":"0"})", 0.0},
        {R"({"balance":null})", -1.0},
        {R"(["7500000"])", -1.0},
    };
    for (const auto& c : cases) {
        s_clob->override_route("/balance-allowance", 200, c.body);
        EXPECT_EQ(get_real_balance(m_run, TOKEN_A), c.expected) << c.body;
    }
    // The fixed answer has to go first, or it would hide the balance set on the next line.
    s_clob->clear_override("/balance-allowance");
    account_holds(TOKEN_A, 3.25);
    EXPECT_EQ(get_real_balance(m_run, TOKEN_A), 3.25);
    // Without an order client there is no figure.
    core::unset_env("PRIVATE_KEY");
    // The client has to be reset after the key is removed, so that the lookup cannot go on with
    // one made while the key was set.
    reset_clob_client();
    EXPECT_EQ(get_real_balance(m_run, TOKEN_A), -1.0);
}

TEST_F(SellTest, PublicBalanceIsTheListedSizeOfTheToken) {
    // Answers of /v2/positions: {"data": [rows]} with the token under token_id.
    const std::string other = R"({"token_id":"123","current_size":3})";
    // Left open after the token's field on purpose: each case appends its own size fields and the
    // closing brace, and page() wraps the rows.
    const std::string mine = R"({"token_id":")" + TOKEN_A + R"(",)";
    auto page = [](const std::string& rows) { return R"({"data":[)" + rows + "]}"; };
    struct Case {
        int status;
        std::string body;
        double expected;
    };
    // A well-formed list without the token means 0.0 shares. A row of the token without a finite
    // current_size, another shape or an error status means -1.0, so a bad answer is not mistaken
    // for an empty account.
    const std::vector<Case> cases{
        {200, page(other + "," + mine + R"("current_size":7.5})"), 7.5},
        // total_size counts every share ever bought; the holding is current_size.
        {200, page(mine + R"("total_size":"40","current_size":"2.25"})"), 2.25},
        {200, page(other), 0.0},
        {200, "[" + mine + R"("size":4}])", -1.0},                 // the retired v1 shape
        {200, page(mine + R"("size":4,"cur_price":0.5})"), -1.0},  // no holding in the row
        {200, page(mine + R"("current_size":"nan"})"), -1.0},
        {404, "[]", -1.0},
    };
    for (const auto& c : cases) {
        s_data->set_positions_reply(c.status, c.body);
        EXPECT_EQ(get_public_balance(TOKEN_A), c.expected) << c.status << " " << c.body;
    }
    // Without a wallet address there is nobody to ask about, so the result is -1.0 and no request
    // goes out.
    core::unset_env("WALLET_ADDRESS");
    s_data->clear_requests();
    EXPECT_EQ(get_public_balance(TOKEN_A), -1.0);
    EXPECT_TRUE(s_data->requests_to("/v2/positions").empty());
}

TEST_F(SellTest, RefusedOrdersKeepThePositionForALaterAttempt) {
    struct Case {
        const char* name;
        std::optional<OrderRefusal> refusal;
        std::string token;
        const char* kind;
        std::string expected;  // the result; "" = the failure text itself
    };
    // Longer than the 120 code points a log line keeps of the reason, so the last case shows the
    // log being cut while the result carries the full text.
    const std::string long_text(150, 'x');
    const std::vector<Case> cases{
        {"duplicate", OrderRefusal::duplicated(), TOKEN_A, "duplicate", "__skip:duplicate__"},
        {"closed", OrderRefusal::market_closed(), TOKEN_A, "market_closed", ""},
        {"crosses the book", OrderRefusal::crosses_book(), TOKEN_A, "crosses_book", ""},
        {"balance (no retry when selling)", OrderRefusal::not_enough_balance(), TOKEN_A,
         "insufficient_balance", ""},
        {"too small", std::nullopt, TOKEN_PLAIN, "size_too_small", ""},  // 2 shares, minimum 5
        {"other, long", OrderRefusal::refused_with_200(long_text), TOKEN_A, "other", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        book(c.token, 2.0, 1.0);
        account_holds(c.token, 2);
        // The case without a scripted refusal is turned down by the fake book's own minimum. Its
        // order is sent like the others, which is why one request to /order is expected in every
        // case.
        if (c.refusal) s_clob->script_order(*c.refusal);
        s_clob->clear_requests();
        auto r = execute_sell(m_run, trade(c.token, 0.6), true);
        EXPECT_FALSE(r.ok);
        EXPECT_EQ(r.pnl, 0.0);
        note(r.message);
        if (!c.expected.empty()) {
            EXPECT_EQ(r.message, c.expected);
        }
        EXPECT_EQ(s_clob->requests_to("/order").size(), 1u);
        auto lines = sell_lines();
        ASSERT_EQ(lines.size(), 1u);
        EXPECT_TRUE(lines[0].error);
        const std::string head = std::string("SELL error (") + c.kind + "): ";
        // Compares the stamp and the head only, as the tail is taken from the line itself; the
        // reason is checked on its own below. The 11 skipped characters are the stamp in front of
        // the head.
        ASSERT_TRUE(stamped(lines[0].text, head + lines[0].text.substr(11 + head.size())))
            << lines[0].text;
        const std::string reason = lines[0].text.substr(11 + head.size());
        EXPECT_LE(core::code_points(reason), 120u);
        if (c.expected.empty()) {
            EXPECT_EQ(reason, core::cut(r.message, 120));
        }
        EXPECT_TRUE(holds(c.token));
        // The claim was given back: the position can be sold later.
        EXPECT_TRUE(execute_sell(m_run, trade(c.token, 0.6), false).ok);
    }
    EXPECT_TRUE(new_orders().empty());
}

TEST_F(SellTest, ASecondSellerFindsNoPositionWhileASaleIsUnderWay) {
    book(TOKEN_A, 8.0, 4.0);
    account_holds(TOKEN_A, 8);
    s_clob->set_private_delay_ms(400);  // holds the first sale in its balance lookup
    SellResult first;
    std::thread seller([&] { first = execute_sell(m_run, trade(TOKEN_A, 0.6), true); });
    // Waits up to 500 * 5 ms = 2.5 s for the first sale's lookup to arrive. By then that sale has
    // its claim; starting the second one earlier would leave it to chance which of them gets the
    // position.
    for (int i = 0; i < 500 && s_clob->requests_to("/balance-allowance").empty(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    ASSERT_EQ(s_clob->requests_to("/balance-allowance").size(), 1u);

    // Meanwhile: a second sale of the token finds nothing to sell; a buy of it is booked.
    auto second = execute_sell(m_run, trade(TOKEN_A, 0.7), false);
    EXPECT_FALSE(second.ok);
    EXPECT_EQ(second.message, "no position");
    // Spends 1.0 at 0.5, which books 2 shares while the first sale is still waiting for its
    // answer.
    EXPECT_TRUE(execute_buy(m_run, trade(TOKEN_A, 0.5), 1.0, false).ok);
    // The thread writes to first, so its result may be read only after the join.
    seller.join();
    s_clob->set_private_delay_ms(0);

    ASSERT_TRUE(first.ok) << first.message;
    // 8 * 0.6 - 4.0 = 0.8: neither the shares nor the cost of the buy made meanwhile enter the
    // sale.
    EXPECT_DOUBLE_EQ(first.pnl, 0.8);
    EXPECT_EQ(new_orders().size(), 1u);
    const auto d = state()->snapshot();
    EXPECT_DOUBLE_EQ(d.total_pnl, 0.8);
    // The buy made during the sale was not part of it: it stays as the position.
    ASSERT_TRUE(d.our_positions.contains(TOKEN_A));
    // A sale that cleared the token's entry on finishing, rather than just the shares it claimed,
    // would lose these 2 shares and their cost of 1.0.
    EXPECT_DOUBLE_EQ(*d.our_positions.find(TOKEN_A), 2.0);
    EXPECT_DOUBLE_EQ(*d.our_costs.find(TOKEN_A), 1.0);
}

}  // namespace
}  // namespace echolyte::trading

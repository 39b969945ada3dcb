// Eight threads buy, sell and auto-sell the same few tokens in live mode against the fake order
// book, with refusals and repeated orders mixed in. Whatever the interleaving, no position is sold
// twice and the record's totals agree with the orders the fake accepted.
#include <cmath>
#include <map>
#include <mutex>
#include <thread>

#include <gtest/gtest.h>

#include "ops_support.hpp"
#include "trading/operations.hpp"

namespace echolyte::trading {
namespace {

using namespace test;
using sim::OrderRefusal;

constexpr int THREADS = 8;
constexpr int ROUNDS = 24;
constexpr double BET = 1.0;  // at 0.5: 2 shares a buy
constexpr double BUY_PRICE = 0.5;
constexpr double SELL_PRICE = 0.6;  // the trader's sells
constexpr double MID = 0.995;       // auto-sold, placed at the 0.99 cap

class OpsStressTest : public OpsTest {};

struct Tally {
    int buys = 0;
    int sells = 0;
    int auto_sales = 0;
    double sell_pnl = 0.0;
    double auto_pnl = 0.0;
};

TEST_F(OpsStressTest, ConcurrentBuysSellsAndAutoSalesBookEveryPositionOnce) {
    const std::vector<std::string> tokens{TOKEN_A, TOKEN_B, TOKEN_C};
    // TOKEN_C stays below the auto-sell price: only the trader's sells close it.
    s_clob->set_midpoint(TOKEN_A, MID);
    s_clob->set_midpoint(TOKEN_B, MID);
    s_clob->set_midpoint(TOKEN_C, 0.5);
    // The balance lookup fails: every live sale sells the booked shares.
    s_clob->override_route("/balance-allowance", 500, R"({"error":"unavailable"})");
    core::export_env("ECHOLYTE_BUY_RETRY_WAIT_S", "0.02");
    for (const auto& r :
         {OrderRefusal::not_enough_balance(), OrderRefusal::duplicated(),
          OrderRefusal::server_error_500(), OrderRefusal::market_closed(),
          OrderRefusal::not_enough_balance(), OrderRefusal::not_enough_balance(),
          OrderRefusal::server_error_500(), OrderRefusal::duplicated(),
          OrderRefusal::placed_then_server_error(), OrderRefusal::engine_restart_425()})
        s_clob->script_order(r);

    std::mutex tally_mutex;
    Tally total;
    std::vector<std::thread> threads;
    for (int t = 0; t < THREADS; ++t) {
        threads.emplace_back([&, t] {
            Tally mine;
            for (int r = 0; r < ROUNDS; ++r) {
                const std::string& token =
                    tokens[static_cast<std::size_t>(t * 7 + r) % tokens.size()];
                switch ((t + r) % 4) {
                    case 0:
                    case 1:
                        if (execute_buy(m_run, trade(token, BUY_PRICE), BET, true).ok) ++mine.buys;
                        break;
                    case 2:
                        if (auto s = execute_sell(m_run, trade(token, SELL_PRICE), true); s.ok) {
                            ++mine.sells;
                            mine.sell_pnl += s.pnl;
                        }
                        break;
                    default:
                        // The relay never overlaps passes; the operations must hold even so.
                        for (const auto& sale : check_auto_sell(m_run, true).sold) {
                            ++mine.auto_sales;
                            mine.auto_pnl += sale.pnl;
                            EXPECT_EQ(sale.price, MID);
                        }
                        break;
                }
            }
            std::lock_guard lock(tally_mutex);
            total.buys += mine.buys;
            total.sells += mine.sells;
            total.auto_sales += mine.auto_sales;
            total.sell_pnl += mine.sell_pnl;
            total.auto_pnl += mine.auto_pnl;
        });
    }
    for (auto& th : threads) th.join();

    // What the fake accepted, per token and kind.
    std::map<std::string, double> bought;
    std::map<std::string, double> sold;
    int buy_orders = 0;
    int sell_orders = 0;
    int cap_orders = 0;
    double sold_at_sell_price = 0.0;
    double sold_at_cap = 0.0;
    for (const auto& o : new_orders()) {
        if (o.side == "BUY") {
            ++buy_orders;
            EXPECT_EQ(o.size, 2.0);
            bought[o.token_id] += o.size;
            continue;
        }
        EXPECT_GT(o.size, 0.0);
        sold[o.token_id] += o.size;
        if (o.price == SELL_PRICE) {
            ++sell_orders;
            sold_at_sell_price += o.size;
        } else {
            EXPECT_EQ(o.price, 0.99);
            EXPECT_NE(o.token_id, TOKEN_C);
            ++cap_orders;
            sold_at_cap += o.size;
        }
    }
    EXPECT_GT(total.buys, 0);
    EXPECT_GT(total.sells, 0);
    EXPECT_GT(total.auto_sales, 0);
    // Every success placed exactly one accepted order, every failure none.
    EXPECT_EQ(buy_orders, total.buys);
    EXPECT_EQ(sell_orders, total.sells);
    EXPECT_EQ(cap_orders, total.auto_sales);

    const auto d = state()->snapshot();
    EXPECT_EQ(d.total_copies, total.buys);
    EXPECT_DOUBLE_EQ(d.total_vol, BET * total.buys);
    EXPECT_NEAR(d.total_pnl, total.sell_pnl + total.auto_pnl, 1e-6);
    // Each sale realised its own shares at its own price against their cost (0.5 a share).
    EXPECT_NEAR(total.sell_pnl, sold_at_sell_price * (SELL_PRICE - BUY_PRICE), 1e-6);
    EXPECT_NEAR(total.auto_pnl, sold_at_cap * (MID - BUY_PRICE), 1e-6);

    // Shares bought = shares sold + shares still held, per token: nothing sold twice, nothing
    // booked twice or lost.
    for (const auto& token : tokens) {
        SCOPED_TRACE(token);
        const double* held = d.our_positions.find(token);
        const double* cost = d.our_costs.find(token);
        EXPECT_EQ(held == nullptr, cost == nullptr);
        const double shares = held ? *held : 0.0;
        EXPECT_EQ(bought[token], sold[token] + shares);
        if (held) {
            EXPECT_DOUBLE_EQ(*cost, shares * BUY_PRICE);
        }
    }
    // No claim was left behind: every position still held can be sold.
    for (const auto& token : tokens) {
        if (d.our_positions.contains(token)) {
            EXPECT_TRUE(execute_sell(m_run, trade(token, SELL_PRICE), false).ok) << token;
        }
    }
    take_logs();
}

}  // namespace
}  // namespace echolyte::trading

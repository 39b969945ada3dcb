#pragma once

#include <map>
#include <optional>
#include <string>

#include "core/trade_event.hpp"
#include "trading/operations.hpp"

namespace echolyte::engine {

struct RunContext;

/// The trader's exit from a token, followed until the copy's position in it is sold.
struct Exit {
    core::TradeEvent event;  ///< the trader's sale (the first fill of its group)
    std::string token;
    double trader_usdc = 0.0;
    std::string ts, delay, title, outcome;
    std::size_t fills = 1;  ///< of the trader's sale
    /// Sales sent for the exit at the current trader's price: the first goes at that price,
    /// later ones at the best bid.
    int sends = 0;
    bool sold_any = false;      ///< a sale of the exit was booked
    double next_try = 0.0;      ///< monotonic time of the next look
    double zero_since = 0.0;    ///< first zero-balance answer of the current streak (0: none)
    double backoff = 0.0;       ///< wait after the last zero-balance answer
    bool waiting_said = false;  ///< the wait for a copy buy on its way was logged
    bool reprice = false;       ///< a newer trader sale is lower: our resting sale comes off
    std::string sale_id;        ///< our last sale order of the exit
    /// Orders whose cancel went out, and when another may go out (a refused cancel is not
    /// repeated at every look).
    std::map<std::string, double> cancel_again_at;
};

/// The copy's side of the trader's sales. A sale of a token whose copy buy is still on its way
/// waits for that buy's answer (a resting buy is cancelled, what filled is sold). A sale that
/// finds no shares in the account's balance (the exchange's figure lags a fresh fill) is tried
/// again with a growing wait, for SELL_BALANCE_WAIT at most. A sale still resting after
/// SELL_ORDER_TTL_S, or one whose trades failed on chain, is offered again at the best bid when
/// that is no more than SELL_MAX_SLIPPAGE below the trader's price; otherwise the position is
/// kept and looked at again each TTL while the trader's exit stands. Worker thread only.
class ExitFollower {
  public:
    /// A trader's sale group of a token (its first event and names in `exit`).
    void trader_sold(const RunContext& ctx, Exit exit);
    /// The trader bought the token again: the exit no longer stands.
    void trader_bought(const std::string& token);
    /// Follows every pending exit that is due, and cancels other sales (the auto-sell's)
    /// resting past SELL_ORDER_TTL_S.
    void follow(const RunContext& ctx);
    /// True while the token's exit is followed.
    [[nodiscard]] bool pending(const std::string& token) const;

  private:
    /// One look at an exit; false when it is over.
    bool attempt(const RunContext& ctx, Exit& exit, double now);
    /// True when a copy buy of the token is still on its way: the exit waits for its answer.
    bool waits_for_buy(const RunContext& ctx, Exit& exit, double now);
    /// Live: takes our copy buys of the token and our sales past their time off the book.
    /// Nothing when the exit may go on to sell, else what attempt() returns.
    std::optional<bool> clear_book(const RunContext& ctx, Exit& exit, double now);
    /// With less than a sale's worth of shares `held`: what attempt() returns (waiting for a
    /// sale's trades to be confirmed, or over); nothing when there is a position to sell.
    std::optional<bool> without_shares(const RunContext& ctx, Exit& exit, double now, double held);
    /// A sale offered again goes at the best bid (into `price`) when that is close enough to
    /// the trader's price; otherwise what attempt() returns. Nothing for the first sale.
    std::optional<bool> reprice_at_best_bid(const RunContext& ctx, Exit& exit, double now,
                                            double& price);
    /// Sends the sale of the position (`held` shares unless `st` has the figure) at `price`
    /// and reports it; what attempt() returns.
    bool sell(const RunContext& ctx, Exit& exit, double now, const core::State& st, double held,
              double price);
    /// A sale that met no shares in the account's balance: tried again later, or given up
    /// once SELL_BALANCE_WAIT has passed; what attempt() returns.
    bool wait_for_balance(const RunContext& ctx, Exit& exit, double now, double held, double price);
    void cancel_stale_sales(const RunContext& ctx, double now);

    std::map<std::string, Exit> m_exits;           // by token
    std::map<std::string, double> m_sale_cancels;  // order id -> earliest next cancel
};

/// Reports a sale's result like the trader's sale it copies: the trade row and line, or the
/// failure line, with the journal's records. `held_shares` and `held_cost` are the position
/// before the sale; `price` is the price it was offered at. A sale offered again (`again`) says
/// so in its own line ("SELL again at the best bid …"); its result shows on its order's lines.
void report_sale(const RunContext& ctx, const Exit& exit, const trading::SellResult& result,
                 double held_shares, double held_cost, double price, bool again = false);

}  // namespace echolyte::engine

#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "core/account.hpp"
#include "core/state.hpp"
#include "trading/fees.hpp"
#include "trading/order_answer.hpp"
#include "trading/order_types.hpp"

namespace echolyte::trading {

/// Where a copy order of ours stands.
enum class OrderState {
    pending,        ///< taken, matching delayed or not known yet
    resting,        ///< on the book, nothing filled
    partly_filled,  ///< on the book, some filled
    filled,         ///< its whole size filled
    cancelled,      ///< off the book (cancelled, expired, market resolved); any filled part stays
    failed,         ///< off the book with nothing filled: every match failed, or refused later
};

/// "pending", "resting", "partly_filled", "filled", "cancelled", "failed".
[[nodiscard]] std::string_view order_state_name(OrderState s);

/// One trade's part of an order of ours, as the exchange reported it.
struct FillReport {
    std::string order_id;
    std::string trade_id;
    std::string status;  ///< MATCHED, MINED, CONFIRMED, RETRYING or FAILED (upper case)
    double shares = 0.0;
    double price = 0.0;
    /// The order took liquidity in this trade (it is the trade's taker order).
    bool taker = false;
    /// The fee rate the exchange applied to our order in this trade (basis points); nullopt
    /// when the report does not say (a taker then pays the market's schedule, a maker nothing).
    std::optional<double> fee_rate_bps = std::nullopt;
};

/// What the exchange says of an order as a whole (an order message or a lookup).
struct OrderProgress {
    std::string order_id;
    /// LIVE, MATCHED, CANCELED, CANCELED_MARKET_RESOLVED, INVALID (upper case, no prefix);
    /// PLACEMENT / UPDATE / CANCELLATION of an order message map onto LIVE / LIVE / CANCELED.
    std::string status;
    double size_matched = 0.0;  ///< shares matched so far (0 when the report does not say)
    bool has_size_matched = false;
    /// The order book's own record, read now (GET /data/order): its size_matched is current
    /// and may be smaller than an earlier report when a match failed.
    bool from_lookup = false;
};

/// An order the exchange took, as the copy placed it.
struct PlacedOrder {
    std::string token;
    Side side = Side::buy;
    double price = 0.0;  ///< limit price per share
    double size = 0.0;   ///< shares, as signed
    /// The trades-table row of the copy (empty: none).
    std::string row_key;
    /// The market's taker fee schedule when the order was placed.
    FeeSchedule fee{};
};

/// What one report changed about one order: its state and what it booked. Booked deltas are
/// already in the state record when a change is returned.
struct OrderChange {
    std::string order_id;
    std::string token;
    Side side = Side::buy;
    std::string row_key;
    OrderState previous = OrderState::pending;
    OrderState state = OrderState::pending;
    double filled = 0.0;        ///< shares booked from this order so far
    double size = 0.0;          ///< the order's size
    double price = 0.0;         ///< the order's limit price
    double filled_usdc = 0.0;   ///< cost (buy) or proceeds (sale) of the booked shares, fee
                                ///< included (a buy's cost) or taken off (a sale's proceeds)
    double fee = 0.0;           ///< the taker fee in filled_usdc
    double delta_shares = 0.0;  ///< booked by this change (negative: rolled back)
    double delta_usdc = 0.0;
    double delta_pnl = 0.0;    ///< realised by a sale (negative when rolled back)
    bool rolled_back = false;  ///< a failed trade took booked shares back
    bool confirmed = false;    ///< every booked fill is final on chain
    std::string trade_status;  ///< the trade status that made this change, if any
};

/// The copy orders of one run and what they booked. Every figure it books comes from the
/// exchange's reports (the order's answer, its trades, its order status), never from the
/// order's size: a resting order holds nothing, a filled part is held once it is reported,
/// a failed trade is taken back. Thread-safe. A buy's cost includes the taker fee the exchange
/// charged, a sale's proceeds are net of it: each trade's fee follows the rate the trade names,
/// the part an answer reports matched at once (a taker) the market's schedule until its trade
/// arrives, a maker fill pays nothing.
///
/// Booking rule, per order: the shares filled are the largest of what its trades report (less
/// failed ones), what the order's answer reported, and the exchange's size_matched (both less
/// failed trades), never more than the order's size. Cost or proceeds come from the trades'
/// own prices, the rest at the answer's average price or else the order's limit price. What
/// an order has booked always equals that figure, so a report that arrives twice, late or out
/// of order books nothing twice.
class OrderTracker {
  public:
    /// Books into the trader run's `state` record; what its buys hold and the cash its orders
    /// move count in the `account`, under the tag `trader` (see set_trader()).
    OrderTracker(std::shared_ptr<core::State> state, std::shared_ptr<core::Account> account,
                 std::string trader = {});

    /// The tag of the run's spends in the account's hourly window (the worker sets it once it
    /// knows whom the run copies).
    void set_trader(std::string trader);

    /// Registers an order the exchange took, with its answer; books what the answer says
    /// matched. The committed spend of a buy (its full price until it ends) counts in the
    /// hourly window from now.
    OrderChange add(const PlacedOrder& order, const OrderAnswer& answer);

    /// A trade's part of one of our orders. Nothing for an order that is not ours.
    std::optional<OrderChange> apply_fill(const FillReport& fill);
    /// The exchange's word on an order as a whole. Nothing for an order that is not ours.
    std::optional<OrderChange> apply_progress(const OrderProgress& progress);
    /// The order is off the book (a cancel was confirmed).
    std::optional<OrderChange> mark_cancelled(const std::string& order_id);

    /// True when the order is one of ours (any state).
    [[nodiscard]] bool is_ours(const std::string& order_id) const;
    /// Orders followed now, open or ended but not yet forgotten.
    [[nodiscard]] std::size_t size() const;
    /// Orders still on the book or not known yet (pending, resting, partly filled).
    [[nodiscard]] std::vector<std::string> open_orders() const;
    /// Open buy orders placed at least `ttl_s` seconds before `now_mono`.
    [[nodiscard]] std::vector<std::string> expired(double now_mono, double ttl_s) const;
    /// Open sale orders placed at least `ttl_s` seconds before `now_mono`.
    [[nodiscard]] std::vector<std::string> expired_sales(double now_mono, double ttl_s) const;
    /// Open buy orders of a token.
    [[nodiscard]] std::vector<std::string> open_buys_of(const std::string& token) const;
    /// Open sale orders of a token.
    [[nodiscard]] std::vector<std::string> open_sales_of(const std::string& token) const;

    /// A copy buy of the token is on its way to the book (decided, not answered yet); paired
    /// with buy_answered(). Sales of the token wait for its answer.
    void buy_on_the_way(const std::string& token);
    void buy_answered(const std::string& token);
    /// True while a copy buy of the token is on its way to the book.
    [[nodiscard]] bool buying(const std::string& token) const;
    /// True while a copy buy of any token is on its way to the book.
    [[nodiscard]] bool buying_any() const;
    /// Shares of a token that open sale orders may still sell (their size less what they sold).
    [[nodiscard]] double selling(const std::string& token) const;
    /// The order's current change record (state, filled …); nothing when not ours.
    [[nodiscard]] std::optional<OrderChange> status(const std::string& order_id) const;

    /// Forgets orders that ended with every booked fill final, or that ended more than
    /// `keep_s` seconds ago; returns their ids (nothing more is reported of them).
    std::vector<std::string> prune(double now_mono, double keep_s);

  private:
    struct Trade {
        double shares = 0.0;
        double price = 0.0;
        double fee = 0.0;
        std::string status;
    };
    struct Tracked {
        PlacedOrder order;
        std::string id;
        OrderState state = OrderState::pending;
        double placed_mono = 0.0;
        double placed_wall = 0.0;
        double ended_mono = 0.0;  ///< 0 while on the book
        std::map<std::string, Trade> trades;
        double answer_shares = 0.0;
        double answer_usdc = 0.0;
        bool answer_taker = false;  ///< the answer's filled part matched at once (a taker)
        double reported_matched = 0.0;
        double booked_shares = 0.0;
        double booked_usdc = 0.0;  ///< cost of a buy, proceeds of a sale (fee included)
        double booked_fee = 0.0;
        double booked_basis = 0.0;  ///< a sale: the cost basis its booked shares took away
        bool off_book = false;
        bool pending = false;      ///< nothing known yet beyond "taken"
        bool invalid = false;      ///< the exchange called the order invalid
        bool matched_out = false;  ///< the exchange matched the whole order
        /// What the book's own record said matched at the last lookup: a failed match makes it
        /// shrink. Nothing above it is booked but the trades first reported after that lookup.
        std::optional<double> matched_cap;
        std::set<std::string> trades_before_cap;
    };

    /// What an order's reports add up to, in the exchange's 6-decimal units.
    struct Figures {
        double shares = 0.0;  ///< shares filled
        double usdc = 0.0;    ///< cost of a buy, proceeds of a sale (fee included)
        double fee = 0.0;     ///< the taker fee in usdc
        double failed = 0.0;  ///< shares of failed trades
    };

    /// Brings an order's booking to what the reports say and returns the change.
    OrderChange settle(Tracked& t, OrderState previous, const std::string& trade_status);
    /// The shares, money and fee the order's trades, answer and size_matched say it filled.
    [[nodiscard]] static Figures reported_figures(const Tracked& t);
    /// Books the difference (`ds` shares, `du` money) between the figures and what the order
    /// had booked into the state record; returns the result it realised.
    double book(Tracked& t, const Figures& figures, double ds, double du);
    /// Sets the order's state from its figures and notes when it ended.
    static void update_state(Tracked& t, double target, double failed);
    /// The money a buy holds now, in the hourly spend window.
    void update_spend(const Tracked& t);
    [[nodiscard]] OrderChange describe(const Tracked& t, OrderState previous) const;
    Tracked* find(const std::string& order_id);
    [[nodiscard]] const Tracked* find(const std::string& order_id) const;

    std::shared_ptr<core::State> m_state;
    std::shared_ptr<core::Account> m_account;
    mutable std::mutex m_mutex;  // guards every member below
    std::string m_trader;
    std::map<std::string, Tracked> m_orders;  // by lower-case order id
    std::map<std::string, int> m_on_the_way;  // copy buys per token not answered yet
};

/// The order id in the form the tracker keys it (lower case).
[[nodiscard]] std::string order_key(std::string_view order_id);

}  // namespace echolyte::trading

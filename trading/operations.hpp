#pragma once

#include <cstddef>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "core/run.hpp"
#include "core/trade_event.hpp"
#include "trading/order_answer.hpp"
#include "trading/order_errors.hpp"
#include "trading/outcome.hpp"
#include "trading/run_scope.hpp"

namespace echolyte::trading {

/// Price at which positions with a profit are sold automatically.
inline constexpr double AUTO_SELL_PRICE = 0.99;
/// Highest price a sell order is placed at.
inline constexpr double SELL_PRICE_CAP = 0.99;

/// Outcome of a buy: ok with what was booked, or why not. `outcome` says how it ended (stopped:
/// the run was over, nothing was sent, or the order was answered after the run ended and was
/// cancelled at once, `change` then telling what filled of it); `message` is the text shown or
/// journalled (RUN_STOPPED, a "__skip:" text, or the failure).
struct BuyResult {
    bool ok = false;
    std::string message;
    double shares = 0.0;  ///< booked shares (ok only)
    double cost = 0.0;    ///< booked cost in USDC, the taker fee included (ok only)
    double fee = 0.0;     ///< the taker fee in that cost
    /// The exchange's answer to a live order it took.
    std::optional<OrderAnswer> order;
    /// A live order the run follows: its state and what it booked so far.
    std::optional<OrderChange> change;
    Outcome outcome = Outcome::refused;
    SkipReason skip = SkipReason::none;        ///< skipped only
    FailureKind failure = FailureKind::other;  ///< refused only
};

/// Buys `bet` USDC of the event's token at the event's price for the run: a GTC limit order with
/// the run's client in live mode, a booking only in dry-run. A success is booked in the run's
/// state record: in live mode the shares and cost the signed order carries. The order follows the
/// order client's retry policy; its waits end when the run stops, and a repeat that would go out
/// late is dropped when the market's price has left the copy's price band. An event decoded from
/// the chain may carry "neg_risk" and "exchange_version", which spare their lookup. Once the run
/// is over nothing more is sent or booked.
/// A run that follows its orders (RunScope::tracker) books nothing at placement but what the
/// exchange's answer says matched; the rest is booked as the exchange reports fills.
[[nodiscard]] BuyResult execute_buy(const RunScope& run, const core::TradeEvent& event, double bet,
                                    bool live);

/// The late check of a buy: a reason when the token's midpoint is outside the copy price band
/// (MIN_PRICE..MAX_PRICE); nothing when it is inside or unknown.
[[nodiscard]] std::optional<std::string> price_band_check(const std::string& token_id);

/// Outcome of a sale: ok with the realised P&L, or why not (`outcome`, `skip` and `failure` as
/// for a buy; `message` the text shown or journalled).
struct SellResult {
    bool ok = false;
    double pnl = 0.0;
    std::string message;
    /// The exchange's answer to a live order it took.
    std::optional<OrderAnswer> order;
    /// A live sale the run follows: its state and what it booked so far (`pnl` is what it
    /// realised at once).
    std::optional<OrderChange> change;
    /// The taker fee taken off the proceeds so far (ok only).
    double fee = 0.0;
    /// A sale booked at once (a dry run's, or a live one the run does not follow): the shares
    /// it sold and its proceeds net of the fee. A followed sale's figures are in `change`.
    double shares = 0.0;
    double proceeds = 0.0;
    Outcome outcome = Outcome::refused;
    SkipReason skip = SkipReason::none;        ///< skipped only
    FailureKind failure = FailureKind::other;  ///< refused only
};

/// How a result of a live order ends when it went through: resting while nothing of a followed
/// order matched, filled once some did, placed when the run does not follow it.
[[nodiscard]] Outcome outcome_of(const std::optional<OrderChange>& change);

/// Sells the whole position the copies hold in the event's token, at the event's price, for the
/// run (its record and client). The position is claimed first, so two sellers never sell or
/// book it twice. Once the run is over nothing more is sent or booked (RUN_STOPPED).
/// A run that follows its orders sells what its copies hold, never more than the account's
/// balance of the token nor shares that open sales of the run already offer (the size rounded
/// down), and books what the exchange reports sold. Its positions come from the exchange's
/// fills, so a zero balance read never drops one: SKIP_ZERO_BALANCE_RETRY asks the caller to
/// try again later. A sale answered after the run ended is cancelled at once (RUN_STOPPED with
/// `change`, what sold of it booked).
[[nodiscard]] SellResult execute_sell(const RunScope& run, const core::TradeEvent& event,
                                      bool live);

/// Shares of the token the account holds, from the order book's own figure
/// (GET /balance-allowance, CONDITIONAL or CONDITIONAL-V2, L2-signed; a zero is read once more
/// after asking the exchange to refresh it): above 0 the amount, 0.0 none, -1.0 when the
/// lookup failed. Read with the run's order client.
[[nodiscard]] double get_real_balance(const RunScope& run, const std::string& token_id);

/// Shares of the token the account holds according to the public data API (no order client
/// needed); same values as get_real_balance().
[[nodiscard]] double get_public_balance(const std::string& token_id);

/// Most token ids one /midpoints request asks for. The list travels in the URL, whose length
/// servers bound (8 KiB is common; a longer one is answered 414, which would send every token
/// of the pass to a request of its own): 50 of the exchange's 77-digit ids make about 3.9 KB.
inline constexpr std::size_t MIDPOINTS_PER_REQUEST = 50;

/// Midpoints of the tokens (absent for tokens without a price), MIDPOINTS_PER_REQUEST at a
/// time; a part whose answer is unusable is asked token by token, and a part that failed ends
/// the lookup with the prices read so far. Never fails.
[[nodiscard]] std::map<std::string, double> get_token_prices_batch(
    const std::vector<std::string>& token_ids);

/// A position sold by the auto-sell pass.
struct AutoSale {
    std::string token;
    double price = 0.0;
    double pnl = 0.0;
    /// A live sale the run follows: its state and what it booked so far.
    std::optional<OrderChange> change;
    /// Answered after the run ended: cancelled at once, and only what it sold was booked.
    bool after_stop = false;
    /// A sale booked at once: the shares sold, the proceeds net of the fee, and the fee.
    double shares = 0.0;
    double proceeds = 0.0;
    double fee = 0.0;
};

/// What one auto-sell pass did.
struct AutoSellPass {
    std::vector<AutoSale> sold;  ///< in the order sold
    bool run_stopped = false;    ///< the run ended during the pass: the rest was left alone
};

/// One auto-sell pass of the run: prices every known position, stores the unrealised P&L, and
/// sells own positions at 0.99 or more with a profit.
[[nodiscard]] AutoSellPass check_auto_sell(const RunScope& run, bool live);

}  // namespace echolyte::trading

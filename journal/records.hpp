#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

namespace echolyte::journal {

/// A book: everything recorded for one (wallet, trader) pair. Every record names its book.
using BookId = std::int64_t;

/// Where a trader fill was seen.
enum class FillSource { chain, activity };
/// What the copy engine did with a trader's trade.
enum class Verdict { copied, skipped, failed };
/// The states of an order of ours. confirmed, cancelled and failed are final.
enum class OrderState { posted, pending, resting, matched, confirmed, cancelled, failed };
/// A booked trade of ours (a row of the trades table).
enum class TradeKind { buy, sell, auto_sell, redeem };
/// The stages of one copy, for its latency figures.
enum class Stage { fill_detected, decided, order_signed, order_posted, answered, first_fill };

// Times are wall-clock seconds since the Unix epoch (with fraction); money is USDC.

/// A fill (or other activity item) of the copied trader, as detected.
struct TraderFill {
    BookId book = 0;
    std::string tx_hash;  ///< transaction hash; for an item without one, its id (the seen key)
    std::optional<std::int64_t> log_index;  ///< the chain log's index; none for feed items
    FillSource source = FillSource::chain;
    std::string token;
    std::string side;  ///< BUY or SELL; the activity type for other items (e.g. REDEEM)
    double price = 0.0;
    double size = 0.0;  ///< shares
    double usdc = 0.0;
    std::optional<double> event_time;  ///< block time or the feed's time stamp
    double detected_at = 0.0;
    std::string title;
    std::string outcome;

    bool operator==(const TraderFill&) const = default;
};

/// The copy engine's decision on a trader's trade.
struct CopyDecision {
    BookId book = 0;
    std::string copy_id;  ///< ties the decision to its order, trade row and stage times
    std::string tx_hash;  ///< the trader's transaction
    std::string token;
    std::string side;  ///< BUY or SELL
    Verdict verdict = Verdict::copied;
    std::string reason;  ///< why skipped, or the exchange's words when failed
    double trader_usdc = 0.0;
    double price = 0.0;   ///< our limit price
    double shares = 0.0;  ///< our order size
    double usdc = 0.0;    ///< our bet
    double decided_at = 0.0;
    std::string title;
    std::string outcome;

    bool operator==(const CopyDecision&) const = default;
};

/// An order of ours, as signed and handed to the exchange (state `posted`).
struct OrderPlaced {
    BookId book = 0;
    std::string order_hash;  ///< the order id (its EIP-712 hash)
    std::string copy_id;
    std::string token;
    std::string side;
    double price = 0.0;
    double size = 0.0;
    std::string order_type;  ///< GTC, FOK, ...
    double created_at = 0.0;
    std::string title;
    std::string outcome;

    bool operator==(const OrderPlaced&) const = default;
};

/// A change of an order's state; `detail` holds the exchange's words where there are any.
struct OrderStateChange {
    BookId book = 0;
    std::string order_hash;
    OrderState state = OrderState::posted;
    double at = 0.0;
    std::string detail;

    bool operator==(const OrderStateChange&) const = default;
};

/// A trade that fills (part of) an order of ours; a later status of the same trade replaces
/// the earlier one.
struct OrderFill {
    BookId book = 0;
    std::string order_hash;
    std::string trade_id;
    double shares = 0.0;  ///< our share of the trade
    double price = 0.0;
    std::string status;  ///< the exchange's word: MATCHED, MINED, CONFIRMED, RETRYING, FAILED
    double at = 0.0;

    bool operator==(const OrderFill&) const = default;
};

/// A booked trade of ours, one row of the trades table. Written again with the same row_id,
/// the row is updated in place (it keeps its first time).
struct TradeRecord {
    BookId book = 0;
    std::string row_id;  ///< empty: always a new row
    std::string copy_id;
    TradeKind kind = TradeKind::buy;
    std::string token;
    std::string title;
    std::string outcome;
    double price = 0.0;
    double shares = 0.0;  ///< shares booked (0 after a rolled-back buy)
    double usdc = 0.0;    ///< cost of a buy, proceeds of a sale or settlement
    double pnl = 0.0;     ///< realised result of a sale or settlement; 0 for a buy
    std::string state;    ///< what the row shows of its order (resting, filled, ...); may be empty
    std::string source;   ///< the feed that carried the trader's trade
    double at = 0.0;
    double fee = 0.0;  ///< the taker fee in `usdc` (added to a buy's cost, taken off proceeds)

    bool operator==(const TradeRecord&) const = default;
};

/// A position held by the app after a change: shares and what they cost. Zero shares closes it.
struct PositionRecord {
    BookId book = 0;
    std::string token;
    double shares = 0.0;
    double cost = 0.0;
    std::string title;
    std::string outcome;
    double at = 0.0;

    bool operator==(const PositionRecord&) const = default;
};

/// A completed copy buy entering the hourly spend window.
struct SpendRecord {
    BookId book = 0;
    std::string copy_id;
    double usdc = 0.0;
    double at = 0.0;

    bool operator==(const SpendRecord&) const = default;
};

/// A read of the account's collateral balance.
struct BalanceRead {
    BookId book = 0;
    double usdc = 0.0;
    double at = 0.0;

    bool operator==(const BalanceRead&) const = default;
};

/// The moment one copy reached one stage (the first time counts).
struct CopyStage {
    BookId book = 0;
    std::string copy_id;
    Stage stage = Stage::fill_detected;
    double at = 0.0;

    bool operator==(const CopyStage&) const = default;
};

/// The market's title and outcome name of a token, known now: rows of the token that were
/// written under the placeholder ("Loading...", "?", or no name at all) take them, in every
/// book (the names are the market's, whoever copied it), and so do its later rows that still
/// bring the placeholder.
struct TokenNames {
    BookId book = 0;
    std::string token;
    std::string title;
    std::string outcome;  ///< may be unknown ("?" or empty): only the title is filled in then

    bool operator==(const TokenNames&) const = default;
};

/// Anything the journal records.
using Record =
    std::variant<TraderFill, CopyDecision, OrderPlaced, OrderStateChange, OrderFill, TradeRecord,
                 PositionRecord, SpendRecord, BalanceRead, CopyStage, TokenNames>;

/// True for a title that names no market: empty or the "Loading..." placeholder.
[[nodiscard]] bool unnamed_title(std::string_view title);
/// True for an outcome that names no outcome: empty or the "?" placeholder.
[[nodiscard]] bool unnamed_outcome(std::string_view outcome);

/// The stored word of each enum value, and back.
[[nodiscard]] std::string_view to_text(FillSource v);
[[nodiscard]] std::string_view to_text(Verdict v);
[[nodiscard]] std::string_view to_text(OrderState v);
[[nodiscard]] std::string_view to_text(TradeKind v);
[[nodiscard]] std::optional<FillSource> fill_source_from(std::string_view text);
[[nodiscard]] std::optional<Verdict> verdict_from(std::string_view text);
[[nodiscard]] std::optional<OrderState> order_state_from(std::string_view text);
[[nodiscard]] std::optional<TradeKind> trade_kind_from(std::string_view text);
/// True for confirmed, cancelled and failed.
[[nodiscard]] bool is_final(OrderState state);

/// The name of a record's kind ("trader fill", "order fill", ...), for messages.
[[nodiscard]] std::string_view kind_name(const Record& record);
/// Empty when the record can be stored; else what is wrong with it (a number that is not
/// finite, a missing key).
[[nodiscard]] std::string check_record(const Record& record);

}  // namespace echolyte::journal

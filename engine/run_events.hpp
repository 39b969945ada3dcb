#pragma once

#include <optional>
#include <string>
#include <variant>
#include <vector>

#include <QMetaType>

#include "engine/snapshots.hpp"

namespace echolyte::engine {

// What a run tells the window and the headless printer, as data. The engine decides; the
// texts and rows shown are made from these events by event_text (one wording for both).

/// A line with no structure of its own (connections, warm-up, errors, lines of lower layers).
struct LogNote {
    std::string text;
    bool error = false;
};

/// A trade of the copied trader in one market, as a decision names it.
struct TradeSummary {
    std::string outcome;  ///< empty: not known
    std::string cents;    ///< the trader's price in whole cents
    std::string title;    ///< the market's title (shown cut)
    double total = 0.0;   ///< USDC of the trade's fills together
    std::size_t fills = 1;
};

/// The trader traded: the announcement a copy decision starts with.
struct TraderTraded {
    std::string ts;     ///< the trade's time, HH:MM:SS
    std::string delay;  ///< " +{ms}ms" when the event waited, else empty
    TradeSummary trade;
    /// The trader's label, the line's name ("Tarvik" when empty).
    std::string label;
};

/// A copy decided against, with why.
struct CopySkipped {
    std::string ts;
    std::string reason;  ///< empty with balance_unknown
    bool balance_unknown = false;
    /// The trade, named with the skip when it was not announced (a trade too old).
    std::optional<TradeSummary> trade;
};

/// A copy buy booked.
struct CopyBought {
    std::string ts, delay;
    std::string outcome, cents, title;
    double bet = 0.0;     ///< USDC of the copy
    double shares = 0.0;  ///< shares of the copy
    std::string orig;     ///< the trader's total, as shown ("105.00")
    std::size_t fills = 1;
};

/// A copy sale booked.
struct CopySold {
    std::string ts, delay;
    std::string outcome, cents, title;
    std::string pnl;  ///< "+$1.000"
    std::size_t fills = 1;
};

/// A copy buy or sale the exchange did not take, with its words.
struct CopyFailed {
    std::string ts, delay;
    bool sale = false;
    std::string outcome, cents, title;
    std::string message;
};

/// The state of a trades-table row that follows no order but was booked: a dry run's copy,
/// sale or auto-sale.
inline constexpr const char* ROW_BOOKED = "booked";

/// A row of the trades table: a copy, a sale, a settlement or an auto-sale.
struct TradeRow {
    std::string time, source, action, side, market, price, amount, token_id;
    /// The live order the row follows (its id); empty for a row without an order.
    std::string row_key;
    /// Without an order: ROW_BOOKED for a dry run's booking, else empty (a settlement).
    std::string state;
};

/// A live copy order's state changed: `state` is pending, resting, partly_filled, filled,
/// cancelled or failed; `filled` of `size` shares are held from it.
struct OrderChanged {
    std::string row_key, state;
    double filled = 0.0, size = 0.0;
};

/// The run's statistics, afresh.
struct StatsChanged {
    StatsSnapshot stats;
};

/// The positions, afresh.
struct PositionsChanged {
    std::vector<PositionRow> rows;
};

/// One event of a run.
using RunEvent = std::variant<LogNote, TraderTraded, CopySkipped, CopyBought, CopySold, CopyFailed,
                              TradeRow, OrderChanged, StatsChanged, PositionsChanged>;

}  // namespace echolyte::engine

Q_DECLARE_METATYPE(echolyte::engine::RunEvent)

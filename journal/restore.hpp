#pragma once

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "journal/records.hpp"

namespace SQLite {
class Database;
}

namespace echolyte::journal {

/// An order of ours that has not reached a final state, with what has filled so far.
struct OpenOrder {
    OrderPlaced order;
    OrderState state = OrderState::posted;
    double state_at = 0.0;
    std::string detail;
    /// What the run booked of it (failed trades left out), the part its answer said matched at
    /// once included.
    double filled_shares = 0.0;
    double filled_usdc = 0.0;  ///< what those shares cost or brought, before the fee

    bool operator==(const OpenOrder&) const = default;
};

/// Totals of a book over its whole life.
struct RealisedTotals {
    double pnl = 0.0;             ///< realised P&L of every sale and settlement
    double volume = 0.0;          ///< USDC of every booked copy buy
    long long copies_placed = 0;  ///< buy decisions that were copied
    long long copies_filled = 0;  ///< copy buys that booked shares
    long long sales = 0;          ///< sales, auto-sales and settlements
    long long buy_orders = 0;     ///< buy orders of ours the exchange took

    bool operator==(const RealisedTotals&) const = default;
};

/// What a start-up needs to continue a book where it stopped. Lists run oldest first.
struct Restored {
    std::vector<PositionRecord> positions;  ///< in the order they were opened
    RealisedTotals totals;
    std::vector<std::string> seen_ids;  ///< trader transactions already handled
    /// Copy buys of the last hour; an order that ended counts what its fills cost.
    std::vector<SpendRecord> hourly_spends;
    std::vector<TradeRecord> today_trades;  ///< rows of the trades table since the day began
    std::vector<OpenOrder> open_orders;     ///< orders to reconcile with the exchange
    std::optional<BalanceRead> first_balance;
    std::optional<BalanceRead> last_balance;
    /// Tokens of the book whose rows still wait for their market's names (the most recent
    /// first, at most RestoreOptions::max_unnamed).
    std::vector<std::string> unnamed_tokens;
};

/// What restore() reads.
struct RestoreOptions {
    std::optional<double> now;           ///< wall seconds; the clock's time when empty
    std::optional<double> trades_since;  ///< wall seconds; local midnight of `now` when empty
    std::size_t max_seen = 5000;         ///< newest seen ids to return
    std::size_t max_unnamed = 100;       ///< tokens without names to return
};

/// A restore, or why it failed.
struct RestoreResult {
    std::optional<Restored> restored;
    std::string error;
};

/// Reads a book back from the journal file (what has been committed).
[[nodiscard]] RestoreResult restore(const std::filesystem::path& journal_file, BookId book,
                                    const RestoreOptions& options = {});
/// The same on an open connection; may throw SQLite::Exception.
[[nodiscard]] Restored restore_from(SQLite::Database& db, BookId book,
                                    const RestoreOptions& options);

/// The book of (wallet, trader) in the file, when it has one.
[[nodiscard]] std::optional<BookId> find_book(const std::filesystem::path& journal_file,
                                              std::string_view wallet, std::string_view trader);

/// The wall time of the local midnight that began the day of `wall_seconds`.
[[nodiscard]] double local_day_start(double wall_seconds);

}  // namespace echolyte::journal

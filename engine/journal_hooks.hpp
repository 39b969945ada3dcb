#pragma once

#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/run.hpp"
#include "core/trade_event.hpp"
#include "journal/journal.hpp"
#include "trading/operations.hpp"
#include "trading/order_tracker.hpp"

namespace echolyte::engine {

struct RunContext;

/// Where runs keep their journal: a function that names the directory when a run starts (the
/// settings directory, or the one given with --data-dir). Without one no journal is kept, so a
/// test or a tool never writes into the user's directory by accident.
void set_journal_location(std::function<std::optional<std::filesystem::path>()> where);
/// The journal directory for a run starting now, when one is set.
[[nodiscard]] std::optional<std::filesystem::path> journal_location();

/// The wallet under which a run's book is kept: the wallet itself for live runs, and
/// "dry-run:<wallet>" for dry runs, so that copies that were only booked never mix with what the
/// account really holds.
[[nodiscard]] std::string book_wallet(bool live, const std::string& wallet);

/// The journal of one run: the book of its (wallet, trader) in the shared journal file. Writes
/// go through the journal's queue and never wait for the disk; once the run is over nothing is
/// written. Thread-safe.
class RunJournal {
  public:
    /// The outcome of open().
    struct Opened {
        std::shared_ptr<RunJournal> journal;  ///< null when no journal could be used
        std::string message;                  ///< for the user (a broken file set aside ...)
    };
    /// Opens (or shares) the journal in `dir` and the book of (wallet, trader) for the run.
    [[nodiscard]] static Opened open(core::RunFlag run, const std::filesystem::path& dir,
                                     const std::string& wallet, const std::string& trader);

    RunJournal(core::RunFlag run, std::shared_ptr<journal::Journal> file, journal::BookId book);

    [[nodiscard]] journal::BookId book() const { return m_book; }
    [[nodiscard]] journal::Journal& file() { return *m_file; }
    /// True while the run that owns the journal goes on.
    [[nodiscard]] bool active() const { return core::is_running(m_run); }

    /// Queues records of the book (their book is set here); nothing once the run is over.
    void write(std::vector<journal::Record> records);
    /// Queues records and calls `show` once they are committed (also when the journal gave
    /// them up: what is shown never waits forever). `show` runs on the journal's writer
    /// thread and must not hold a reference to this journal. Once the run is over nothing is
    /// written and `show` runs at once, unless the records are `booked`: what the run's record
    /// booked while the run was active is recorded even when the run ended a moment later, so
    /// that the journal and the statistics agree.
    void write_then(std::vector<journal::Record> records, std::function<void()> show,
                    bool booked = false);

    /// The trades-table row last written for one of the run's orders (its row id is the
    /// order's id).
    [[nodiscard]] std::optional<journal::TradeRecord> row(const std::string& row_id) const;
    /// Remembers an order's row, so that later changes of the order update it in place.
    void remember_row(const journal::TradeRecord& row);
    /// The copy an order belongs to (empty when unknown).
    [[nodiscard]] std::string copy_of(const std::string& order_id) const;
    void remember_order(const std::string& order_id, const std::string& copy_id);
    /// Drops what was remembered of an order that is no longer followed.
    void forget_order(const std::string& order_id);

  private:
    void stamp(std::vector<journal::Record>& records) const;

    core::RunFlag m_run;
    std::shared_ptr<journal::Journal> m_file;
    journal::BookId m_book = 0;
    mutable std::mutex m_mutex;
    std::map<std::string, journal::TradeRecord> m_rows;
    std::map<std::string, std::string> m_order_copies;
};

/// The context for what runs after a commit: without the journal, so that the writer thread
/// never holds the last reference to its own journal.
[[nodiscard]] RunContext without_journal(const RunContext& ctx);

// What the copy engine records. Each does nothing when the run keeps no journal.

/// The trader's fills (and other activity items) as detected, before they are handled.
void journal_trader_fills(const RunContext& ctx, const std::vector<core::TradeEvent>& raw);
/// The copy of the trader's transaction `tx` in `token`: "<tx>:<token>", and ":sell" for sales.
[[nodiscard]] std::string copy_id_of(const core::TradeEvent& ev, bool sale = false);
/// A trade of the trader the engine did not copy, with why.
void journal_skip(const RunContext& ctx, const core::TradeEvent& first, double trader_usdc,
                  const std::string& reason, bool sale = false);
/// A copy that failed, with the exchange's words.
void journal_failure(const RunContext& ctx, const core::TradeEvent& first, double trader_usdc,
                     double bet, const std::string& words, bool sale = false);

/// A booked copy buy, sale, auto-sale or settlement, as the trades table shows it.
struct BookedTrade {
    journal::TradeKind kind = journal::TradeKind::buy;
    std::string copy_id;
    std::string token;
    std::string title;
    std::string outcome;
    double price = 0.0;
    double shares = 0.0;  ///< booked so far
    double usdc = 0.0;    ///< cost or proceeds booked so far
    double fee = 0.0;     ///< the taker fee in usdc
    double pnl = 0.0;     ///< realised so far
    double trader_usdc = 0.0;
    double bet = 0.0;                     ///< the copy's intended size in USDC
    const core::TradeEvent* event{};      ///< the trader's trade, for the decision and stage times
    const trading::OrderChange* order{};  ///< a followed order of ours
    double answered_at = 0.0;             ///< wall time the exchange answered (live)
};
/// What the trades table names a booked trade by.
struct TradeLabels {
    std::string token;
    std::string title;
    std::string outcome;
};

// The booked-trade records, each built from what the exchange said happened (the result), so
// that every kind is filled in one place. The record points into `event` and `result`. The
// journal records the market's whole title and the outcome where the labels hold them cut for
// the screen or not yet known (see journal_booked).

/// A copy buy of the trader's `event`: the shares and cost booked, the bet intended.
[[nodiscard]] BookedTrade booked_buy(const core::TradeEvent& event, const TradeLabels& labels,
                                     const trading::BuyResult& result, double bet,
                                     double trader_usdc, bool live);
/// A sale mirroring the trader's `event` of `held_shares` that cost `held_cost`, at `price`.
[[nodiscard]] BookedTrade booked_sale(const core::TradeEvent& event, const TradeLabels& labels,
                                      const trading::SellResult& result, double held_shares,
                                      double held_cost, double price, double trader_usdc,
                                      bool live);
/// An auto-sale at `price`.
[[nodiscard]] BookedTrade booked_auto_sale(const TradeLabels& labels, const trading::AutoSale& sale,
                                           bool live);
/// The settlement of `shares` that cost `cost`: won (paid 1 a share) or lost.
[[nodiscard]] BookedTrade booked_redeem(const TradeLabels& labels, double shares, double cost,
                                        bool won);

/// Records a booked trade (decision, order, row, position, spend, stage times) and runs
/// `show` once it is committed.
void journal_booked(const RunContext& ctx, const BookedTrade& trade, std::function<void()> show);

/// Records what a change of a followed order booked (its state, a fill, its row, the position)
/// and runs `show` once it is committed.
void journal_order_change(const RunContext& ctx, const trading::OrderChange& change,
                          const std::string& trade_id, std::function<void()> show);

/// Tells the journal the names the token cache now holds for a token, so that its rows written
/// under the placeholder show them (nothing while the cache does not name the market).
void journal_names(const RunContext& ctx, const std::string& token);

/// Records a read of the collateral balance.
void journal_balance(const RunContext& ctx, double usdc);

}  // namespace echolyte::engine

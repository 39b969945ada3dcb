#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "core/recent_map.hpp"
#include "journal/records.hpp"

struct sqlite3;

namespace SQLite {
class Database;
class Statement;
}  // namespace SQLite

namespace echolyte::journal {

/// Stores records through prepared statements of one connection. Not thread-safe: it belongs to
/// the thread that writes (the journal's writer thread). Every call may throw SQLite::Exception.
class RecordWriter {
  public:
    explicit RecordWriter(SQLite::Database& db);
    ~RecordWriter();
    RecordWriter(const RecordWriter&) = delete;
    RecordWriter& operator=(const RecordWriter&) = delete;

    /// Stores one record (check it with check_record() first). Call inside a transaction.
    void write(const Record& record);

    /// The book of (wallet, trader), made when it does not exist yet. Addresses are compared
    /// without regard to case.
    [[nodiscard]] BookId book(std::string_view wallet, std::string_view trader, double now);

    /// Switches the connection between a full sync of every commit (on) and the journal's
    /// usual sync at checkpoints (off); call outside a transaction.
    void set_full_sync(bool on);
    /// True while every commit is synced in full.
    [[nodiscard]] bool full_sync() const { return m_full_sync; }

    void begin();
    void commit();
    /// Rolls back an open transaction; never throws.
    void rollback() noexcept;
    /// Marks a point to roll back to without losing the rest of the transaction.
    void savepoint();
    void release_savepoint();
    void rollback_to_savepoint() noexcept;

    /// Pages written to the write-ahead log since the last checkpoint.
    [[nodiscard]] int wal_pages() const { return m_wal_pages; }
    /// Copies the write-ahead log back into the file without waiting for readers; the log is
    /// then reused from its start. The writer calls it when idle, so that no copy's commit
    /// pays for it (automatic checkpoints are off on this connection).
    void checkpoint();

    [[nodiscard]] SQLite::Database& database() { return m_db; }

    // One overload per record kind (public for the visitor).
    void put(const TraderFill& r);
    void put(const CopyDecision& r);
    void put(const OrderPlaced& r);
    void put(const OrderStateChange& r);
    void put(const OrderFill& r);
    void put(const TradeRecord& r);
    void put(const PositionRecord& r);
    void put(const SpendRecord& r);
    void put(const BalanceRead& r);
    void put(const CopyStage& r);
    void put(const TokenNames& r);

  private:
    /// A row's title and outcome as stored: its own, or for a row that brings the placeholder,
    /// the names a TokenNames record gave its token.
    struct RowNames {
        std::string_view title;
        std::string_view outcome;
    };
    [[nodiscard]] RowNames names_of(const std::string& token, const std::string& title,
                                    const std::string& outcome);

    SQLite::Statement& statement(std::unique_ptr<SQLite::Statement>& slot, const char* sql);

    static int on_wal_commit(void* self, sqlite3* db, const char* name, int pages);

    SQLite::Database& m_db;
    int m_wal_pages = 0;
    bool m_full_sync = false;  // the connection starts with synchronous=NORMAL
    // Names given by TokenNames records (title, outcome), for rows of those tokens still
    // written under the placeholder (an order answered after its names arrived).
    core::RecentMap<std::pair<std::string, std::string>> m_named{core::TOKENS_KEPT};
    struct Statements;
    std::unique_ptr<Statements> m_st;
};

/// The normal form of an address for a book key: trimmed, lower case.
[[nodiscard]] std::string normal_address(std::string_view address);

}  // namespace echolyte::journal

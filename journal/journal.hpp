#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "journal/records.hpp"
#include "journal/restore.hpp"

namespace SQLite {
class Database;
}

namespace echolyte::journal {

class RecordWriter;

/// Told about a write problem (from the writer thread, or from a write after close()).
using ErrorFn = std::function<void(const std::string& message)>;
/// Told whether a batch was committed (true) or given up (false); runs on the writer thread, so
/// it must not block nor call close().
using CommitFn = std::function<void(bool committed)>;

/// How the journal behaves.
struct JournalOptions {
    ErrorFn on_error;
    /// Pause before a batch is tried again after the disk refused it (full, I/O error, locked).
    std::chrono::milliseconds retry_delay{1000};
    /// How long a write waits for a lock held by another connection before it counts as failed.
    std::chrono::milliseconds busy_timeout{5000};
};

/// Counters of the writer thread.
struct WriterStats {
    std::uint64_t committed_records = 0;
    std::uint64_t transactions = 0;
    std::uint64_t dropped_records = 0;  ///< refused (bad values) or given up at shutdown
    std::uint64_t failed_attempts = 0;  ///< transactions that failed and were tried again
    /// Transactions committed with a full sync of the disk (those holding order records).
    std::uint64_t durable_transactions = 0;
};

class Journal;

/// The outcome of Journal::open().
struct OpenResult {
    std::unique_ptr<Journal> journal;  ///< null when no journal could be opened
    std::string message;               ///< what went wrong, for the user; empty when nothing did
    std::filesystem::path set_aside;   ///< where a broken journal was kept; empty when none
};

/// The trading journal: one SQLite file, written by one writer thread from a queue, so that
/// callers never wait for the disk. Writes of one call are committed together.
class Journal {
  public:
    /// Opens (or starts) `dir`/journal.sqlite3. A damaged, unopenable or newer-schema file is
    /// renamed to journal.sqlite3.broken-<time> and a fresh journal is started; the message
    /// says so.
    [[nodiscard]] static OpenResult open(const std::filesystem::path& dir,
                                         JournalOptions options = {});

    /// Drains the queue and stops the writer.
    ~Journal();
    Journal(const Journal&) = delete;
    Journal& operator=(const Journal&) = delete;

    /// The book of (wallet, trader), made when it is new; nullopt when the journal could not
    /// say within the time-out. Waits for the writer.
    [[nodiscard]] std::optional<BookId> book(
        std::string_view wallet, std::string_view trader,
        std::chrono::milliseconds timeout = std::chrono::seconds(10));

    /// Queues records; they are committed together, soon. Never waits for the disk.
    void write(Record record);
    void write(std::vector<Record> records);
    /// Queues records and calls on_commit once they are committed (or given up).
    void write(std::vector<Record> records, CommitFn on_commit);
    /// Queues records and waits until they are committed: true when they are, false on the
    /// time-out (they stay queued) or when they were given up.
    [[nodiscard]] bool write_and_wait(std::vector<Record> records,
                                      std::chrono::milliseconds timeout = std::chrono::seconds(5));
    /// Waits until everything queued before the call is committed (false on the time-out).
    [[nodiscard]] bool flush(std::chrono::milliseconds timeout = std::chrono::seconds(5));

    /// Commits what is queued, then stops the writer. Later writes are refused (and reported).
    void close();

    /// Reads a book back (what is committed; flush() first to include queued records).
    [[nodiscard]] RestoreResult restore(BookId book, const RestoreOptions& options = {}) const;

    /// The journal file.
    [[nodiscard]] const std::filesystem::path& file() const { return m_file; }
    [[nodiscard]] WriterStats stats() const;

  private:
    struct Job {
        std::vector<Record> records;
        std::function<void(RecordWriter&)> task;  ///< runs inside the transaction
        CommitFn on_commit;
    };

    Journal(std::filesystem::path file, std::unique_ptr<SQLite::Database> db,
            JournalOptions options);

    void enqueue(Job job);
    void run();
    [[nodiscard]] bool commit(RecordWriter& writer, std::vector<Job>& jobs, std::string& error);
    [[nodiscard]] bool commit_one_by_one(RecordWriter& writer, std::vector<Job>& jobs,
                                         std::string& error);
    void finish(std::vector<Job>& jobs, bool committed);
    void drop_invalid(Job& job);
    void report(const std::string& message) const;
    void wait_before_retry(bool stopping);
    void checkpoint_if_due(RecordWriter& writer);

    const std::filesystem::path m_file;
    std::unique_ptr<SQLite::Database> m_db;  // used by the writer thread only
    const JournalOptions m_options;

    std::mutex m_mutex;
    std::condition_variable m_cv;
    std::deque<Job> m_jobs;
    bool m_stopping = false;
    bool m_closed = false;

    std::mutex m_close_mutex;
    std::thread m_thread;

    std::atomic<std::uint64_t> m_committed{0};
    std::atomic<std::uint64_t> m_transactions{0};
    std::atomic<std::uint64_t> m_dropped{0};
    std::atomic<std::uint64_t> m_durable{0};
    std::atomic<std::uint64_t> m_failed{0};
};

}  // namespace echolyte::journal

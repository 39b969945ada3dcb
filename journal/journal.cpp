/*
 * Callers fill a queue of jobs and a single writer thread empties it into SQLite. A job carries
 * records, an optional task run in the same transaction and an optional callback told the outcome.
 * run() takes the whole queue as one batch, checks the records, commits and then calls the
 * callbacks; a failed batch stays pending and is tried again together with newer jobs. m_mutex
 * guards the queue and the stop flags, while the database belongs to the writer thread until
 * close() has joined it. Blocking calls such as flush() use the same queue and wait on a future.
 */
#include "journal/journal.hpp"

#include <algorithm>
#include <future>

#include <pthread.h>
#include <sqlite3.h>

#include <SQLiteCpp/SQLiteCpp.h>

#include "core/clock.hpp"
#include "journal/journal_file.hpp"
#include "journal/record_writer.hpp"

namespace echolyte::journal {

namespace {

/// Attempts at shutdown before queued records are given up.
constexpr int STOP_ATTEMPTS = 3;
// Upper limit for the pause between attempts while stopping, so a long retry_delay does not hold
// up close().
constexpr auto STOP_RETRY_DELAY = std::chrono::milliseconds(100);
/// Write-ahead log pages after which the idle writer checkpoints (SQLite's own default), and
/// after which it does so even while records keep coming (about 80 MB).
constexpr int CHECKPOINT_IDLE_PAGES = 1000;
constexpr int CHECKPOINT_BUSY_PAGES = 20000;

/// A refusal that trying again cannot mend: the record itself is at fault.
bool is_permanent(int code) {
    // Extended SQLite codes keep the primary code in the low byte: 2067, a unique constraint,
    // masks to 19, SQLITE_CONSTRAINT.
    switch (code & 0xff) {
        case SQLITE_CONSTRAINT:
        case SQLITE_MISMATCH:
        case SQLITE_RANGE:
        case SQLITE_TOOBIG:
            return true;
        default:
            return false;
    }
}

// A template because Job is private to Journal and cannot be named here, though it can be deduced.
template <class Job>
std::size_t count_records(const std::vector<Job>& jobs) {
    std::size_t n = 0;
    for (const auto& job : jobs) n += job.records.size();
    return n;
}

}  // namespace

// The result can hold both a journal and a message: that is the case where the old file was set
// aside and a new one started.
OpenResult Journal::open(const std::filesystem::path& dir, JournalOptions options) {
    OpenResult out;
    if (std::string err = ensure_directory(dir); !err.empty()) {
        out.message = "The journal cannot be kept in " + dir.string() + ": " + err +
                      ". Trading is not recorded this session.";
        return out;
    }
    const std::filesystem::path file = dir / JOURNAL_FILE_NAME;
    OpenedFile opened = open_journal_file(file);
    // A busy file may be perfectly good and in use elsewhere, so it is left in place and not
    // renamed like a broken one.
    if (opened.problem == FileProblem::busy) {
        out.message = "The journal " + file.string() + " " + std::string(describe(opened.problem)) +
                      " (" + opened.error + "). Trading is not recorded this session.";
        return out;
    }
    if (opened.problem != FileProblem::none) {
        const std::string what = "The journal " + file.string() + " " +
                                 std::string(describe(opened.problem)) + " (" + opened.error + ")";
        SetAside aside = set_aside(file, core::wall_now());
        if (!aside.ok) {
            out.message = what + " and could not be set aside (" + aside.error +
                          "). Trading is not recorded this session.";
            return out;
        }
        out.set_aside = aside.moved_to;
        opened = open_journal_file(file);
        if (!opened.db) {
            out.message = what + "; it was kept as " + aside.moved_to.string() +
                          ", but a new journal could not be started (" + opened.error +
                          "). Trading is not recorded this session.";
            return out;
        }
        out.message = what + "; it was kept as " + aside.moved_to.string() +
                      " and a new journal was started.";
    }
    // The constructor is private, so std::make_unique could not call it.
    out.journal.reset(new Journal(file, std::move(opened.db), std::move(options)));
    return out;
}

Journal::Journal(std::filesystem::path file, std::unique_ptr<SQLite::Database> db,
                 JournalOptions options)
    : m_file(std::move(file)), m_db(std::move(db)), m_options(std::move(options)) {
    // Must come before the thread starts, because from then on the connection is the writer's
    // alone.
    m_db->setBusyTimeout(static_cast<int>(m_options.busy_timeout.count()));
    m_thread = std::thread([this] { run(); });
    (void)pthread_setname_np(m_thread.native_handle(), "journal");
}

Journal::~Journal() {
    close();
}

// m_close_mutex is held through the join, so a second caller returns only after the first has
// finished closing. The writer thread must not get here, as it would wait for itself.
void Journal::close() {
    std::lock_guard close_lock(m_close_mutex);
    {
        // Both flags change under the queue's lock: a job is either queued before this point and
        // still handled, or refused by enqueue().
        std::lock_guard lock(m_mutex);
        if (m_closed) return;
        m_closed = true;
        m_stopping = true;
    }
    m_cv.notify_all();
    if (m_thread.joinable()) m_thread.join();
    // Only after the join, since the writer's RecordWriter uses this connection until run()
    // returns.
    m_db.reset();  // the last connection folds the WAL back into the file
}

// Exceptions from the handler stop here; one thrown out of commit_one_by_one() would roll back the
// whole batch.
void Journal::report(const std::string& message) const {
    if (!m_options.on_error) return;
    try {
        m_options.on_error(message);
    } catch (...) {
    }
}

// The job is moved only when it is accepted, so the refusal below can still count its records.
// Refusal runs after the lock is released, and calls on_commit on the caller's own thread, not the
// writer's.
void Journal::enqueue(Job job) {
    {
        std::lock_guard lock(m_mutex);
        if (!m_closed) {
            m_jobs.push_back(std::move(job));
            m_cv.notify_one();
            return;
        }
    }
    m_dropped += job.records.size();
    if (!job.records.empty())
        report("journal closed: " + std::to_string(job.records.size()) +
               " records were not written");
    if (job.on_commit) job.on_commit(false);
}

void Journal::write(Record record) {
    Job job;
    job.records.push_back(std::move(record));
    enqueue(std::move(job));
}

void Journal::write(std::vector<Record> records) {
    enqueue(Job{std::move(records), {}, {}});
}

void Journal::write(std::vector<Record> records, CommitFn on_commit) {
    enqueue(Job{std::move(records), {}, std::move(on_commit)});
}

bool Journal::write_and_wait(std::vector<Record> records, std::chrono::milliseconds timeout) {
    // Shared because std::function needs a copyable callable, and because the writer may still set
    // the value after this call has timed out and returned.
    auto done = std::make_shared<std::promise<bool>>();
    auto result = done->get_future();
    enqueue(Job{std::move(records), {}, [done](bool ok) { done->set_value(ok); }});
    if (result.wait_for(timeout) != std::future_status::ready) return false;
    return result.get();
}

// An empty job keeps its place in the queue, so it cannot be committed before the jobs ahead of
// it.
bool Journal::flush(std::chrono::milliseconds timeout) {
    return write_and_wait({}, timeout);
}

std::optional<BookId> Journal::book(std::string_view wallet, std::string_view trader,
                                    std::chrono::milliseconds timeout) {
    // Starts at 0, meaning no id yet. The task and the callback both touch it on the writer
    // thread, in that order.
    auto staged = std::make_shared<BookId>(0);
    auto done = std::make_shared<std::promise<std::optional<BookId>>>();
    auto result = done->get_future();
    Job job;
    // The names are copied into strings, as the caller's views may be gone by the time the task
    // runs.
    job.task = [staged, w = std::string(wallet), t = std::string(trader)](RecordWriter& writer) {
        *staged = writer.book(w, t, core::wall_now());
    };
    // The id is handed out only once the book is committed.
    job.on_commit = [staged, done](bool ok) {
        // The id is tested as well as ok, because a batch can be committed although this task was
        // refused; an id still at 0 gives nullopt.
        done->set_value(ok && *staged > 0 ? std::optional<BookId>(*staged) : std::nullopt);
    };
    enqueue(std::move(job));
    if (result.wait_for(timeout) != std::future_status::ready) return std::nullopt;
    return result.get();
}

// Reads through the file's path and leaves m_db to the writer thread.
RestoreResult Journal::restore(BookId book, const RestoreOptions& options) const {
    return journal::restore(m_file, book, options);
}

WriterStats Journal::stats() const {
    // The order follows the fields of WriterStats, with failed before durable. Each counter is
    // loaded on its own, so the set is not one snapshot.
    return {m_committed.load(), m_transactions.load(), m_dropped.load(), m_failed.load(),
            m_durable.load()};
}

// A job stays in the batch even when all its records are refused, so its callback still fires;
// true therefore does not promise that each record was stored.
void Journal::drop_invalid(Job& job) {
    auto bad = [this](const Record& r) {
        std::string problem = check_record(r);
        if (problem.empty()) return false;
        report("journal: a " + std::string(kind_name(r)) + " record was refused: " + problem);
        ++m_dropped;
        return true;
    };
    job.records.erase(std::remove_if(job.records.begin(), job.records.end(), bad),
                      job.records.end());
}

namespace {

/// True when a batch holds a record of one of our orders: an order the exchange holds must
/// survive a power cut, so its commit waits until the disk has it.
template <class Job>
bool holds_order_records(const std::vector<Job>& jobs) {
    // One order record is enough to make the whole batch wait for the disk, as it shares a single
    // transaction.
    for (const auto& job : jobs)
        for (const Record& r : job.records)
            if (std::holds_alternative<OrderPlaced>(r) ||
                std::holds_alternative<OrderStateChange>(r) || std::holds_alternative<OrderFill>(r))
                return true;
    return false;
}

}  // namespace

// Returns false for a failure worth trying again. A permanent refusal by SQLite rolls back and
// goes on to the slower path that finds the records at fault.
bool Journal::commit(RecordWriter& writer, std::vector<Job>& jobs, std::string& error) {
    try {
        writer.set_full_sync(holds_order_records(jobs));
        writer.begin();
        for (const Job& job : jobs) {
            // Records are written by const reference, so they are still there for another attempt
            // after a rollback.
            for (const Record& r : job.records) writer.write(r);
            if (job.task) job.task(writer);
        }
        writer.commit();
        return true;
    } catch (const SQLite::Exception& e) {
        writer.rollback();
        error = e.what();
        if (!is_permanent(e.getErrorCode())) return false;
    } catch (const std::exception& e) {
        writer.rollback();
        error = e.what();
        return false;
    }
    // Some record is refused by the database: store each on its own, drop the ones refused.
    return commit_one_by_one(writer, jobs, error);
}

bool Journal::commit_one_by_one(RecordWriter& writer, std::vector<Job>& jobs, std::string& error) {
    try {
        writer.begin();
        for (Job& job : jobs) {
            std::vector<Record> kept;
            kept.reserve(job.records.size());
            for (Record& r : job.records) {
                // The savepoint limits a refusal to one record: if the second of three breaks a
                // constraint, only that one is undone and the first and third go into the same
                // commit.
                writer.savepoint();
                try {
                    writer.write(r);
                    writer.release_savepoint();
                    kept.push_back(std::move(r));
                } catch (const SQLite::Exception& e) {
                    writer.rollback_to_savepoint();
                    // Errors that may pass, such as a full disk, are not the record's fault; they
                    // leave the loop and roll back the whole transaction.
                    if (!is_permanent(e.getErrorCode())) throw;
                    report("journal: a " + std::string(kind_name(r)) +
                           " record was refused: " + e.what());
                    ++m_dropped;
                }
            }
            // Keeps the stored records only, so that run() does not count refused ones as
            // committed.
            job.records = std::move(kept);
            if (job.task) {
                writer.savepoint();
                try {
                    job.task(writer);
                    writer.release_savepoint();
                } catch (const SQLite::Exception& e) {
                    writer.rollback_to_savepoint();
                    if (!is_permanent(e.getErrorCode())) throw;
                    report(std::string("journal: a book could not be made: ") + e.what());
                }
            }
        }
        writer.commit();
        return true;
    } catch (const std::exception& e) {
        writer.rollback();
        error = e.what();
        return false;
    }
}

// Clearing the list means a callback is called once per job, and one that throws does not keep the
// others from being told.
void Journal::finish(std::vector<Job>& jobs, bool committed) {
    for (Job& job : jobs) {
        if (!job.on_commit) continue;
        try {
            job.on_commit(committed);
        } catch (...) {
        }
    }
    jobs.clear();
}

void Journal::wait_before_retry(bool stopping) {
    std::unique_lock lock(m_mutex);
    // With the default retry_delay of 1000 ms, the pause while stopping is 100 ms.
    const auto delay =
        stopping ? std::min(m_options.retry_delay, STOP_RETRY_DELAY) : m_options.retry_delay;
    // A stop asked for during the pause ends it early.
    m_cv.wait_for(lock, delay, [&] { return m_stopping && !stopping; });
}

// With 1500 pages in the log a checkpoint runs only if the queue is empty; from 20000 pages it
// runs regardless; below 1000 not at all.
void Journal::checkpoint_if_due(RecordWriter& writer) {
    bool idle = false;
    {
        std::lock_guard lock(m_mutex);
        idle = m_jobs.empty();
    }
    const int pages = writer.wal_pages();
    if (pages < CHECKPOINT_IDLE_PAGES || (!idle && pages < CHECKPOINT_BUSY_PAGES)) return;
    try {
        writer.checkpoint();
    } catch (...) {
        // The log keeps growing until a later checkpoint succeeds; nothing is lost.
    }
}

void Journal::run() {
    std::unique_ptr<RecordWriter> writer;
    std::vector<Job> pending;  // taken from the queue, not yet committed
    int failures = 0;
    for (;;) {
        try {
            if (!writer) writer = std::make_unique<RecordWriter>(*m_db);
            std::vector<Job> fresh;
            bool stopping = false;
            {
                std::unique_lock lock(m_mutex);
                // Waits only with nothing pending. After a failure it goes straight on and adds
                // whatever was queued meanwhile to the batch.
                if (pending.empty())
                    m_cv.wait(lock, [this] { return !m_jobs.empty() || m_stopping; });
                fresh.reserve(m_jobs.size());
                while (!m_jobs.empty()) {
                    fresh.push_back(std::move(m_jobs.front()));
                    m_jobs.pop_front();
                }
                // Read under the same lock that emptied the queue. As enqueue() refuses jobs once
                // the flag is set, true means no more can follow and an empty batch ends the
                // thread.
                stopping = m_stopping;
            }
            for (Job& job : fresh) {
                // Jobs are checked on arrival and not on retries, so a refused record is reported
                // and counted once.
                drop_invalid(job);
                pending.push_back(std::move(job));
            }
            if (pending.empty()) {
                if (stopping) return;
                continue;
            }
            std::string error;
            if (commit(*writer, pending, error)) {
                ++m_transactions;
                if (writer->full_sync()) ++m_durable;
                m_committed += count_records(pending);
                if (failures > 0) report("journal: writing works again");
                failures = 0;
                finish(pending, true);
                checkpoint_if_due(*writer);
                continue;
            }
            ++failures;
            ++m_failed;
            // Only the first failure in a row is reported, and the recovery once; a long outage
            // does not flood the handler.
            if (failures == 1)
                report("journal: writing " + std::to_string(count_records(pending)) +
                       " records failed (" + error + "); trying again");
            // Failures from before the stop count too: after seven of them, one more failed
            // attempt gives the batch up at once.
            if (stopping && failures >= STOP_ATTEMPTS) {
                const std::size_t lost = count_records(pending);
                m_dropped += lost;
                report("journal: " + std::to_string(lost) +
                       " records could not be written before closing (" + error + ")");
                finish(pending, false);
                continue;
            }
            wait_before_retry(stopping);
        } catch (...) {
            // The writer carries on; the pending batch is tried again, at shutdown a few times.
            ++failures;
            bool stopping = false;
            {
                std::lock_guard lock(m_mutex);
                stopping = m_stopping;
            }
            if (stopping && failures >= STOP_ATTEMPTS) {
                m_dropped += count_records(pending);
                finish(pending, false);
            }
            // Passing true keeps the pause at 100 ms or less, whether or not a stop was asked for.
            wait_before_retry(true);
        }
    }
}

}  // namespace echolyte::journal

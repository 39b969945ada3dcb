// The writer thread: commit notices, draining at close, a locked or failing disk, many
// producers at once, and rows that survive a SIGKILL once their commit was seen.
#include <atomic>
#include <cstdint>
#include <future>
#include <set>
#include <thread>

#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include "support.hpp"

namespace echolyte::journal::test {
namespace {

using namespace std::chrono_literals;

constexpr double T0 = 1767225600.0;

/// The rows of one copy, as the engine writes them together.
std::vector<Record> copy_rows(BookId book, const std::string& id, double at) {
    // Four rows here and six stages below make ten records a copy, the number the committed and
    // dropped counts rest on. The fill's hash is "0x" plus the id, which the SIGKILL test looks
    // for among the restored seen ids.
    std::vector<Record> rows{
        TraderFill{book, "0x" + id, 1, FillSource::chain, "tok", "BUY", 0.5, 10, 5, at - 1, at,
                   "Market", "Yes"},
        CopyDecision{book, id, "0x" + id, "tok", "BUY", Verdict::copied, "", 5, 0.5, 2, 1, at,
                     "Market", "Yes"},
        TradeRecord{book, id, id, TradeKind::buy, "tok", "Market", "Yes", 0.5, 2, 1, 0, "", "BC",
                    at},
        SpendRecord{book, id, 1.0, at},
    };
    for (int s = 0; s < 6; ++s) rows.push_back(CopyStage{book, id, static_cast<Stage>(s), at});
    return rows;
}

TEST(JournalWriter, CommitNoticesAndDrainAtClose) {
    TempDir dir;
    Messages messages;
    auto j = open_clean(dir.path(), messages.options());
    const BookId book = j->book("0xW", "0xT").value();

    std::promise<bool> noticed;
    // The promise turns the notice into something the test can block on, so no sleep is needed
    // before the result is checked.
    j->write(copy_rows(book, "a", T0), [&](bool ok) { noticed.set_value(ok); });
    EXPECT_TRUE(noticed.get_future().get());
    EXPECT_TRUE(j->write_and_wait(copy_rows(book, "b", T0)));
    EXPECT_TRUE(j->flush());
    EXPECT_EQ(count_rows(j->file(), "trades"), 2);

    // Queued without waiting: close() commits everything first.
    for (int i = 0; i < 500; ++i) j->write(copy_rows(book, "q" + std::to_string(i), T0));
    j->close();
    EXPECT_EQ(count_rows(dir.file(), "trades"), 502);
    // Two copies before the burst and 500 in it make 502, each of ten records: 5020 in all.
    EXPECT_EQ(j->stats().committed_records, 502u * 10u);
    EXPECT_EQ(j->stats().dropped_records, 0u);

    // After close, writes are refused and said to be.
    bool refused = true;
    // `refused` is read right after the call without any waiting, so the notice for a closed
    // journal has to come before write() returns.
    j->write(copy_rows(book, "late", T0), [&](bool ok) { refused = !ok; });
    EXPECT_TRUE(refused);
    EXPECT_FALSE(j->flush(100ms));
    EXPECT_TRUE(messages.any_contains("journal closed"));
    EXPECT_FALSE(j->book("0xW", "0xT", 100ms));
}

TEST(JournalWriter, LockedFileIsRetriedAndGivenUpOnlyAtClose) {
    TempDir dir;
    Messages messages;
    JournalOptions options = messages.options();
    // Short waits let several attempts fail within the time this test holds the lock.
    options.retry_delay = 20ms;
    options.busy_timeout = 20ms;
    auto j = open_clean(dir.path(), options);
    const BookId book = j->book("0xW", "0xT").value();

    SQLite::Database other(dir.file(), SQLite::OPEN_READWRITE);
    other.exec("BEGIN IMMEDIATE");  // another writer holds the file
    j->write(copy_rows(book, "a", T0));
    EXPECT_TRUE(messages.wait_for("trying again"));
    // Running out of time ends only the wait: the batch stays queued, and the flush after the
    // rollback finds it committed.
    EXPECT_FALSE(j->flush(100ms));
    EXPECT_GE(j->stats().failed_attempts, 1u);
    other.exec("ROLLBACK");
    EXPECT_TRUE(j->flush());
    EXPECT_EQ(count_rows(dir.file(), "trades"), 1);
    EXPECT_TRUE(messages.any_contains("works again"));

    // Still locked at close: a few more tries, then the batch is given up, and said to be.
    other.exec("BEGIN IMMEDIATE");
    // The lock is held until after close() has returned, so no retry can succeed and the notice
    // must say false.
    std::promise<bool> outcome;
    j->write(copy_rows(book, "b", T0), [&](bool ok) { outcome.set_value(ok); });
    j->close();
    EXPECT_FALSE(outcome.get_future().get());
    EXPECT_TRUE(messages.any_contains("could not be written before closing"));
    // Only copy "b" is lost, with its ten records; "a" was committed once the first lock was gone.
    EXPECT_EQ(j->stats().dropped_records, 10u);
    other.exec("ROLLBACK");
}

TEST(JournalConcurrency, ManyProducersOneWriter) {
    constexpr int PRODUCERS = 8;
    constexpr int COPIES = 250;
    TempDir dir;
    auto j = open_clean(dir.path());
    const BookId book = j->book("0xW", "0xT").value();
    // Producers count their failures here, and the main thread checks the sum after all of them
    // have been joined.
    std::atomic<int> waits_failed{0};
    std::atomic<BookId> other_book{0};
    std::vector<std::thread> threads;
    for (int p = 0; p < PRODUCERS; ++p) {
        threads.emplace_back([&, p] {
            for (int i = 0; i < COPIES; ++i) {
                // Adding 1000 keeps every number at four digits, so comparing ids as text follows
                // the order of writing: "p0-1009" sorts before "p0-1010", while a bare "9" would
                // sort after "10".
                const std::string id = "p" + std::to_string(p) + "-" + std::to_string(1000 + i);
                auto rows = copy_rows(book, id, T0 + i);
                // The eleventh record of each copy. All of a producer's positions share one token,
                // so each write replaces the one before and the last leaves 250 shares.
                rows.push_back(PositionRecord{book, "pos" + std::to_string(p), i + 1.0, i + 1.0, "",
                                              "", T0 + i});
                if (i % 50 == 0) {
                    // Every fiftieth copy waits for its commit and the rest are only queued, so
                    // both ways of writing run side by side.
                    if (!j->write_and_wait(std::move(rows))) ++waits_failed;
                } else {
                    j->write(std::move(rows));
                }
                if (p == 0 && i % 25 == 0 && !j->flush()) ++waits_failed;
                // Asks for a second book halfway through, at i = 125, while the other producers
                // are still free to write.
                if (p == 1 && i == COPIES / 2) other_book = j->book("0xW2", "0xT2").value_or(-1);
            }
        });
    }
    for (auto& t : threads) t.join();
    j->close();
    EXPECT_EQ(waits_failed.load(), 0);
    EXPECT_GT(other_book.load(), book);
    // 8 producers × 250 copies × 11 records = 22000.
    EXPECT_EQ(j->stats().committed_records, static_cast<std::uint64_t>(PRODUCERS * COPIES * 11));

    auto db = reader(dir.file());
    EXPECT_EQ(db.execAndGet("SELECT COUNT(*) FROM trader_fills").getInt(), PRODUCERS * COPIES);
    EXPECT_EQ(
        db.execAndGet("SELECT COUNT(*) FROM copy_stages WHERE first_fill_at IS NOT NULL").getInt(),
        PRODUCERS * COPIES);
    // Each producer's rows are committed in the order it wrote them; its last position stands.
    SQLite::Statement rows(db, "SELECT row_id FROM trades ORDER BY id");
    // The strings start empty, and an empty string sorts before every id, so each producer's first
    // row passes the check.
    std::vector<std::string> last(PRODUCERS);
    while (rows.executeStep()) {
        const std::string id = rows.getColumn(0).getString();
        // Takes the single digit after the "p", which holds for at most ten producers.
        const int p = id[1] - '0';
        EXPECT_LT(last[p], id);
        last[p] = id;
    }
    SQLite::Statement positions(db, "SELECT shares FROM positions");
    while (positions.executeStep()) EXPECT_EQ(positions.getColumn(0).getDouble(), COPIES * 1.0);
}

/// Reads the commit numbers a child reports, until `enough` have come (or the time is up).
bool read_reports(int fd, std::vector<std::int32_t>& seen, std::size_t enough,
                  std::chrono::seconds limit) {
    const auto until = std::chrono::steady_clock::now() + limit;
    while (seen.size() < enough && std::chrono::steady_clock::now() < until) {
        pollfd p{fd, POLLIN, 0};
        // Waiting at most 100 ms at a time lets the loop look at its deadline even when the child
        // says nothing.
        if (::poll(&p, 1, 100) <= 0) continue;
        std::int32_t v = 0;
        const ssize_t n = ::read(fd, &v, sizeof v);
        // The end of the pipe shows only because the parent closed its own copy of the write end
        // before calling this.
        if (n == 0) return false;  // the child ended
        if (n == sizeof v) seen.push_back(v);
    }
    return seen.size() >= enough;
}

TEST(JournalWriter, RowsSeenCommittedSurviveSigkill) {
    TempDir dir;
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    // The fork comes before this test opens a journal, since a forked child gets only the calling
    // thread and would lack a writer thread started earlier.
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        // The child writes a burst without end and reports each commit it is told of.
        ::close(fds[0]);
        // The child leaves through _exit on failure, which skips destructors: its copy of `dir`
        // would otherwise remove the directory the parent still needs.
        OpenResult r = Journal::open(dir.path());
        if (!r.journal) ::_exit(3);
        const auto book = r.journal->book("0xW", "0xT");
        if (!book) ::_exit(4);
        for (std::int32_t i = 0;; ++i) {
            const int fd = fds[1];
            // The number is sent from the commit notice, not after write(), so whatever reaches
            // the pipe was reported as committed first.
            r.journal->write(copy_rows(*book, "k" + std::to_string(i), T0 + i), [fd, i](bool ok) {
                if (ok) (void)!::write(fd, &i, sizeof i);
            });
            // A pause after every 64 copies keeps the endless loop from running too far ahead of
            // the writer.
            if (i % 64 == 63) std::this_thread::sleep_for(1ms);
        }
    }
    ::close(fds[1]);
    std::vector<std::int32_t> committed;
    // The result is kept and asserted only after the kill and the waitpid, because an ASSERT
    // returns at once and would leave the child running.
    const bool enough = read_reports(fds[0], committed, 300, std::chrono::seconds(60));
    ::kill(pid, SIGKILL);
    int status = 0;
    ::waitpid(pid, &status, 0);
    ASSERT_TRUE(enough) << "the child reported " << committed.size() << " commits";
    ASSERT_TRUE(WIFSIGNALED(status));
    // Reports already in the pipe when the child died count too.
    std::int32_t v = 0;
    while (::read(fds[0], &v, sizeof v) == sizeof v) committed.push_back(v);
    ::close(fds[0]);

    auto j = open_clean(dir.path());
    const BookId book = j->book("0xW", "0xT").value();
    RestoreOptions options;
    // Raises the cap on restored ids far above what the child can write, so that no early id is
    // cut off and taken for a lost row.
    options.max_seen = 1u << 30;
    const Restored r = j->restore(book, options).restored.value();
    std::set<std::string> seen(r.seen_ids.begin(), r.seen_ids.end());
    for (std::int32_t i : committed) ASSERT_TRUE(seen.count("0xk" + std::to_string(i))) << i;
    // At least, not exactly: the child may have been killed after a commit but before its report.
    EXPECT_GE(r.totals.copies_filled, static_cast<long long>(committed.size()));
    auto db = reader(dir.file());
    EXPECT_EQ(db.execAndGet("PRAGMA integrity_check").getString(), "ok");
}

}  // namespace
}  // namespace echolyte::journal::test

// Order records are committed with a full sync of the disk; the trader's fills and the rest
// keep the cheaper sync at checkpoints.
#include <SQLiteCpp/SQLiteCpp.h>

#include "journal/record_writer.hpp"
#include "support.hpp"

namespace echolyte::journal::test {
namespace {

constexpr double T0 = 1767225600.0;

TEST(JournalDurability, OnlyBatchesWithOrderRecordsAreSyncedInFull) {
    TempDir dir;
    Messages messages;
    auto j = open_clean(dir.path(), messages.options());
    const BookId book = j->book("0xW", "0xT").value();
    // The counter is cumulative, so the checks compare it with a value taken just before the
    // write.
    const auto durable = [&] { return j->stats().durable_transactions; };
    const std::uint64_t before = durable();

    // write_and_wait returns once the batch is handled, so the counter can be read straight after
    // it.
    ASSERT_TRUE(j->write_and_wait({TraderFill{book, "0xf", 1, FillSource::chain, "tok", "BUY", 0.5,
                                              10, 5, T0, T0, "Market", "Yes"},
                                   BalanceRead{book, 100.0, T0}}));
    EXPECT_EQ(durable(), before);

    // Each kind of order record gets a batch to itself, so each must bring about the full sync
    // alone. The three also follow one order through placing, resting and a fill.
    const std::vector<std::vector<Record>> order_batches = {
        {OrderPlaced{book, "0xo", "c", "tok", "BUY", 0.5, 10, "GTC", T0, "Market", "Yes"}},
        {OrderStateChange{book, "0xo", OrderState::resting, T0 + 1, ""}},
        {OrderFill{book, "0xo", "trade-1", 4.0, 0.5, "MATCHED", T0 + 2}},
    };
    for (const auto& batch : order_batches) {
        const std::uint64_t was = durable();
        ASSERT_TRUE(j->write_and_wait(batch));
        // One batch is one transaction, so the counter moves by exactly one.
        EXPECT_EQ(durable(), was + 1);
    }
    // Back to the usual sync for the next batch without orders.
    const std::uint64_t was = durable();
    ASSERT_TRUE(j->write_and_wait({BalanceRead{book, 99.0, T0 + 3}}));
    EXPECT_EQ(durable(), was);
}

TEST(JournalDurability, TheWriterSwitchesTheConnectionsSync) {
    TempDir dir;
    SQLite::Database db((dir.path() / "sync.sqlite3").string(),
                        SQLite::OPEN_READWRITE | SQLite::OPEN_CREATE);
    // In WAL mode NORMAL leaves the log unsynced at commit and syncs at checkpoints, while FULL
    // also syncs the log after each commit.
    db.exec("PRAGMA journal_mode=WAL");
    db.exec("PRAGMA synchronous=NORMAL");
    RecordWriter writer(db);
    // The synchronous setting belongs to a connection, so it has to be read through the same db
    // object the writer was given.
    const auto level = [&] { return db.execAndGet("PRAGMA synchronous").getInt(); };
    writer.set_full_sync(true);
    EXPECT_EQ(level(), 2);  // FULL
    EXPECT_TRUE(writer.full_sync());
    writer.set_full_sync(false);
    EXPECT_EQ(level(), 1);  // NORMAL
}

}  // namespace
}  // namespace echolyte::journal::test

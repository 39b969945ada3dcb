// The journal file: owner-only, WAL, schema steps from each earlier version, and broken files
// kept aside (never deleted) with a fresh journal started.
#include <functional>

#include <sys/stat.h>

#include "journal/journal_file.hpp"
#include "journal/schema.hpp"
#include "support.hpp"

namespace echolyte::journal::test {
namespace {

constexpr double T0 = 1767225600.0;

// Masks off the file type and keeps the nine permission bits. If stat fails, the failure is
// recorded and 0 comes back, since st starts zeroed.
unsigned mode_of(const fs::path& p) {
    struct stat st {};
    EXPECT_EQ(::stat(p.c_str(), &st), 0) << p;
    return st.st_mode & 0777;
}

/// A journal with a book and a few rows, closed.
void make_journal(const fs::path& dir, int rows = 3) {
    auto j = open_clean(dir);
    const BookId book = j->book("0xW", "0xT").value();
    std::vector<Record> batch;
    // Each row has its own transaction id and 200 bytes of padding: the 400 rows asked for by the
    // damaged page case hold 80,000 bytes of it, well over the six pages of 4096 that case needs.
    for (int i = 0; i < rows; ++i)
        batch.push_back(TraderFill{book,
                                   "0xtx" + std::to_string(i),
                                   0,
                                   FillSource::chain,
                                   "1",
                                   "BUY",
                                   0.5,
                                   1,
                                   0.5,
                                   {},
                                   T0 + i,
                                   std::string(200, 'x'),
                                   ""});
    ASSERT_TRUE(j->write_and_wait(batch));
}

/// A fresh journal works: a book, a write, a restore.
void expect_usable(Journal& j) {
    const auto book = j.book("0xW", "0xT");
    ASSERT_TRUE(book);
    ASSERT_TRUE(j.write_and_wait({PositionRecord{*book, "tok", 1.0, 0.5, "", "", T0}}));
    auto r = j.restore(*book);
    ASSERT_TRUE(r.restored) << r.error;
    // The single position also shows that the book was new: nothing left of an older journal came
    // back with it.
    EXPECT_EQ(r.restored->positions.size(), 1u);
}

TEST(JournalFile, NewJournalIsPrivateInWalModeAtTheCurrentVersion) {
    TempDir tmp;
    // Two missing levels, so each created directory has its mode checked, not only the last one.
    const fs::path dir = tmp.path() / "a" / "b";
    auto j = open_clean(dir);
    ASSERT_TRUE(j);
    EXPECT_EQ(mode_of(tmp.path() / "a"), 0700u);
    EXPECT_EQ(mode_of(dir), 0700u);
    EXPECT_EQ(mode_of(j->file()), 0600u);
    ASSERT_TRUE(j->book("0xW", "0xT"));
    // SQLite keeps these two side files while a database in WAL mode is in use, so they are
    // checked before j is closed.
    ASSERT_TRUE(fs::exists(dir / "journal.sqlite3-wal"));
    EXPECT_EQ(mode_of(dir / "journal.sqlite3-wal"), 0600u);
    EXPECT_EQ(mode_of(dir / "journal.sqlite3-shm"), 0600u);
    auto db = reader(j->file());
    EXPECT_EQ(db.execAndGet("PRAGMA journal_mode").getString(), "wal");
    EXPECT_EQ(db.execAndGet("PRAGMA user_version").getInt(), SCHEMA_VERSION);

    // An existing directory keeps its permissions; an existing journal is narrowed to ours.
    j.reset();
    TempDir other;
    ::chmod(other.path().c_str(), 0755);
    write_file(other.file(), "");
    ::chmod(other.file().c_str(), 0644);
    ASSERT_TRUE(open_clean(other.path()));
    EXPECT_EQ(mode_of(other.path()), 0755u);
    EXPECT_EQ(mode_of(other.file()), 0600u);
}

// make prepares the directory before the journal is opened. same_bytes is false for a directory,
// which has no bytes to compare, and for the foreign database, which SQLite can open as a valid
// one.
struct BrokenCase {
    const char* name;
    std::function<void(const fs::path& dir)> make;
    const char* message_part;
    bool same_bytes;  ///< the kept file is byte for byte what was there
};

TEST(JournalFile, BrokenJournalIsKeptAsideAndAFreshOneStarted) {
    const std::vector<BrokenCase> cases{
        {"not a database",
         [](const fs::path& dir) {
             // Without the SQLite header the file cannot be read as a database. The log beside it
             // must be kept as well.
             write_file(dir / "journal.sqlite3", std::string(5000, 'G'));
             write_file(dir / "journal.sqlite3-wal", "wal bytes");
         },
         "is damaged", true},
        {"a write-ahead log without its file",
         [](const fs::path& dir) { write_file(dir / "journal.sqlite3-wal", "orphan frames"); },
         "is damaged", true},
        {"damaged page",
         [](const fs::path& dir) {
             make_journal(dir, 400);
             std::string bytes = read_file(dir / "journal.sqlite3");
             ASSERT_GT(bytes.size(), 6 * 4096u);
             // Spoils the third to the sixth block of 4096 bytes and leaves the first two, with
             // the file header, as they were. The file therefore still looks like a database at
             // its start, and the damage lies further in.
             for (std::size_t i = 2 * 4096; i < 6 * 4096; ++i) bytes[i] = '\xA5';
             write_file(dir / "journal.sqlite3", bytes);
         },
         "is damaged", true},
        {"newer schema",
         [](const fs::path& dir) {
             SQLite::Database db(dir / "journal.sqlite3",
                                 SQLite::OPEN_READWRITE | SQLite::OPEN_CREATE);
             db.exec(
                 "CREATE TABLE later (x); INSERT INTO later VALUES (42); PRAGMA user_version = 99");
         },
         "newer version", true},
        {"a directory in its place",
         [](const fs::path& dir) {
             fs::create_directory(dir / "journal.sqlite3");
             write_file(dir / "journal.sqlite3" / "inside", "kept");
         },
         "could not be opened", false},
        {"a foreign database",
         [](const fs::path& dir) {
             SQLite::Database db(dir / "journal.sqlite3",
                                 SQLite::OPEN_READWRITE | SQLite::OPEN_CREATE);
             // Its user_version is still 0, so the schema steps begin with the first, whose books
             // table meets one of the same name with other columns.
             db.exec("CREATE TABLE books (title TEXT); INSERT INTO books VALUES ('Dune')");
         },
         "could not be brought up to date", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir tmp;
        c.make(tmp.path());
        // Read before open, which moves the files. Empty for a directory and for a log without its
        // file; in the latter case the kept path must still exist and read as empty.
        const std::string before = fs::is_regular_file(tmp.file()) ? read_file(tmp.file()) : "";
        const std::string wal_before = read_file(tmp.path() / "journal.sqlite3-wal");

        OpenResult r = Journal::open(tmp.path());
        ASSERT_TRUE(r.journal) << r.message;
        EXPECT_NE(r.message.find(c.message_part), std::string::npos) << r.message;
        ASSERT_FALSE(r.set_aside.empty());
        EXPECT_EQ(r.set_aside.parent_path(), tmp.path());
        EXPECT_EQ(r.set_aside.filename().string().rfind("journal.sqlite3.broken-", 0), 0u);
        EXPECT_NE(r.message.find(r.set_aside.string()), std::string::npos) << r.message;
        ASSERT_TRUE(fs::exists(r.set_aside));
        if (c.same_bytes) {
            EXPECT_TRUE(read_file(r.set_aside) == before);
        }
        if (!wal_before.empty()) {
            // SQLite looks for a log under the name of its database plus "-wal"; renamed alike,
            // the two kept files still belong together.
            fs::path wal = r.set_aside;
            wal += "-wal";
            EXPECT_EQ(read_file(wal), wal_before);
        }
        expect_usable(*r.journal);
    }
}

TEST(JournalFile, KeptFilesAreNeverOverwritten) {
    TempDir tmp;
    std::vector<fs::path> kept;
    for (int i = 0; i < 3; ++i) {
        // Each round ends its garbage in another letter, so the last byte tells later which round
        // a kept file is from. The rounds may fall within the same second, so a name made from the
        // time alone could repeat.
        write_file(tmp.file(), "garbage " + std::string(4096, static_cast<char>('a' + i)));
        OpenResult r = Journal::open(tmp.path());
        ASSERT_TRUE(r.journal);
        kept.push_back(r.set_aside);
        r.journal.reset();
        // Side files of the fresh journal would otherwise lie beside the next round's garbage.
        fs::remove(tmp.path() / "journal.sqlite3-wal");
        fs::remove(tmp.path() / "journal.sqlite3-shm");
    }
    EXPECT_NE(kept[0], kept[1]);
    EXPECT_NE(kept[1], kept[2]);
    // This also covers the first and third names, which are not compared above: had they been one
    // file, its last byte would be 'c', not 'a'.
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(read_file(kept[i]).back(), static_cast<char>('a' + i)) << kept[i];
}

TEST(JournalFile, UnusableDirectoryGivesAMessageAndNoJournal) {
    TempDir tmp;
    const fs::path not_a_dir = tmp.path() / "settings";
    write_file(not_a_dir, "user data");
    // Once the file stands where the directory should be, once further up the path.
    for (const fs::path& dir : {not_a_dir, not_a_dir / "deeper"}) {
        OpenResult r = Journal::open(dir);
        EXPECT_FALSE(r.journal);
        EXPECT_NE(r.message.find("not a directory"), std::string::npos) << r.message;
        EXPECT_NE(r.message.find("not recorded"), std::string::npos) << r.message;
    }
    EXPECT_EQ(read_file(not_a_dir), "user data");
}

TEST(JournalFile, EmptyFileIsBroughtFromVersionZero) {
    TempDir tmp;
    // SQLite takes a file of zero bytes as an empty database with user_version 0, so the schema
    // steps run from the first one.
    write_file(tmp.file(), "");
    auto j = open_clean(tmp.path());
    ASSERT_TRUE(j);
    expect_usable(*j);
    auto db = reader(j->file());
    EXPECT_EQ(db.execAndGet("PRAGMA user_version").getInt(), SCHEMA_VERSION);
    EXPECT_EQ(db.execAndGet("SELECT group_concat(version) FROM schema_migrations").getString(),
              "1,2,3");
}

// A file written by the first released schema (kept as SQL in the test data) opens with the
// current code and keeps its rows.
TEST(JournalFile, VersionOneFileOpensWithTheCurrentCode) {
    TempDir tmp;
    {
        SQLite::Database db(tmp.file(), SQLite::OPEN_READWRITE | SQLite::OPEN_CREATE);
        db.exec(read_file(fs::path(ECHOLYTE_TEST_DATA) / "journal" / "v1.sql"));
        ASSERT_EQ(db.execAndGet("PRAGMA user_version").getInt(), 1);
    }
    auto j = open_clean(tmp.path());
    ASSERT_TRUE(j);
    const auto book = find_book(j->file(), "0x1111111111111111111111111111111111111111",
                                "0x2222222222222222222222222222222222222222");
    ASSERT_TRUE(book);
    RestoreOptions options;
    // A fixed moment, 100 seconds after T0, instead of the clock, so the rows of the day and the
    // hour count whenever the test runs.
    options.now = T0 + 100.0;
    options.trades_since = 0.0;
    const Restored r = j->restore(*book, options).restored.value();
    ASSERT_EQ(r.positions.size(), 1u);
    EXPECT_EQ(r.positions[0].token, "111");
    EXPECT_EQ(r.positions[0].shares, 1.75);
    EXPECT_EQ(r.seen_ids, std::vector<std::string>{"0xaaa"});
    EXPECT_EQ(r.today_trades.size(), 1u);
    EXPECT_EQ(r.hourly_spends.size(), 1u);
    EXPECT_EQ(r.open_orders.size(), 1u);
    EXPECT_EQ(r.totals.copies_placed, 1);
    // Beyond giving back its old rows, the file must take new ones, under a book of its own.
    expect_usable(*j);
}

TEST(JournalFile, SchemaStepsRunForwardOneTransactionEach) {
    TempDir tmp;
    SQLite::Database db(tmp.file(), SQLite::OPEN_READWRITE | SQLite::OPEN_CREATE);

    // The first released step alone: the steps below stand for later ones.
    const std::vector<Migration> first{migrations().front()};
    ASSERT_TRUE(migrate(db, first).ok);
    db.exec("INSERT INTO books (wallet, trader, created_at) VALUES ('w', 't', 1)");
    std::vector<Migration> steps = first;
    // A failing step leaves nothing of itself behind.
    steps.push_back({2, "CREATE TABLE half_done (x); THIS IS NOT SQL"});
    MigrationResult failed = migrate(db, steps);
    EXPECT_FALSE(failed.ok);
    EXPECT_NE(failed.error.find("version 2"), std::string::npos) << failed.error;
    EXPECT_EQ(schema_version(db), 1);
    EXPECT_EQ(db.execAndGet("SELECT COUNT(*) FROM sqlite_master WHERE name = 'half_done'").getInt(),
              0);

    // A gap in the steps is refused.
    steps.back() = {3, "SELECT 1"};
    EXPECT_FALSE(migrate(db, steps).ok);
    EXPECT_EQ(schema_version(db), 1);

    // A real step from version 1 keeps the rows.
    steps.back() = {2, "ALTER TABLE books ADD COLUMN label TEXT NOT NULL DEFAULT ''"};
    MigrationResult ok = migrate(db, steps);
    EXPECT_TRUE(ok.ok) << ok.error;
    EXPECT_EQ(ok.from, 1);
    EXPECT_EQ(ok.to, 2);
    EXPECT_EQ(schema_version(db), 2);
    // A label left NULL would make the whole concatenation NULL, so this shows that the old row
    // got the default ''.
    EXPECT_EQ(db.execAndGet("SELECT wallet || label FROM books").getString(), "w");
    EXPECT_EQ(db.execAndGet("SELECT group_concat(version) FROM schema_migrations").getString(),
              "1,2");

    // Code that knows only version 1 leaves a version 2 file alone.
    MigrationResult newer = migrate(db, first);
    EXPECT_FALSE(newer.ok);
    // The newer flag gives the reason for the refusal, which a caller could not tell from ok
    // alone.
    EXPECT_TRUE(newer.newer);
    EXPECT_EQ(schema_version(db), 2);
}

}  // namespace
}  // namespace echolyte::journal::test

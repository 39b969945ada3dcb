#include "journal/schema.hpp"

#include <array>

#include <SQLiteCpp/SQLiteCpp.h>

#include "core/clock.hpp"

namespace echolyte::journal {

namespace {

// The schema, one numbered step per version. A step is never edited once released: a change
// is a new step, tested from a file of the version before it.
// Each table or index a commit touches costs it a page write (two system calls), so the rows of
// a copy go to as few of them as possible: keyed tables are WITHOUT ROWID, and only the lookups
// of the writes themselves (upserts, duplicate fills) have an index; the restore scans.
// positions.seq keeps the order in which positions were opened; a feed item (no chain log) of
// trader_fills gets a negative log_index, -1 for the first of its transaction, -2 ...
constexpr std::string_view V1 = R"sql(
CREATE TABLE schema_migrations (
  version    INTEGER PRIMARY KEY,
  applied_at REAL NOT NULL
);
CREATE TABLE books (
  id         INTEGER PRIMARY KEY,
  wallet     TEXT NOT NULL,
  trader     TEXT NOT NULL,
  created_at REAL NOT NULL,
  UNIQUE (wallet, trader)
);
CREATE TABLE trader_fills (
  book        INTEGER NOT NULL REFERENCES books (id),
  tx_hash     TEXT NOT NULL,
  log_index   INTEGER NOT NULL,
  source      TEXT NOT NULL CHECK (source IN ('chain', 'activity')),
  token       TEXT NOT NULL,
  side        TEXT NOT NULL,
  price       REAL NOT NULL,
  size        REAL NOT NULL,
  usdc        REAL NOT NULL,
  event_time  REAL,
  detected_at REAL NOT NULL,
  title       TEXT NOT NULL,
  outcome     TEXT NOT NULL,
  PRIMARY KEY (book, tx_hash, log_index)
) WITHOUT ROWID;
CREATE TABLE decisions (
  id          INTEGER PRIMARY KEY,
  book        INTEGER NOT NULL REFERENCES books (id),
  copy_id     TEXT NOT NULL,
  tx_hash     TEXT NOT NULL,
  token       TEXT NOT NULL,
  side        TEXT NOT NULL,
  verdict     TEXT NOT NULL CHECK (verdict IN ('copied', 'skipped', 'failed')),
  reason      TEXT NOT NULL,
  trader_usdc REAL NOT NULL,
  price       REAL NOT NULL,
  shares      REAL NOT NULL,
  usdc        REAL NOT NULL,
  decided_at  REAL NOT NULL,
  title       TEXT NOT NULL,
  outcome     TEXT NOT NULL
);
CREATE TABLE orders (
  book       INTEGER NOT NULL REFERENCES books (id),
  order_hash TEXT NOT NULL,
  copy_id    TEXT NOT NULL,
  token      TEXT NOT NULL,
  side       TEXT NOT NULL,
  price      REAL NOT NULL,
  size       REAL NOT NULL,
  order_type TEXT NOT NULL,
  created_at REAL NOT NULL,
  state      TEXT NOT NULL CHECK (state IN ('posted', 'pending', 'resting', 'matched',
                                            'confirmed', 'cancelled', 'failed')),
  state_at   REAL NOT NULL,
  detail     TEXT NOT NULL,
  title      TEXT NOT NULL,
  outcome    TEXT NOT NULL,
  PRIMARY KEY (book, order_hash)
) WITHOUT ROWID;
CREATE TABLE order_events (
  id         INTEGER PRIMARY KEY,
  book       INTEGER NOT NULL REFERENCES books (id),
  order_hash TEXT NOT NULL,
  state      TEXT NOT NULL CHECK (state IN ('posted', 'pending', 'resting', 'matched',
                                            'confirmed', 'cancelled', 'failed')),
  at         REAL NOT NULL,
  detail     TEXT NOT NULL
);
CREATE TABLE order_fills (
  book       INTEGER NOT NULL REFERENCES books (id),
  order_hash TEXT NOT NULL,
  trade_id   TEXT NOT NULL,
  shares     REAL NOT NULL,
  price      REAL NOT NULL,
  status     TEXT NOT NULL,
  first_at   REAL NOT NULL,
  updated_at REAL NOT NULL,
  PRIMARY KEY (book, order_hash, trade_id)
) WITHOUT ROWID;
CREATE TABLE trades (
  id         INTEGER PRIMARY KEY,
  book       INTEGER NOT NULL REFERENCES books (id),
  row_id     TEXT,
  copy_id    TEXT NOT NULL,
  kind       TEXT NOT NULL CHECK (kind IN ('buy', 'sell', 'auto-sell', 'redeem')),
  token      TEXT NOT NULL,
  title      TEXT NOT NULL,
  outcome    TEXT NOT NULL,
  price      REAL NOT NULL,
  shares     REAL NOT NULL,
  usdc       REAL NOT NULL,
  pnl        REAL NOT NULL,
  state      TEXT NOT NULL,
  source     TEXT NOT NULL,
  at         REAL NOT NULL,
  updated_at REAL NOT NULL,
  UNIQUE (book, row_id)
);
CREATE TABLE positions (
  book       INTEGER NOT NULL REFERENCES books (id),
  token      TEXT NOT NULL,
  seq        INTEGER NOT NULL,
  shares     REAL NOT NULL,
  cost       REAL NOT NULL,
  title      TEXT NOT NULL,
  outcome    TEXT NOT NULL,
  opened_at  REAL NOT NULL,
  updated_at REAL NOT NULL,
  PRIMARY KEY (book, token)
) WITHOUT ROWID;
CREATE TABLE spends (
  id      INTEGER PRIMARY KEY,
  book    INTEGER NOT NULL REFERENCES books (id),
  copy_id TEXT NOT NULL,
  usdc    REAL NOT NULL,
  at      REAL NOT NULL
);
CREATE TABLE balance_reads (
  id   INTEGER PRIMARY KEY,
  book INTEGER NOT NULL REFERENCES books (id),
  usdc REAL NOT NULL,
  at   REAL NOT NULL
);
CREATE INDEX balance_reads_by_time ON balance_reads (book, at);
CREATE TABLE copy_stages (
  book          INTEGER NOT NULL REFERENCES books (id),
  copy_id       TEXT NOT NULL,
  detected_at   REAL,
  decided_at    REAL,
  signed_at     REAL,
  posted_at     REAL,
  answered_at   REAL,
  first_fill_at REAL,
  PRIMARY KEY (book, copy_id)
) WITHOUT ROWID;
)sql";

// 2: the taker fee in each trades row (a buy's cost includes it, a sale's proceeds are net).
constexpr const char* V2 = R"sql(
ALTER TABLE trades ADD COLUMN fee REAL NOT NULL DEFAULT 0;
)sql";

// 3: rows written before their market's names were known (the "Loading..." / "?" placeholder,
// or no names at all), found at once when the names arrive. Only such rows enter these
// indexes: a row written with its names costs no index write.
constexpr const char* V3 = R"sql(
CREATE INDEX trader_fills_unnamed ON trader_fills (token)
  WHERE title IN ('', 'Loading...') OR outcome IN ('', '?');
CREATE INDEX decisions_unnamed ON decisions (token)
  WHERE title IN ('', 'Loading...') OR outcome IN ('', '?');
CREATE INDEX orders_unnamed ON orders (token)
  WHERE title IN ('', 'Loading...') OR outcome IN ('', '?');
CREATE INDEX trades_unnamed ON trades (token)
  WHERE title IN ('', 'Loading...') OR outcome IN ('', '?');
)sql";

constexpr std::array<Migration, 3> MIGRATIONS{{{1, V1}, {2, V2}, {3, V3}}};

}  // namespace

std::span<const Migration> migrations() {
    return MIGRATIONS;
}

int schema_version(SQLite::Database& db) {
    return db.execAndGet("PRAGMA user_version").getInt();
}

void configure_connection(SQLite::Database& db) {
    db.setBusyTimeout(5000);
    (void)db.execAndGet("PRAGMA journal_mode=WAL");
    db.exec("PRAGMA synchronous=NORMAL");
    db.exec("PRAGMA foreign_keys=ON");
    // The journal appends and reads its book back only at start: a small page cache serves
    // that, where the default would grow to 2 MiB over a long run.
    db.exec("PRAGMA cache_size=-512");
}

MigrationResult migrate(SQLite::Database& db, std::span<const Migration> steps) {
    MigrationResult r;
    r.from = r.to = schema_version(db);
    const int last = steps.empty() ? 0 : steps.back().version;
    if (r.from > last) {
        r.newer = true;
        r.error = "the journal's schema version " + std::to_string(r.from) +
                  " is newer than this program's (" + std::to_string(last) + ")";
        return r;
    }
    for (const Migration& step : steps) {
        if (step.version <= r.to) continue;
        if (step.version != r.to + 1) {
            r.error = "no schema step from version " + std::to_string(r.to);
            return r;
        }
        try {
            SQLite::Transaction tx(db, SQLite::TransactionBehavior::IMMEDIATE);
            db.exec(std::string(step.sql));
            SQLite::Statement mark(db,
                                   "INSERT INTO schema_migrations (version, applied_at) "
                                   "VALUES (?, ?)");
            mark.bind(1, step.version);
            mark.bind(2, core::wall_now());
            mark.exec();
            // PRAGMA takes no bound parameters; the version is our own number.
            db.exec("PRAGMA user_version=" + std::to_string(step.version));
            tx.commit();
        } catch (const SQLite::Exception& e) {
            r.error =
                "schema step to version " + std::to_string(step.version) + " failed: " + e.what();
            return r;
        }
        r.to = step.version;
    }
    r.ok = true;
    return r;
}

}  // namespace echolyte::journal

-- A journal file of schema version 1, as the first release wrote it (schema and a few rows).
-- Frozen: the schema steps after version 1 are tested by opening a file made from it.
BEGIN;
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
INSERT INTO schema_migrations VALUES (1, 1767224600.0);
INSERT INTO books VALUES (1, '0x1111111111111111111111111111111111111111', '0x2222222222222222222222222222222222222222', 1767224600.0);
INSERT INTO trader_fills VALUES (1, '0xaaa', 7, 'chain', '111', 'BUY', 0.57, 10.0, 5.7, 1767225598.0, 1767225598.5, 'Rain in Paris, "today"?', 'Yes');
INSERT INTO decisions VALUES (1, 1, 'c1', '0xaaa', '111', 'BUY', 'copied', '', 5.7, 0.57, 1.75, 0.9975, 1767225600.0, 'Rain in Paris, "today"?', 'Yes');
INSERT INTO orders VALUES (1, '0xorder1', 'c1', '111', 'BUY', 0.57, 1.75, 'GTC', 1767225600.1, 'resting', 1767225600.2, '', 'Rain in Paris, "today"?', 'Yes');
INSERT INTO order_events VALUES (1, 1, '0xorder1', 'posted', 1767225600.1, '');
INSERT INTO order_events VALUES (2, 1, '0xorder1', 'resting', 1767225600.2, '');
INSERT INTO order_fills VALUES (1, '0xorder1', 'trade-1', 1.75, 0.57, 'MATCHED', 1767225605.0, 1767225605.0);
INSERT INTO trades VALUES (1, 1, 'c1', 'c1', 'buy', '111', 'Rain in Paris, "today"?', 'Yes', 0.57, 1.75, 0.9975, 0.0, 'matched', 'BC', 1767225605.0, 1767225605.0);
INSERT INTO positions VALUES (1, '111', 1, 1.75, 0.9975, 'Rain in Paris, "today"?', 'Yes', 1767225605.0, 1767225605.0);
INSERT INTO spends VALUES (1, 1, 'c1', 0.9975, 1767225605.0);
INSERT INTO balance_reads VALUES (1, 1, 100.0, 1767225600.0);
INSERT INTO copy_stages VALUES (1, 'c1', 1767225598.5, 1767225600.0, 1767225600.05, 1767225600.1, 1767225600.2, 1767225605.0);
COMMIT;
PRAGMA user_version = 1;

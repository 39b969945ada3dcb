/*
 * Stores journal records in SQLite through statements that are prepared at first use and kept as
 * long as the writer. write() hands a record to the put() overload of its type, which may take
 * missing names from names_of() and passes its values, in parameter order, to run(). The conflict
 * clauses in the SQL decide whether a repeated record is ignored or merged into its row. put()
 * opens no transaction itself, so the caller brackets the calls with begin() and commit(), or with
 * a savepoint where one record may fail alone. A commit hook notes the size of the log until
 * checkpoint() has copied it back.
 */
#include "journal/record_writer.hpp"

#include <array>
#include <cstdint>

#include <sqlite3.h>

#include <SQLiteCpp/SQLiteCpp.h>

#include "core/text.hpp"

namespace echolyte::journal {

namespace {

// One value bound to a statement parameter.
void bind_one(SQLite::Statement& st, int i, const std::string& v) {
    st.bind(i, v);
}
void bind_one(SQLite::Statement& st, int i, std::string_view v) {
    // The copy is needed because a view need not end in a zero byte.
    st.bind(i, std::string(v));
}
void bind_one(SQLite::Statement& st, int i, double v) {
    st.bind(i, v);
}
void bind_one(SQLite::Statement& st, int i, std::int64_t v) {
    st.bind(i, v);
}
// An empty optional is bound as SQL NULL, which the COALESCE expressions and conflict rules below
// rely on.
void bind_one(SQLite::Statement& st, int i, const std::optional<double>& v) {
    if (v)
        st.bind(i, *v);
    else
        st.bind(i);
}
void bind_one(SQLite::Statement& st, int i, const std::optional<std::int64_t>& v) {
    if (v)
        st.bind(i, *v);
    else
        st.bind(i);
}
void bind_one(SQLite::Statement& st, int i, const std::optional<std::string>& v) {
    if (v)
        st.bind(i, *v);
    else
        st.bind(i);
}

/// Binds the values to parameters 1..n of a freshly reset statement and runs it; returns the
/// number of rows changed.
template <class... Args>
int run(SQLite::Statement& st, const Args&... args) {
    (void)st.tryReset();
    // A reset keeps the old bindings, so they are cleared too; otherwise a value of the previous
    // record could be stored with this one.
    st.clearBindings();
    // The comma fold runs from left to right, so the first argument gets parameter 1, the second
    // 2, and so on; the argument order of a call must match its SQL.
    int i = 0;
    (bind_one(st, ++i, args), ...);
    // The count is 0 when ON CONFLICT DO NOTHING skipped the row, which is how the order overload
    // of put() notices a repeat.
    return st.exec();
}

// A chain log is stored once; feed items of a transaction are numbered -1, -2, ...
constexpr const char* SQL_FILL =
    "INSERT INTO trader_fills (book, tx_hash, log_index, source, token, side, price, "
    "size, usdc, event_time, detected_at, title, outcome) "
    "VALUES (?1, ?2, COALESCE(?3, (SELECT COALESCE(MIN(log_index), 0) - 1 FROM trader_fills "
    "WHERE book = ?1 AND tx_hash = ?2 AND log_index < 0)), ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12, "
    "?13) ON CONFLICT (book, tx_hash, log_index) DO NOTHING";
constexpr const char* SQL_DECISION =
    "INSERT INTO decisions (book, copy_id, tx_hash, token, side, verdict, reason, trader_usdc, "
    "price, shares, usdc, decided_at, title, outcome) "
    "VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)";
// The state is the literal 'posted' and the detail is empty, so 14 columns take 12 parameters; the
// creation time is bound twice, the second time as state_at.
constexpr const char* SQL_ORDER =
    "INSERT INTO orders (book, order_hash, copy_id, token, side, price, size, order_type, "
    "created_at, state, state_at, detail, title, outcome) "
    "VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, 'posted', ?, '', ?, ?) "
    "ON CONFLICT (book, order_hash) DO NOTHING";
constexpr const char* SQL_ORDER_STATE =
    "UPDATE orders SET state = ?, state_at = ?, detail = ? WHERE book = ? AND order_hash = ?";
constexpr const char* SQL_ORDER_EVENT =
    "INSERT INTO order_events (book, order_hash, state, at, detail) VALUES (?, ?, ?, ?, ?)";
// A later report of the same trade overwrites shares, price and status but leaves first_at alone,
// so that column keeps the time of the first report.
constexpr const char* SQL_ORDER_FILL =
    "INSERT INTO order_fills (book, order_hash, trade_id, shares, price, status, first_at, "
    "updated_at) VALUES (?, ?, ?, ?, ?, ?, ?, ?) "
    "ON CONFLICT (book, order_hash, trade_id) DO UPDATE SET shares = excluded.shares, "
    "price = excluded.price, status = excluded.status, updated_at = excluded.updated_at";
// On a repeated row id a placeholder does not overwrite a stored name, and "at" is missing from
// the update list, so the row keeps its first time. The literals 'Loading...' and '?' must agree
// with the constants that unnamed_title() and unnamed_outcome() test.
constexpr const char* SQL_TRADE =
    "INSERT INTO trades (book, row_id, copy_id, kind, token, title, outcome, price, shares, "
    "usdc, pnl, state, source, at, updated_at, fee) "
    "VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?) "
    "ON CONFLICT (book, row_id) DO UPDATE SET copy_id = excluded.copy_id, kind = excluded.kind, "
    "token = excluded.token, "
    "title = CASE WHEN excluded.title IN ('', 'Loading...') THEN title ELSE excluded.title END, "
    "outcome = CASE WHEN excluded.outcome IN ('', '?') THEN outcome ELSE excluded.outcome END, "
    "price = excluded.price, shares = excluded.shares, usdc = excluded.usdc, "
    "pnl = excluded.pnl, state = excluded.state, source = excluded.source, "
    "updated_at = excluded.updated_at, fee = excluded.fee";
// A new position gets the highest seq of its book plus one: 1 in an empty book, 4 after 1, 2 and
// 3. An update leaves seq and opened_at as they were, so a position keeps its place while its size
// changes.
constexpr const char* SQL_POSITION =
    "INSERT INTO positions (book, token, seq, shares, cost, title, outcome, opened_at, "
    "updated_at) VALUES (?1, ?2, (SELECT COALESCE(MAX(seq), 0) + 1 FROM positions WHERE "
    "book = ?1), ?3, ?4, ?5, ?6, ?7, ?8) "
    "ON CONFLICT (book, token) DO UPDATE SET shares = excluded.shares, cost = excluded.cost, "
    "title = CASE WHEN excluded.title IN ('', 'Loading...') THEN title ELSE excluded.title END, "
    "outcome = CASE WHEN excluded.outcome IN ('', '?') THEN outcome ELSE excluded.outcome END, "
    "updated_at = excluded.updated_at";
// The row goes away entirely, so a token bought again later starts with a new seq and opened_at.
constexpr const char* SQL_POSITION_CLOSE = "DELETE FROM positions WHERE book = ? AND token = ?";
// A token's names for its rows still under the placeholder (?1 token, ?2 title, ?3 outcome),
// in every book. The last condition is the one of the partial indexes (schema version 3), so
// that the rows are found through them; an outcome still unknown fills in the title alone.
#define ECHOLYTE_NAMES_SQL(table)                                                            \
    "UPDATE " table                                                                          \
    " SET title = CASE WHEN title IN ('', 'Loading...') THEN ?2 ELSE title END, "            \
    "outcome = CASE WHEN outcome IN ('', '?') AND ?3 NOT IN ('', '?') THEN ?3 ELSE outcome " \
    "END WHERE token = ?1 AND (title IN ('', 'Loading...') OR outcome IN ('', '?'))"
// Entry i is prepared into names[i] of Statements, so both arrays need the same length.
constexpr std::array<const char*, 5> SQL_NAMES{
    ECHOLYTE_NAMES_SQL("trader_fills"), ECHOLYTE_NAMES_SQL("decisions"),
    ECHOLYTE_NAMES_SQL("orders"), ECHOLYTE_NAMES_SQL("trades"), ECHOLYTE_NAMES_SQL("positions")};
#undef ECHOLYTE_NAMES_SQL
constexpr const char* SQL_SPEND =
    "INSERT INTO spends (book, copy_id, usdc, at) VALUES (?, ?, ?, ?)";
constexpr const char* SQL_BALANCE = "INSERT INTO balance_reads (book, usdc, at) VALUES (?, ?, ?)";
constexpr const char* SQL_BOOK_ADD =
    "INSERT INTO books (wallet, trader, created_at) VALUES (?, ?, ?) "
    "ON CONFLICT (wallet, trader) DO NOTHING";
// The id is looked up separately because the insert above adds no row, and so yields no new id,
// when the book already exists.
constexpr const char* SQL_BOOK_GET = "SELECT id FROM books WHERE wallet = ? AND trader = ?";

// The first time a copy reaches a stage counts; the column names are this file's own.
#define ECHOLYTE_STAGE_SQL(column)                                                                 \
    "INSERT INTO copy_stages (book, copy_id, " column                                              \
    ") VALUES (?, ?, ?) "                                                                          \
    "ON CONFLICT (book, copy_id) DO UPDATE SET " column " = COALESCE(" column ", excluded." column \
    ")"
// The numeric value of a record's stage is the index here, so the order must follow that enum.
// With 10.0 stored, a second report at 12.0 leaves 10.0; a column that is still NULL takes the new
// time.
constexpr std::array<const char*, 6> SQL_STAGES{
    ECHOLYTE_STAGE_SQL("detected_at"), ECHOLYTE_STAGE_SQL("decided_at"),
    ECHOLYTE_STAGE_SQL("signed_at"),   ECHOLYTE_STAGE_SQL("posted_at"),
    ECHOLYTE_STAGE_SQL("answered_at"), ECHOLYTE_STAGE_SQL("first_fill_at")};
#undef ECHOLYTE_STAGE_SQL

using Slot = std::unique_ptr<SQLite::Statement>;

}  // namespace

// One slot for each SQL text, empty until statement() fills it. The statements belong to the
// connection, so the database must outlive the writer.
struct RecordWriter::Statements {
    Slot fill, decision, order, order_state, order_event, order_fill, trade, position,
        position_close, spend, balance, book_add, book_get, begin, commit, savepoint, release;
    std::array<Slot, 6> stages;
    std::array<Slot, 5> names;
};

RecordWriter::RecordWriter(SQLite::Database& db) : m_db(db), m_st(std::make_unique<Statements>()) {
    // Replaces the automatic checkpoint, which would run inside whichever commit crossed its
    // threshold.
    sqlite3_wal_hook(m_db.getHandle(), &RecordWriter::on_wal_commit, this);
}

// The hook holds a pointer to this object and must go before the object does. The order matters:
// setting an automatic checkpoint installs a hook of its own, which clearing the hook afterwards
// would remove again.
RecordWriter::~RecordWriter() {
    sqlite3_wal_hook(m_db.getHandle(), nullptr, nullptr);
    (void)sqlite3_wal_autocheckpoint(m_db.getHandle(), 1000);
}

// SQLite calls this after a commit with the total number of pages now in the log, hence the
// assignment instead of a sum. Any other return value would make the commit look failed although
// it had taken place.
int RecordWriter::on_wal_commit(void* self, sqlite3*, const char*, int pages) {
    static_cast<RecordWriter*>(self)->m_wal_pages = pages;
    return SQLITE_OK;
}

void RecordWriter::checkpoint() {
    // SQLite fills these with the frames in the log and the frames copied so far. With 500 and 320
    // the page count stays, so the caller still sees work to do; with 500 and 500 it drops to 0.
    int log = 0;
    int done = 0;
    const int rc = sqlite3_wal_checkpoint_v2(m_db.getHandle(), nullptr, SQLITE_CHECKPOINT_PASSIVE,
                                             &log, &done);
    // A checkpoint held back by a reader is tried again after a later commit.
    if (rc == SQLITE_OK && done >= log) m_wal_pages = 0;
}

// The SQL is read just the first time, so a slot must be used with one text. If preparing throws,
// the slot stays empty and the next call tries again.
SQLite::Statement& RecordWriter::statement(Slot& slot, const char* sql) {
    if (!slot) slot = std::make_unique<SQLite::Statement>(m_db, sql);
    return *slot;
}

// The overload is chosen at compile time, so a new record type in the variant needs its own put()
// before this builds.
void RecordWriter::write(const Record& record) {
    std::visit([this](const auto& r) { put(r); }, record);
}

// The views returned point into the arguments or into m_named, so they must be used before either
// changes; the callers bind them at once.
RecordWriter::RowNames RecordWriter::names_of(const std::string& token, const std::string& title,
                                              const std::string& outcome) {
    const bool no_title = unnamed_title(title);
    const bool no_outcome = unnamed_outcome(outcome);
    if (!no_title && !no_outcome) return {title, outcome};
    const auto* known = m_named.find(token);
    if (known == nullptr) return {title, outcome};
    // Each name is replaced on its own: an empty title with outcome "Yes", for a token known as
    // ("Rain", "No"), gives "Rain" and "Yes". A remembered outcome that is itself a placeholder is
    // passed over.
    return {no_title ? std::string_view(known->first) : std::string_view(title),
            no_outcome && !unnamed_outcome(known->second) ? std::string_view(known->second)
                                                          : std::string_view(outcome)};
}

// When log_index is bound as NULL, the SQL takes the next free negative number: with -1 and -2
// stored for the transaction, the new row gets -3. Such a row is therefore added, whereas a
// repeated chain log is ignored.
void RecordWriter::put(const TraderFill& r) {
    const RowNames n = names_of(r.token, r.title, r.outcome);
    run(statement(m_st->fill, SQL_FILL), r.book, r.tx_hash, r.log_index, to_text(r.source), r.token,
        r.side, r.price, r.size, r.usdc, r.event_time, r.detected_at, n.title, n.outcome);
}

void RecordWriter::put(const CopyDecision& r) {
    const RowNames n = names_of(r.token, r.title, r.outcome);
    run(statement(m_st->decision, SQL_DECISION), r.book, r.copy_id, r.tx_hash, r.token, r.side,
        to_text(r.verdict), r.reason, r.trader_usdc, r.price, r.shares, r.usdc, r.decided_at,
        n.title, n.outcome);
}

void RecordWriter::put(const OrderPlaced& r) {
    const RowNames n = names_of(r.token, r.title, r.outcome);
    const int added =
        run(statement(m_st->order, SQL_ORDER), r.book, r.order_hash, r.copy_id, r.token, r.side,
            r.price, r.size, r.order_type, r.created_at, r.created_at, n.title, n.outcome);
    // The same signed order handed over again (a repost after a time-out) is one order.
    if (added > 0)
        run(statement(m_st->order_event, SQL_ORDER_EVENT), r.book, r.order_hash,
            to_text(OrderState::posted), r.created_at, std::string());
}

// The order row keeps the latest written state and order_events keeps the history, so both
// statements belong in one transaction.
void RecordWriter::put(const OrderStateChange& r) {
    run(statement(m_st->order_state, SQL_ORDER_STATE), to_text(r.state), r.at, r.detail, r.book,
        r.order_hash);
    run(statement(m_st->order_event, SQL_ORDER_EVENT), r.book, r.order_hash, to_text(r.state), r.at,
        r.detail);
}

// The time is bound as both first_at and updated_at; on a conflict just the latter is used.
void RecordWriter::put(const OrderFill& r) {
    run(statement(m_st->order_fill, SQL_ORDER_FILL), r.book, r.order_hash, r.trade_id, r.shares,
        r.price, r.status, r.at, r.at);
}

void RecordWriter::put(const TradeRecord& r) {
    // A row without a row id is always a new row (NULL never conflicts).
    const std::optional<std::string> row_id =
        r.row_id.empty() ? std::nullopt : std::optional<std::string>(r.row_id);
    const RowNames n = names_of(r.token, r.title, r.outcome);
    run(statement(m_st->trade, SQL_TRADE), r.book, row_id, r.copy_id, to_text(r.kind), r.token,
        n.title, n.outcome, r.price, r.shares, r.usdc, r.pnl, r.state, r.source, r.at, r.at, r.fee);
}

void RecordWriter::put(const PositionRecord& r) {
    const RowNames n = names_of(r.token, r.title, r.outcome);
    // Zero or negative shares close the position. NaN would also fail this test and delete the
    // row, which is one reason check_record() has to come first.
    if (r.shares > 0.0)
        run(statement(m_st->position, SQL_POSITION), r.book, r.token, r.shares, r.cost, n.title,
            n.outcome, r.at, r.at);
    else
        run(statement(m_st->position_close, SQL_POSITION_CLOSE), r.book, r.token);
}

void RecordWriter::put(const SpendRecord& r) {
    run(statement(m_st->spend, SQL_SPEND), r.book, r.copy_id, r.usdc, r.at);
}

void RecordWriter::put(const BalanceRead& r) {
    run(statement(m_st->balance, SQL_BALANCE), r.book, r.usdc, r.at);
}

void RecordWriter::put(const CopyStage& r) {
    const auto i = static_cast<std::size_t>(r.stage);
    // A stage value beyond the table is skipped without an error, since it has no column to go to.
    if (i >= SQL_STAGES.size()) return;
    run(statement(m_st->stages[i], SQL_STAGES[i]), r.book, r.copy_id, r.at);
}

void RecordWriter::put(const TokenNames& r) {
    // The names are remembered for rows written later, while the updates below repair rows already
    // stored. This map is not part of the transaction, so a rollback does not undo it.
    auto& known = m_named[r.token];
    // No placeholder test is needed for a title that passed check_record(), which refuses unnamed
    // ones.
    known.first = r.title;
    // A later record that knows no outcome keeps the one known.
    if (!unnamed_outcome(r.outcome) || known.second.empty()) known.second = r.outcome;
    for (std::size_t i = 0; i < SQL_NAMES.size(); ++i)
        run(statement(m_st->names[i], SQL_NAMES[i]), r.token, r.title, r.outcome);
}

// Adds the book if it is new, then reads its id, so both cases end in the same lookup; "now"
// matters for a new book alone. A result of 0 means no row was found, and check_record() refuses
// records with that id.
BookId RecordWriter::book(std::string_view wallet, std::string_view trader, double now) {
    const std::string w = normal_address(wallet);
    const std::string t = normal_address(trader);
    run(statement(m_st->book_add, SQL_BOOK_ADD), w, t, now);
    // run() cannot serve here because exec() does not accept a statement that returns rows.
    auto& get = statement(m_st->book_get, SQL_BOOK_GET);
    (void)get.tryReset();
    get.clearBindings();
    get.bind(1, w);
    get.bind(2, t);
    BookId id = 0;
    // The id is copied out before the reset below, which ends the read; a SELECT left open could
    // hold back the log's reuse.
    if (get.executeStep()) id = get.getColumn(0).getInt64();
    (void)get.tryReset();
    return id;
}

void RecordWriter::set_full_sync(bool on) {
    if (on == m_full_sync) return;
    m_db.exec(on ? "PRAGMA synchronous=FULL" : "PRAGMA synchronous=NORMAL");
    m_full_sync = on;
}

// IMMEDIATE takes the write lock here, so a lock held by another connection shows up before any
// record is written instead of halfway through the batch.
void RecordWriter::begin() {
    auto& st = statement(m_st->begin, "BEGIN IMMEDIATE");
    (void)st.tryReset();
    st.exec();
}

// If this throws, the transaction may still be open, and the caller has to roll back before the
// next begin().
void RecordWriter::commit() {
    auto& st = statement(m_st->commit, "COMMIT");
    (void)st.tryReset();
    st.exec();
}

// tryExec() returns an error code instead of throwing, so a call with no open transaction does no
// harm to the error handling around it.
void RecordWriter::rollback() noexcept {
    (void)m_db.tryExec("ROLLBACK");
}

void RecordWriter::savepoint() {
    auto& st = statement(m_st->savepoint, "SAVEPOINT one_record");
    (void)st.tryReset();
    st.exec();
}

// Keeps the record's changes as part of the outer transaction; they reach the file's log with
// commit(), not here.
void RecordWriter::release_savepoint() {
    auto& st = statement(m_st->release, "RELEASE SAVEPOINT one_record");
    (void)st.tryReset();
    st.exec();
}

// ROLLBACK TO undoes the changes but leaves the savepoint open, so it is released as well;
// otherwise savepoints would pile up inside the transaction.
void RecordWriter::rollback_to_savepoint() noexcept {
    (void)m_db.tryExec("ROLLBACK TO SAVEPOINT one_record");
    (void)m_db.tryExec("RELEASE SAVEPOINT one_record");
}

// Used for both the insert and the lookup in book(), so " 0xAB " and "0xab" lead to the same row.
std::string normal_address(std::string_view address) {
    return core::to_lower(core::trim(address));
}

}  // namespace echolyte::journal

/*
 * Reads one book back from the SQLite journal so that a new run can pick up its positions, totals,
 * open orders and recent activity. restore opens the file and passes the connection to
 * restore_from, which calls the read helpers in turn within a single transaction and gathers their
 * results. The helpers throw when a query fails; restore turns that into error text, while a
 * direct caller of restore_from gets the exception. find_book supplies the BookId that the other
 * entry points take.
 */
#include "journal/restore.hpp"

#include <algorithm>
#include <cmath>
#include <ctime>
#include <map>

#include <SQLiteCpp/SQLiteCpp.h>

#include "core/clock.hpp"
#include "journal/journal_file.hpp"
#include "journal/record_writer.hpp"

namespace echolyte::journal {

namespace {

constexpr double HOUR_S = 3600.0;
// Slack in seconds by which read_spends looks further back for orders than for spends. With a
// window starting at 10000, orders from 9400 on are read, so one created at 9990 still matches its
// spend booked at 10005.
constexpr double ORDER_BEFORE_SPEND_S = 600.0;

// Column indexes start at 0 here, while the bind calls count parameters from 1.
std::string text(SQLite::Statement& st, int i) {
    return st.getColumn(i).getString();
}
// SQLite converts a NULL to 0.0 here.
double num(SQLite::Statement& st, int i) {
    return st.getColumn(i).getDouble();
}

// seq keeps the opening order, which updated_at would lose as soon as an older position changes.
// The braces fill PositionRecord by position, so the SELECT list has to follow its field order.
std::vector<PositionRecord> read_positions(SQLite::Database& db, BookId book) {
    SQLite::Statement st(db,
                         "SELECT token, shares, cost, title, outcome, updated_at FROM positions "
                         "WHERE book = ? ORDER BY seq");
    st.bind(1, book);
    std::vector<PositionRecord> out;
    while (st.executeStep())
        out.push_back(
            {book, text(st, 0), num(st, 1), num(st, 2), text(st, 3), text(st, 4), num(st, 5)});
    return out;
}

// A CASE without ELSE yields NULL, which SUM and COUNT pass over, so one scan serves four totals;
// COALESCE turns the empty sum of a new book into 0. A buy of 5 shares for 10 USDC, a rolled-back
// buy with 0 shares and 0 USDC, and a sale with pnl 2 give pnl 2, volume 10, copies_filled 1 and
// sales 1.
RealisedTotals read_totals(SQLite::Database& db, BookId book) {
    RealisedTotals t;
    SQLite::Statement trades(
        db,
        "SELECT COALESCE(SUM(CASE WHEN kind <> 'buy' THEN pnl END), 0.0), "
        "COALESCE(SUM(CASE WHEN kind = 'buy' THEN usdc END), 0.0), "
        "COUNT(CASE WHEN kind = 'buy' AND shares > 0 THEN 1 END), "
        "COUNT(CASE WHEN kind <> 'buy' THEN 1 END) FROM trades WHERE book = ?");
    trades.bind(1, book);
    if (trades.executeStep()) {
        t.pnl = num(trades, 0);
        t.volume = num(trades, 1);
        t.copies_filled = trades.getColumn(2).getInt64();
        t.sales = trades.getColumn(3).getInt64();
    }
    SQLite::Statement placed(db,
                             "SELECT COUNT(*) FROM decisions WHERE book = ? AND "
                             "verdict = 'copied' AND UPPER(side) = 'BUY'");
    placed.bind(1, book);
    if (placed.executeStep()) t.copies_placed = placed.getColumn(0).getInt64();
    SQLite::Statement orders(db,
                             "SELECT COUNT(*) FROM orders WHERE book = ? AND UPPER(side) = 'BUY'");
    orders.bind(1, book);
    if (orders.executeStep()) t.buy_orders = orders.getColumn(0).getInt64();
    return t;
}

// The inner query picks the newest transactions by their first detection, and the outer one turns
// them back to oldest first. Several fills of one transaction count once against the limit. With
// first detections at 10, 20 and 30 and a limit of 2, the ids of 20 and 30 come back in that
// order.
std::vector<std::string> read_seen(SQLite::Database& db, BookId book, std::size_t limit) {
    SQLite::Statement st(db,
                         "SELECT tx_hash FROM (SELECT tx_hash, MIN(detected_at) AS first "
                         "FROM trader_fills WHERE book = ? GROUP BY tx_hash "
                         "ORDER BY first DESC, tx_hash DESC LIMIT ?) ORDER BY first, tx_hash");
    st.bind(1, book);
    // Without the clamp, a limit above INT64_MAX would turn negative in the cast, and SQLite reads
    // a negative LIMIT as no limit.
    st.bind(2, static_cast<std::int64_t>(std::min<std::size_t>(limit, INT64_MAX)));
    std::vector<std::string> out;
    while (st.executeStep()) out.push_back(text(st, 0));
    return out;
}

std::vector<SpendRecord> read_spends(SQLite::Database& db, BookId book, double since) {
    // A followed order entered the window at its full price while it might fill; one that has
    // ended counts what its fills cost (its trade row), never more than it held.
    std::map<std::string, double> ended;
    // The LEFT JOIN keeps ended orders that have no trade row; they count as 0, since nothing was
    // booked for them.
    SQLite::Statement orders(
        db,
        "SELECT o.copy_id, COALESCE(t.usdc, 0.0) FROM orders o LEFT JOIN trades t "
        "ON t.book = o.book AND t.row_id = o.order_hash WHERE o.book = ?1 AND o.created_at >= ?2 "
        "AND UPPER(o.side) = 'BUY' AND o.state IN ('confirmed', 'cancelled', 'failed')");
    orders.bind(1, book);
    // An order is taken a moment before its spend is booked.
    orders.bind(2, since - ORDER_BEFORE_SPEND_S);
    while (orders.executeStep()) ended[text(orders, 0)] = std::max(0.0, num(orders, 1));
    SQLite::Statement st(db,
                         "SELECT copy_id, usdc, at FROM spends WHERE book = ? AND at >= ? "
                         "ORDER BY at, id");
    st.bind(1, book);
    st.bind(2, since);
    std::vector<SpendRecord> out;
    while (st.executeStep()) {
        SpendRecord r{book, text(st, 0), num(st, 1), num(st, 2)};
        // A spend with no ended order under its copy_id keeps its full amount. A spend of 10
        // becomes 4 when its order was cancelled with 4 USDC booked, and stays 10 when the row
        // cost 12.
        if (const auto it = ended.find(r.copy_id); it != ended.end())
            r.usdc = std::min(r.usdc, it->second);
        out.push_back(std::move(r));
    }
    return out;
}

// Rows are chosen by `at`, not updated_at: one first written before `since` stays out even if it
// was updated later. The id settles the order of equal times.
std::vector<TradeRecord> read_trades(SQLite::Database& db, BookId book, double since) {
    SQLite::Statement st(db,
                         "SELECT row_id, copy_id, kind, token, title, outcome, price, shares, "
                         "usdc, pnl, state, source, at, fee FROM trades WHERE book = ? AND "
                         "at >= ? "
                         "ORDER BY at, id");
    st.bind(1, book);
    st.bind(2, since);
    std::vector<TradeRecord> out;
    while (st.executeStep()) {
        TradeRecord r;
        r.book = book;
        r.row_id = text(st, 0);  // NULL reads as ""
        r.copy_id = text(st, 1);
        r.kind = trade_kind_from(text(st, 2)).value_or(TradeKind::buy);
        r.token = text(st, 3);
        r.title = text(st, 4);
        r.outcome = text(st, 5);
        r.price = num(st, 6);
        r.shares = num(st, 7);
        r.usdc = num(st, 8);
        r.pnl = num(st, 9);
        r.state = text(st, 10);
        r.source = text(st, 11);
        r.at = num(st, 12);
        r.fee = num(st, 13);
        out.push_back(std::move(r));
    }
    return out;
}

// What filled of an order is what the run booked of it (its row of the trades table, which holds
// the part its answer said matched at once too); an order without a row sums its trades.
std::vector<OpenOrder> read_open_orders(SQLite::Database& db, BookId book) {
    // A buy's usdc includes the fee and a sale's is net of it, so the fee is taken off or added
    // back: a buy of 5.10 and a sale of 4.90, each with a fee of 0.10, both give 5.00. Without a
    // trade row the CASE is NULL and the sum of the fills steps in, such as 10 at 0.4 plus 5 at
    // 0.6, giving 7. Fills are grouped before the join so that each order yields one row.
    SQLite::Statement st(
        db,
        "SELECT o.order_hash, o.copy_id, o.token, o.side, o.price, o.size, o.order_type, "
        "o.created_at, o.title, o.outcome, o.state, o.state_at, o.detail, "
        "COALESCE(t.shares, f.shares, 0.0), "
        "COALESCE(CASE WHEN t.kind = 'buy' THEN t.usdc - t.fee ELSE t.usdc + t.fee END, f.usdc, "
        "0.0) FROM orders o LEFT JOIN "
        "(SELECT order_hash, SUM(shares) AS shares, SUM(shares * price) AS usdc FROM order_fills "
        " WHERE book = ?1 AND UPPER(status) <> 'FAILED' GROUP BY order_hash) f "
        "ON f.order_hash = o.order_hash "
        "LEFT JOIN trades t ON t.book = o.book AND t.row_id = o.order_hash "
        "WHERE o.book = ?1 AND o.state IN ('posted', 'pending', 'resting', 'matched') "
        "ORDER BY o.created_at, o.order_hash");
    st.bind(1, book);
    std::vector<OpenOrder> out;
    while (st.executeStep()) {
        OpenOrder o;
        // Filled by position in OrderPlaced's field order; swapping two neighbouring strings or
        // numbers would still compile.
        o.order = {book,       text(st, 0), text(st, 1), text(st, 2), text(st, 3), num(st, 4),
                   num(st, 5), text(st, 6), num(st, 7),  text(st, 8), text(st, 9)};
        o.state = order_state_from(text(st, 10)).value_or(OrderState::posted);
        o.state_at = num(st, 11);
        o.detail = text(st, 12);
        o.filled_shares = num(st, 13);
        o.filled_usdc = num(st, 14);
        out.push_back(std::move(o));
    }
    return out;
}

// The tokens whose trades, decisions, orders or position still wait for names. The rows are
// read through the indexes of unnamed rows (the "+" keeps the book's own index out of the
// choice: it would read every row of the book); the positions are few.
std::vector<std::string> read_unnamed(SQLite::Database& db, BookId book, std::size_t limit) {
    // Has the same condition as the partial indexes of schema step 3. SQLite uses such an index
    // only when the query's WHERE implies the index's own, so the two must change together.
    constexpr const char* UNNAMED = "(title IN ('', 'Loading...') OR outcome IN ('', '?'))";
    // A token found in several tables appears once, ranked by its latest time: a decision at 50
    // and a position at 60 rank it at 60.
    const std::string sql =
        std::string("SELECT token, MAX(at) AS last FROM (") +
        "SELECT token, at FROM trades WHERE +book = ?1 AND " + UNNAMED +
        " UNION ALL SELECT token, decided_at FROM decisions WHERE +book = ?1 AND " + UNNAMED +
        " UNION ALL SELECT token, created_at FROM orders WHERE +book = ?1 AND " + UNNAMED +
        " UNION ALL SELECT token, updated_at FROM positions WHERE book = ?1 AND " + UNNAMED +
        ") WHERE token <> '' GROUP BY token ORDER BY last DESC, token LIMIT ?2";
    SQLite::Statement st(db, sql);
    st.bind(1, book);
    st.bind(2, static_cast<std::int64_t>(std::min<std::size_t>(limit, INT64_MAX)));
    std::vector<std::string> out;
    while (st.executeStep()) out.push_back(text(st, 0));
    return out;
}

// `first` picks the oldest read, otherwise the newest; a book with a single read gives the same
// one both ways.
std::optional<BalanceRead> read_balance(SQLite::Database& db, BookId book, bool first) {
    SQLite::Statement st(db, first ? "SELECT usdc, at FROM balance_reads WHERE book = ? "
                                     "ORDER BY at, id LIMIT 1"
                                   : "SELECT usdc, at FROM balance_reads WHERE book = ? "
                                     "ORDER BY at DESC, id DESC LIMIT 1");
    st.bind(1, book);
    if (!st.executeStep()) return std::nullopt;
    return BalanceRead{book, num(st, 0), num(st, 1)};
}

}  // namespace

double local_day_start(double wall_seconds) {
    const auto t = static_cast<std::time_t>(std::floor(wall_seconds));
    std::tm tm{};
    localtime_r(&t, &tm);
    tm.tm_hour = 0;
    tm.tm_min = 0;
    tm.tm_sec = 0;
    // Lets mktime work out whether daylight saving applies at midnight. On the day clocks go
    // forward, the flag taken from an afternoon time would put the result at 23:00 of the day
    // before.
    tm.tm_isdst = -1;
    return static_cast<double>(std::mktime(&tm));
}

// trades_since affects today_trades only; the spend window is always the hour before `now`. The
// connection must not already be in a transaction, as SQLite does not nest BEGIN. If a helper
// throws, the Transaction's destructor rolls back.
Restored restore_from(SQLite::Database& db, BookId book, const RestoreOptions& options) {
    const double now = options.now.value_or(core::wall_now());
    const double since = options.trades_since.value_or(local_day_start(now));
    // One read transaction: every list sees the same commit.
    SQLite::Transaction tx(db);
    Restored r;
    r.positions = read_positions(db, book);
    r.totals = read_totals(db, book);
    r.seen_ids = read_seen(db, book, options.max_seen);
    r.hourly_spends = read_spends(db, book, now - HOUR_S);
    r.today_trades = read_trades(db, book, since);
    r.open_orders = read_open_orders(db, book);
    r.first_balance = read_balance(db, book, true);
    r.last_balance = read_balance(db, book, false);
    r.unnamed_tokens = read_unnamed(db, book, options.max_unnamed);
    tx.commit();
    return r;
}

RestoreResult restore(const std::filesystem::path& journal_file, BookId book,
                      const RestoreOptions& options) {
    RestoreResult out;
    ReadConnection conn = open_for_reading(journal_file);
    if (!conn.db) {
        out.error = conn.error;
        return out;
    }
    try {
        // `restored` is set only after every list was read, so a failure midway leaves it empty
        // beside the error text.
        out.restored = restore_from(*conn.db, book, options);
    } catch (const std::exception& e) {
        out.error = "reading the journal " + journal_file.string() + " failed: " + e.what();
    }
    return out;
}

// Empty for an unknown pair, and also when the file can't be opened or the query fails. The UNIQUE
// (wallet, trader) constraint means at most one row can match.
std::optional<BookId> find_book(const std::filesystem::path& journal_file, std::string_view wallet,
                                std::string_view trader) {
    ReadConnection conn = open_for_reading(journal_file);
    if (!conn.db) return std::nullopt;
    try {
        SQLite::Statement st(*conn.db, "SELECT id FROM books WHERE wallet = ? AND trader = ?");
        // Both addresses go through normal_address first, because the comparison in SQL is exact.
        st.bind(1, normal_address(wallet));
        st.bind(2, normal_address(trader));
        if (st.executeStep()) return st.getColumn(0).getInt64();
    } catch (const std::exception&) {
    }
    return std::nullopt;
}

}  // namespace echolyte::journal

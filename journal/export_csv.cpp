/*
 * Turns the journal's trades, decisions or orders into CSV text by pairing a table of columns with
 * a query built from that same table, so the header and the cells share one order. The export kind
 * picks a layout, the layout yields the SQL, and each value read is written by its column's
 * format. The stream export opens the journal, counts the books, then writes the header and rows.
 * The file export wraps it, filling a temporary file that takes the final name only once
 * everything has succeeded. The date, number and field helpers keep no state and can be used
 * alone.
 */
#include "journal/export_csv.hpp"

#include <array>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <fstream>
#include <limits>
#include <ostream>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <SQLiteCpp/SQLiteCpp.h>

#include "core/numbers.hpp"
#include "journal/journal_file.hpp"
#include "journal/record_writer.hpp"

namespace echolyte::journal {

namespace fs = std::filesystem;

namespace {

enum class Format { text, number, time };

// The expression is pasted into the SELECT list as it stands, so it must be SQL over the aliases
// its FROM clause defines, and never outside input.
struct Column {
    std::string_view header;
    std::string_view expr;
    Format format;
};

// The columns of each export: header, SQL expression, how the value is written. The README
// lists them; the order is part of the file format.
constexpr std::array<Column, 14> TRADE_COLUMNS{{
    {"time", "t.at", Format::time},
    {"wallet", "b.wallet", Format::text},
    {"trader", "b.trader", Format::text},
    {"kind", "t.kind", Format::text},
    {"token", "t.token", Format::text},
    {"market", "t.title", Format::text},
    {"outcome", "t.outcome", Format::text},
    {"price", "t.price", Format::number},
    {"shares", "t.shares", Format::number},
    {"usdc", "t.usdc", Format::number},
    {"pnl", "t.pnl", Format::number},
    {"state", "t.state", Format::text},
    {"copy_id", "t.copy_id", Format::text},
    {"fee", "t.fee", Format::number},
}};
// An inner join: the wallet and trader come from the book, and a trade whose book has no row is
// left out.
constexpr std::string_view TRADE_FROM = " FROM trades t JOIN books b ON b.id = t.book";
constexpr std::string_view TRADE_TIME = "t.at";
// Times can coincide, so the id settles ties and repeated exports list such rows in the same
// order.
constexpr std::string_view TRADE_ORDER = " ORDER BY t.at, t.id";

constexpr std::array<Column, 21> DECISION_COLUMNS{{
    {"time", "d.decided_at", Format::time},
    {"wallet", "b.wallet", Format::text},
    {"trader", "b.trader", Format::text},
    {"copy_id", "d.copy_id", Format::text},
    {"trader_tx", "d.tx_hash", Format::text},
    {"token", "d.token", Format::text},
    {"market", "d.title", Format::text},
    {"outcome", "d.outcome", Format::text},
    {"side", "d.side", Format::text},
    {"verdict", "d.verdict", Format::text},
    {"reason", "d.reason", Format::text},
    {"trader_usdc", "d.trader_usdc", Format::number},
    {"price", "d.price", Format::number},
    {"shares", "d.shares", Format::number},
    {"usdc", "d.usdc", Format::number},
    {"fill_detected", "s.detected_at", Format::time},
    {"decided", "s.decided_at", Format::time},
    {"signed", "s.signed_at", Format::time},
    {"posted", "s.posted_at", Format::time},
    {"answered", "s.answered_at", Format::time},
    {"first_fill", "s.first_fill_at", Format::time},
}};
// Stages are joined with LEFT JOIN because a decision may have none recorded; it still gets its
// row, with the six stage times empty.
constexpr std::string_view DECISION_FROM =
    " FROM decisions d JOIN books b ON b.id = d.book LEFT JOIN copy_stages s "
    "ON s.book = d.book AND s.copy_id = d.copy_id";
constexpr std::string_view DECISION_TIME = "d.decided_at";
constexpr std::string_view DECISION_ORDER = " ORDER BY d.decided_at, d.id";

// The fee is taken back out of the booked money: a buy booked at 10.2 with a fee of 0.2 gives
// 10.0, and so does a sale booked at 9.8 with the same fee. For an order without a trades row,
// t.kind is NULL and the CASE takes its ELSE branch, but the sum there is NULL too, so COALESCE
// moves on to the summed fills and then to 0.0.
constexpr std::array<Column, 17> ORDER_COLUMNS{{
    {"time", "o.created_at", Format::time},
    {"wallet", "b.wallet", Format::text},
    {"trader", "b.trader", Format::text},
    {"order_hash", "o.order_hash", Format::text},
    {"copy_id", "o.copy_id", Format::text},
    {"token", "o.token", Format::text},
    {"market", "o.title", Format::text},
    {"outcome", "o.outcome", Format::text},
    {"side", "o.side", Format::text},
    {"price", "o.price", Format::number},
    {"size", "o.size", Format::number},
    {"order_type", "o.order_type", Format::text},
    {"state", "o.state", Format::text},
    {"state_time", "o.state_at", Format::time},
    {"filled_shares", "COALESCE(t.shares, f.shares, 0.0)", Format::number},
    {"filled_usdc",
     "COALESCE(CASE WHEN t.kind = 'buy' THEN t.usdc - t.fee ELSE t.usdc + t.fee END, f.usdc, 0.0)",
     Format::number},
    {"detail", "o.detail", Format::text},
}};
// What filled of an order is what the run booked of it, from the exchange's reports: its row of
// the trades table (shares, and money before the fee), which also holds what the order's answer
// said matched at once, a part no trade record of its own may carry. An order without a row
// (written by an older version) sums its trades.
constexpr std::string_view ORDER_FROM =
    " FROM orders o JOIN books b ON b.id = o.book LEFT JOIN "
    "(SELECT book, order_hash, SUM(shares) AS shares, SUM(shares * price) AS usdc "
    " FROM order_fills WHERE UPPER(status) <> 'FAILED' GROUP BY book, order_hash) f "
    "ON f.book = o.book AND f.order_hash = o.order_hash "
    "LEFT JOIN trades t ON t.book = o.book AND t.row_id = o.order_hash";
constexpr std::string_view ORDER_TIME = "o.created_at";
constexpr std::string_view ORDER_ORDER = " ORDER BY o.created_at, o.order_hash";

// The length is written out here and must follow the column table: if it stayed shorter,
// export_columns would miss the last headers while the file still had them.
constexpr std::array<std::string_view, 14> TRADE_HEADERS = [] {
    std::array<std::string_view, 14> h{};
    for (std::size_t i = 0; i < h.size(); ++i) h[i] = TRADE_COLUMNS[i].header;
    return h;
}();
constexpr std::array<std::string_view, 21> DECISION_HEADERS = [] {
    std::array<std::string_view, 21> h{};
    for (std::size_t i = 0; i < h.size(); ++i) h[i] = DECISION_COLUMNS[i].header;
    return h;
}();
constexpr std::array<std::string_view, 17> ORDER_HEADERS = [] {
    std::array<std::string_view, 17> h{};
    for (std::size_t i = 0; i < h.size(); ++i) h[i] = ORDER_COLUMNS[i].header;
    return h;
}();

// Holds only views of the constants above, which live as long as the program, so it can be copied
// and returned freely.
struct Layout {
    std::span<const Column> columns;
    std::string_view from;   ///< the tables, the row's book joined as b
    std::string_view time;   ///< the row's time, which --since compares
    std::string_view order;  ///< the rows' order within the file
};

Layout layout_of(ExportKind what) {
    switch (what) {
        case ExportKind::decisions:
            return {DECISION_COLUMNS, DECISION_FROM, DECISION_TIME, DECISION_ORDER};
        case ExportKind::orders:
            return {ORDER_COLUMNS, ORDER_FROM, ORDER_TIME, ORDER_ORDER};
        case ExportKind::trades:
            break;
    }
    // Trades are returned after the switch, so every path yields a layout while the switch still
    // names each kind.
    return {TRADE_COLUMNS, TRADE_FROM, TRADE_TIME, TRADE_ORDER};
}

// The rows of the books the export covers: every book, or those copying one trader (book keys
// are in their normal form, as the writer stores them).
std::string select_sql(const Layout& layout) {
    std::string sql = "SELECT ";
    // Column i of the result is columns[i] of the layout; export_csv relies on this when it picks
    // the format for a cell.
    for (std::size_t i = 0; i < layout.columns.size(); ++i) {
        if (i) sql += ", ";
        sql += layout.columns[i].expr;
    }
    sql += layout.from;
    sql += " WHERE ";
    sql += layout.time;
    // ?1 is the earliest time and ?2 the trader. The numbered ?2 appears twice but is bound once,
    // and NULL there turns the trader filter off. A row whose time is NULL fails the comparison
    // and is not exported.
    sql += " >= ?1 AND (?2 IS NULL OR b.trader = ?2)";
    sql += layout.order;
    return sql;
}

constexpr std::string_view BOOKS_SQL = "SELECT COUNT(*) FROM books WHERE ?1 IS NULL OR trader = ?1";

// Addresses are normalised before binding because SQL compares them exactly with the stored form;
// an address typed in another case would otherwise match no book.
void bind_trader(SQLite::Statement& st, int index, const std::optional<std::string>& trader) {
    if (trader)
        st.bind(index, normal_address(*trader));
    else
        st.bind(index);  // NULL: every book
}

// NULL has to be caught first, since reading it as a number would give 0 and a stage that never
// happened would show as 1970. It becomes an empty cell, the same as an empty text.
std::string cell(const SQLite::Column& c, Format format) {
    if (c.isNull()) return {};
    switch (format) {
        case Format::number:
            return csv_number(c.getDouble());
        case Format::time:
            return iso_utc(c.getDouble());
        case Format::text:
            break;
    }
    return csv_field(c.getString());
}

constexpr const char* LINE_END = "\r\n";

/// Days since 1970-01-01 of a proleptic Gregorian date.
long long days_from_civil(long long y, unsigned m, unsigned d) {
    // The year is counted from March, so that a leap day falls at its end and shifts no later
    // month; January and February belong to the year before. 1970-01-01 thus becomes year 1969,
    // month 10.
    y -= m <= 2 ? 1 : 0;
    // An era is 400 years, or 146097 days. The shift by 399 makes the division round down for
    // negative years, which keeps yoe within 0 to 399.
    const long long era = (y >= 0 ? y : y - 399) / 400;
    const auto yoe = static_cast<unsigned>(y - era * 400);
    const unsigned mp = m > 2 ? m - 3 : m + 9;  // March is month 0
    // Days before each month, counted from March: month 0 gives 0, month 1 gives 31, month 2 gives
    // 61.
    const unsigned doy = (153 * mp + 2) / 5 + d - 1;
    const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    // 719468 is the day number of 1970-01-01 on this count: era 4, yoe 369 and doy 306 give 584388
    // + 135080 = 719468, so that date returns 0.
    return era * 146097 + static_cast<long long>(doe) - 719468;
}

bool leap(long long y) {
    return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
}

}  // namespace

// The returned span refers to constants, so callers may keep it.
std::span<const std::string_view> export_columns(ExportKind what) {
    switch (what) {
        case ExportKind::decisions:
            return DECISION_HEADERS;
        case ExportKind::orders:
            return ORDER_HEADERS;
        case ExportKind::trades:
            break;
    }
    return TRADE_HEADERS;
}

// The match is exact, including case.
std::optional<ExportKind> parse_export_kind(std::string_view text) {
    if (text == "trades") return ExportKind::trades;
    if (text == "decisions") return ExportKind::decisions;
    if (text == "orders") return ExportKind::orders;
    return std::nullopt;
}

std::optional<double> parse_utc_date(std::string_view text) {
    // The length check comes first, so the fixed positions read below all exist.
    if (text.size() != 10 || text[4] != '-' || text[7] != '-') return std::nullopt;
    auto digits = [&](std::size_t from, std::size_t n) -> std::optional<unsigned> {
        unsigned v = 0;
        for (std::size_t i = from; i < from + n; ++i) {
            if (text[i] < '0' || text[i] > '9') return std::nullopt;
            v = v * 10 + static_cast<unsigned>(text[i] - '0');
        }
        return v;
    };
    auto y = digits(0, 4);
    auto m = digits(5, 2);
    auto d = digits(8, 2);
    if (!y || !m || !d || *m < 1 || *m > 12 || *d < 1) return std::nullopt;
    constexpr unsigned DAYS[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    // The month was checked above, so the index is within 0 to 11. February 2024 ends on 29 and
    // February 2023 on 28.
    const unsigned last = DAYS[*m - 1] + (*m == 2 && leap(*y) ? 1 : 0);
    if (*d > last) return std::nullopt;
    return static_cast<double>(days_from_civil(*y, *m, *d)) * 86400.0;
}

std::string iso_utc(double wall_seconds) {
    if (!std::isfinite(wall_seconds)) return {};
    // Rounding down rather than towards zero keeps the fraction positive before 1970: -0.25
    // becomes second -1 and 750 ms.
    double whole = std::floor(wall_seconds);
    auto ms = static_cast<int>(std::nearbyint((wall_seconds - whole) * 1000.0));
    // Rounding can reach a full second: 59.9996 gives 1000 ms, which is carried over to print
    // 00:01:00.000 rather than a four-digit fraction.
    if (ms >= 1000) {
        whole += 1.0;
        ms -= 1000;
    }
    const auto t = static_cast<std::time_t>(whole);
    std::tm tm{};
    if (gmtime_r(&t, &tm) == nullptr) return {};
    // Large enough for seven ints at their full width of 11 characters, the seven separators and
    // the terminator, 85 in all.
    char buf[96];
    std::snprintf(buf, sizeof buf, "%04d-%02d-%02dT%02d:%02d:%02d.%03dZ", tm.tm_year + 1900,
                  tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec, ms);
    return buf;
}

std::string csv_number(double value) {
    if (!std::isfinite(value)) return {};
    // Amounts, prices and shares have at most six decimals (the exchange's base unit); what lies
    // beyond is the noise of summing binary fractions (13.056299999999998).
    std::string text = core::format_fixed(value, NUMBER_DECIMALS);
    const std::size_t point = text.find('.');
    if (point != std::string::npos) {
        // "13.056300" is cut to "13.0563"; for "2.000000" the last character that is not a zero is
        // the point itself, so one zero is kept.
        std::size_t end = text.find_last_not_of('0');
        if (end == point) ++end;  // one decimal stays: "2.0"
        text.resize(end + 1);
    }
    // A tiny negative such as -0.0000001 rounds to zero but keeps its sign until here.
    if (text == "-0.0") text = "0.0";
    return text;
}

std::string csv_field(std::string_view text) {
    if (text.find_first_of(",\"\r\n") == std::string_view::npos) return std::string(text);
    std::string out;
    out.reserve(text.size() + 2);
    out += '"';
    for (char c : text) {
        if (c == '"') out += '"';
        out += c;
    }
    out += '"';
    return out;
}

ExportResult export_csv(const fs::path& journal_file, std::ostream& out,
                        const ExportOptions& options) {
    ExportResult result;
    ReadConnection conn = open_for_reading(journal_file);
    if (!conn.db) {
        result.error = conn.error;
        return result;
    }
    const Layout layout = layout_of(options.what);
    try {
        SQLite::Statement books(*conn.db, std::string(BOOKS_SQL));
        bind_trader(books, 1, options.trader);
        if (books.executeStep())
            result.books = static_cast<std::size_t>(books.getColumn(0).getInt64());
        // Prepared before the header is written, so a query the journal's tables cannot answer
        // fails with nothing in the output.
        SQLite::Statement st(*conn.db, select_sql(layout));
        // Without a start time the lowest double is bound, which every stored number passes, so
        // one query serves both cases.
        st.bind(1, options.since.value_or(std::numeric_limits<double>::lowest()));
        bind_trader(st, 2, options.trader);
        std::string line;
        for (std::size_t i = 0; i < layout.columns.size(); ++i) {
            if (i) line += ',';
            line += layout.columns[i].header;
        }
        out << line << LINE_END;
        while (st.executeStep()) {
            line.clear();
            for (std::size_t i = 0; i < layout.columns.size(); ++i) {
                if (i) line += ',';
                line += cell(st.getColumn(static_cast<int>(i)), layout.columns[i].format);
            }
            out << line << LINE_END;
            ++result.rows;
        }
    } catch (const std::exception& e) {
        // An error midway leaves the rows already written in the stream; callers must go by ok,
        // not by the output.
        result.error = "reading the journal " + journal_file.string() + " failed: " + e.what();
        return result;
    }
    out.flush();
    // One check at the end is enough, as a stream that has failed stays failed and ignores later
    // writes.
    if (!out) {
        result.error = "writing the export failed";
        return result;
    }
    result.ok = true;
    return result;
}

ExportResult export_csv_file(const fs::path& journal_file, const fs::path& csv_file,
                             const ExportOptions& options) {
    fs::path temp = csv_file;
    // The suffix is added to the full target path, so both files share a directory and the rename
    // stays within one file system. The process id keeps exports by different processes apart.
    temp += ".part-" + std::to_string(::getpid());
    // O_EXCL refuses a name that already exists, so the file written, and later removed on
    // failure, is one this call created. Mode 0600 applies from creation and survives both the
    // reopening below and the rename.
    const int fd = ::open(temp.c_str(), O_CREAT | O_EXCL | O_WRONLY | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) {
        ExportResult r;
        r.error = "cannot write " + temp.string() + ": " + std::strerror(errno);
        return r;
    }
    ::close(fd);
    ExportResult r;
    {
        std::ofstream out(temp, std::ios::binary | std::ios::trunc);
        if (!out) {
            r.error = "cannot write " + temp.string();
        } else {
            r = export_csv(journal_file, out, options);
            // Closing writes out what is still buffered and can itself fail, for instance on a
            // full disk, so the stream is checked again afterwards. An error from export_csv is
            // kept, as it names the earlier cause.
            out.close();
            if (r.ok && !out) {
                r.ok = false;
                r.error = "writing " + temp.string() + " failed";
            }
        }
    }
    std::error_code ec;
    if (r.ok) {
        // Replaces an existing target in one step, so a reader sees the old file or the complete
        // new one. The stream was closed at the end of the block above.
        fs::rename(temp, csv_file, ec);
        if (ec) {
            r.ok = false;
            r.error = "cannot write " + csv_file.string() + ": " + ec.message();
        }
    }
    // The outcome of the removal is ignored, so the caller still gets the error that stopped the
    // export; an earlier file at the target is left as it was.
    if (!r.ok) fs::remove(temp, ec);  // our own partial file
    return r;
}

}  // namespace echolyte::journal

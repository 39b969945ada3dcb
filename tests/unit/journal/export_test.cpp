// CSV export: parsed back, every field equals the journal's rows, also under a locale whose
// decimal separator is a comma; the command line front end.
#include <algorithm>
#include <array>
#include <cctype>
#include <clocale>
#include <cstdio>
#include <locale>
#include <sstream>

#include <sys/wait.h>

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/lsan_interface.h>
#endif

#include "core/numbers.hpp"
#include "journal/export_csv.hpp"
#include "support.hpp"

namespace echolyte::journal::test {
namespace {

constexpr double T0 = 1767225600.0;  // 2026-01-01T00:00:00Z
const std::string WALLET_A = "0xaaaa";
const std::string TRADER_A = "0xbbbb";

/// Puts the process under a German locale (decimal comma) for its lifetime. When the system
/// has none, one with only the number format is built into the scratch directory.
class CommaLocale {
  public:
    // Stops at the first installed name that takes effect. Otherwise it compiles a small locale
    // into scratch and points LOCPATH at it. No failure is reported from here, so a caller asks
    // active() before relying on the comma.
    explicit CommaLocale(const fs::path& scratch) {
        for (const char* name : {"de_DE.UTF-8", "de_DE.utf8", "de_DE"})
            if (activate(name)) return;
        const fs::path src = scratch / "comma.src";
        write_file(src,
                   "LC_NUMERIC\ndecimal_point \"<U002C>\"\nthousands_sep \"<U002E>\"\n"
                   "grouping 3;3\nEND LC_NUMERIC\n");
        // -c makes localedef write its output in spite of warnings, which a source with LC_NUMERIC
        // alone brings. glibc reduces the codeset in "de_DE.UTF-8" to "utf8" when it searches, so
        // the directory is named de_DE.utf8.
        const std::string cmd = "localedef -c -i '" + src.string() + "' -f UTF-8 '" +
                                (scratch / "de_DE.utf8").string() + "' >/dev/null 2>&1";
        (void)std::system(cmd.c_str());
        ::setenv("LOCPATH", scratch.c_str(), 1);
        activate("de_DE.UTF-8");
    }
    // Puts back both the C and the C++ locale, which are global to the process, so later tests do
    // not inherit the comma. Declare the scratch directory first, so that it outlives this object.
    ~CommaLocale() {
        std::setlocale(LC_ALL, "C");
        std::locale::global(std::locale::classic());
        ::unsetenv("LOCPATH");
    }
    CommaLocale(const CommaLocale&) = delete;
    CommaLocale& operator=(const CommaLocale&) = delete;

    /// True when numbers are now printed with a comma by printf.
    [[nodiscard]] bool active() const {
        // 1.5 is exact in binary, so the separator is all that can vary. This looks at the C
        // library only; the global C++ locale may have stayed classic.
        char buf[16];
        std::snprintf(buf, sizeof buf, "%.1f", 1.5);
        return std::string(buf) == "1,5";
    }

  private:
    // Switches the C library first, then the C++ streams. The result speaks for the C library
    // alone: false means that it does not know the name and nothing was changed.
    static bool activate(const char* name) {
#if defined(__SANITIZE_ADDRESS__)
        // glibc keeps what it loads for a locale found through LOCPATH for the life of the
        // process; the leak checker would call that a leak.
        __lsan::ScopedDisabler keep_locale_data;
#endif
        if (std::setlocale(LC_NUMERIC, name) == nullptr) return false;
        try {
            // Only the numeric facets come from the named locale; the rest stay classic. The
            // constructor throws for a name the C++ library does not accept, and the C half set
            // above still holds then, so the exception is dropped.
            std::locale::global(std::locale(std::locale::classic(), name, std::locale::numeric));
        } catch (const std::exception&) {
        }
        return true;
    }
};

// Exports into memory, checks the header and the row count against the parsed text, and returns
// the data rows without the header, so index 0 is the first record. It returns a value, so it can
// use only EXPECT checks: GoogleTest's ASSERT macros need a void function.
std::vector<std::vector<std::string>> export_rows(const fs::path& file, ExportKind what,
                                                  std::optional<double> since = std::nullopt) {
    std::ostringstream out;
    ExportOptions options;
    options.what = what;
    options.since = since;
    ExportResult r = export_csv(file, out, options);
    EXPECT_TRUE(r.ok) << r.error;
    auto rows = parse_csv(out.str());
    EXPECT_FALSE(rows.empty());
    if (rows.empty()) return rows;
    const auto columns = export_columns(what);
    EXPECT_EQ(rows.front(), std::vector<std::string>(columns.begin(), columns.end()));
    EXPECT_EQ(r.rows, rows.size() - 1);
    rows.erase(rows.begin());
    return rows;
}

// One wallet copying two traders: a book each, both buying the same token, trader A also
// another one, written interleaved in time.
const std::string WALLET = "0x5555555555555555555555555555555555555555";
const std::string TRADER_1 = "0xabcdef0123456789abcdef0123456789abcdef01";
const std::string TRADER_2 = "0x00000000000000000000000000000000000000fe";
const std::string SHARED_TOKEN = "777";

// Members are initialised in this order, so dir must stay ahead of data, which is built from its
// path. The journal object is local to the constructor; the tests get only the path of the
// finished file.
struct TwoBooks {
    TempDir dir;
    fs::path data = dir.path() / "data";
    fs::path file;

    TwoBooks() {
        auto j = open_clean(data);
        file = j->file();
        // The book keys take any case; the export names them in lower case.
        const BookId a = j->book(WALLET, checksum_case(TRADER_1)).value();
        const BookId b = j->book(WALLET, TRADER_2).value();
        std::vector<Record> batch;
        // Each call adds one decision, one order and one trade that share an id, so all three
        // kinds of export have the same three copies to show. For id "a1" the order id is "0xoa1".
        auto copy = [&](BookId book, const std::string& id, const std::string& token, double at) {
            batch.push_back(CopyDecision{book, id, "0xtx" + id, token, "BUY", Verdict::copied, "",
                                         10, 0.5, 2, 1, at, "Rain?", "Yes"});
            batch.push_back(
                OrderPlaced{book, "0xo" + id, id, token, "BUY", 0.5, 2, "FOK", at, "Rain?", "Yes"});
            batch.push_back(TradeRecord{book, "0xo" + id, id, TradeKind::buy, token, "Rain?", "Yes",
                                        0.5, 2, 1, 0, "filled", "BC", at});
        };
        // The second book's copy lies between the two of the first. An export that went book by
        // book would give a1, a2, b1 instead of a1, b1, a2.
        copy(a, "a1", SHARED_TOKEN, T0 + 1);
        copy(b, "b1", SHARED_TOKEN, T0 + 2);
        copy(a, "a2", "111", T0 + 3);
        EXPECT_TRUE(j->write_and_wait(batch));
    }

    /// Upper-case hex digits after a lower-case "0x", as a checksummed address has some.
    static std::string checksum_case(const std::string& address) {
        std::string out = address;
        // Starts after "0x" and takes every second character: "0xabcdef01" becomes "0xAbCdEf01".
        // Digits pass through toupper unchanged.
        for (std::size_t i = 2; i < out.size(); i += 2)
            out[i] = static_cast<char>(std::toupper(out[i]));
        return out;
    }
};

/// (trader, copy_id) of each exported row, in file order; `rows` as parsed, header first.
std::vector<std::pair<std::string, std::string>> traders_and_copies(
    const std::vector<std::vector<std::string>>& rows) {
    std::vector<std::pair<std::string, std::string>> out;
    if (rows.empty()) return out;
    const auto& header = rows.front();
    // Looks columns up by name because they do not sit at the same place in every export: copy_id
    // is at index 3 in the decisions and 4 in the orders. A name that is not found gives
    // header.size(), which the range check below turns into a failure.
    const auto at = [&](std::string_view name) {
        return static_cast<std::size_t>(std::find(header.begin(), header.end(), name) -
                                        header.begin());
    };
    const std::size_t trader = at("trader");
    const std::size_t copy = at("copy_id");
    for (std::size_t i = 1; i < rows.size(); ++i) {
        EXPECT_LT(std::max(trader, copy), rows[i].size());
        // EXPECT_LT only records the failure; without this the row would be read past its end.
        if (std::max(trader, copy) >= rows[i].size()) continue;
        out.emplace_back(rows[i][trader], rows[i][copy]);
    }
    return out;
}

TEST(JournalExport, ParsedBackEqualsTheRowsUnderACommaLocale) {
    TempDir dir;
    // Declared after dir, so it is destroyed first, while the directory that may hold the compiled
    // locale is still there.
    CommaLocale locale(dir.path());
    if (!locale.active()) std::puts("note: no comma locale could be set; testing in the C locale");

    auto j = open_clean(dir.path() / "data");
    const BookId a = j->book(WALLET_A, TRADER_A).value();
    const BookId b = j->book("0xcccc", "0xdddd").value();
    const std::string tricky = "Trump, Biden or \"someone\" else?\r\nSecond line";
    const std::string unicode = "Über – 日本, ok";
    ASSERT_TRUE(j->write_and_wait({
        TradeRecord{a, "c1", "c1", TradeKind::buy, "111", tricky, "Yes", 0.57, 1.75, 0.9975, 0.0,
                    "filled", "BC", T0 + 1.25, 0.0153},
        TradeRecord{b, "", "", TradeKind::auto_sell, "222", unicode, "No", 0.99, 123456.789, 1e-05,
                    -2.5, "", "", T0 + 2.0},
        CopyDecision{a, "c1", "0xtx", "111", "BUY", Verdict::failed,
                     "not enough balance / allowance: \"x\", y", 5.7, 0.57, 1.75, 0.9975, T0,
                     tricky, "Yes"},
        CopyStage{a, "c1", Stage::fill_detected, T0 - 0.5},
        CopyStage{a, "c1", Stage::order_posted, T0 + 0.015},
        OrderPlaced{a, "0xo", "c1", "111", "BUY", 0.57, 1.75, "GTC", T0 + 0.01, unicode, "Yes"},
        OrderFill{a, "0xo", "t1", 1.0, 0.57, "CONFIRMED", T0 + 1.0},
        OrderFill{a, "0xo", "t2", 0.5, 0.57, "FAILED", T0 + 1.0},
        OrderStateChange{a, "0xo", OrderState::cancelled, T0 + 60.0, "expired, \"TTL\""},
    }));

    // Both books appear in one list ordered by time. The expected texts fix the number form as
    // well: 1e-05 is written "0.00001", and the last value, left out of the second record, is
    // written "0.0".
    EXPECT_EQ(export_rows(j->file(), ExportKind::trades),
              (std::vector<std::vector<std::string>>{
                  {"2026-01-01T00:00:01.250Z", WALLET_A, TRADER_A, "buy", "111", tricky, "Yes",
                   "0.57", "1.75", "0.9975", "0.0", "filled", "c1", "0.0153"},
                  {"2026-01-01T00:00:02.000Z", "0xcccc", "0xdddd", "auto-sell", "222", unicode,
                   "No", "0.99", "123456.789", "0.00001", "-2.5", "", "", "0.0"},
              }));
    // The last six columns hold stage times. Only two stages were recorded: fill_detected at T0 -
    // 0.5 fills the first of them and order_posted at T0 + 0.015 the fourth; the others stay
    // empty, not zero, which would read as 1970.
    EXPECT_EQ(export_rows(j->file(), ExportKind::decisions),
              (std::vector<std::vector<std::string>>{
                  {"2026-01-01T00:00:00.000Z",
                   WALLET_A,
                   TRADER_A,
                   "c1",
                   "0xtx",
                   "111",
                   tricky,
                   "Yes",
                   "BUY",
                   "failed",
                   "not enough balance / allowance: \"x\", y",
                   "5.7",
                   "0.57",
                   "1.75",
                   "0.9975",
                   "2025-12-31T23:59:59.500Z",
                   "",
                   "",
                   "2026-01-01T00:00:00.015Z",
                   "",
                   ""},
              }));
    // One row gathers the order, its last state and its fills. t1 counts, 1 share at 0.57 giving
    // 0.57; t2 with 0.5 shares is FAILED and does not, or the filled size would be 1.5. The cancel
    // time is T0 + 60, hence 00:01:00.
    EXPECT_EQ(export_rows(j->file(), ExportKind::orders),
              (std::vector<std::vector<std::string>>{
                  {"2026-01-01T00:00:00.010Z", WALLET_A, TRADER_A, "0xo", "c1", "111", unicode,
                   "Yes", "BUY", "0.57", "1.75", "GTC", "cancelled", "2026-01-01T00:01:00.000Z",
                   "1.0", "0.57", "expired, \"TTL\""},
              }));

    // Every number reads back as the value stored.
    const auto trades = export_rows(j->file(), ExportKind::trades);
    // The comparison is exact, and the comma locale, if there is one, is still in force, so
    // parse_double has to read the point whatever the locale says. Index 1 is the second record.
    EXPECT_EQ(core::parse_double(trades[1][8]), 123456.789);
    EXPECT_EQ(core::parse_double(trades[1][9]), 1e-05);

    // The file form: the same bytes, owner-only, and no partial file left behind.
    const fs::path csv = dir.path() / "out.csv";
    ExportOptions options;
    ExportResult r = export_csv_file(j->file(), csv, options);
    ASSERT_TRUE(r.ok) << r.error;
    EXPECT_EQ(r.rows, 2u);
    std::ostringstream direct;
    (void)export_csv(j->file(), direct, options);
    EXPECT_EQ(read_file(csv), direct.str());
    for (const auto& e : fs::directory_iterator(dir.path()))
        EXPECT_EQ(e.path().filename().string().find(".part-"), std::string::npos) << e.path();
    EXPECT_EQ(fs::status(csv).permissions() & fs::perms::all,
              fs::perms::owner_read | fs::perms::owner_write);
}

// Every kind of export has the trader of each row's book beside its wallet; asked for one
// trader (any case) it holds that trader's books only, each in the order of time.
TEST(JournalExport, EachRowNamesItsTraderAndOneTraderCanBeChosen) {
    TwoBooks j;
    for (ExportKind what : {ExportKind::trades, ExportKind::decisions, ExportKind::orders}) {
        const auto columns = export_columns(what);
        SCOPED_TRACE(static_cast<int>(what));
        ASSERT_GE(columns.size(), 3u);
        EXPECT_EQ(columns[1], "wallet");
        EXPECT_EQ(columns[2], "trader");

        const std::vector<std::pair<std::string, std::string>> all{
            {TRADER_1, "a1"}, {TRADER_2, "b1"}, {TRADER_1, "a2"}};
        struct Case {
            std::optional<std::string> trader;
            std::size_t books;
            std::vector<std::pair<std::string, std::string>> rows;
        };
        // Case is ignored throughout the address: the checksummed form selects the same two rows
        // as the lower-case one, and "0X...FE" matches although even its prefix is in upper case.
        // An address without a book is still a successful export, with 0 books and 0 rows.
        const std::vector<Case> cases{
            {std::nullopt, 2, all},
            {TRADER_1, 1, {all[0], all[2]}},
            {TwoBooks::checksum_case(TRADER_1), 1, {all[0], all[2]}},
            {"0X00000000000000000000000000000000000000FE", 1, {all[1]}},
            {"0x" + std::string(40, '9'), 0, {}},
        };
        for (const auto& c : cases) {
            SCOPED_TRACE(c.trader.value_or("every book"));
            std::ostringstream out;
            ExportOptions options;
            options.what = what;
            options.trader = c.trader;
            const ExportResult r = export_csv(j.file, out, options);
            ASSERT_TRUE(r.ok) << r.error;
            EXPECT_EQ(r.books, c.books);
            EXPECT_EQ(r.rows, c.rows.size());
            const auto rows = parse_csv(out.str());
            ASSERT_FALSE(rows.empty());
            EXPECT_EQ(rows.front(), std::vector<std::string>(columns.begin(), columns.end()));
            EXPECT_EQ(traders_and_copies(rows), c.rows);
            for (std::size_t i = 1; i < rows.size(); ++i) EXPECT_EQ(rows[i][1], WALLET);
        }
    }
}

TEST(JournalExport, NumbersKeepTheirOwnDecimalsNotTheNoiseOfSums) {
    TempDir dir;
    auto j = open_clean(dir.path());
    const BookId a = j->book(WALLET_A, TRADER_A).value();
    // Amounts worked out in binary carry a tail no amount of the exchange has.
    const double summed = 0.57 * 22.906;  // 13.056419999999997
    // If the product had no binary tail, the test would prove nothing, so the tail itself is
    // checked first.
    ASSERT_NE(core::py_repr(summed), "13.05642");
    ASSERT_TRUE(j->write_and_wait({TradeRecord{a, "", "", TradeKind::sell, "1", "", "", 0.123456,
                                               0.1 + 0.2, summed, -0.1 - 0.2, "", "", T0}}));
    const auto rows = export_rows(j->file(), ExportKind::trades);
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0][7], "0.123456");  // six decimals kept
    EXPECT_EQ(rows[0][8], "0.3");
    EXPECT_EQ(rows[0][9], "13.05642");
    EXPECT_EQ(rows[0][10], "-0.3");
}

TEST(JournalExport, EveryNumberIsPlainDecimalWithTheDecimalsItHas) {
    // Values are rounded to six decimals and lose their trailing zeros, but keep at least one
    // decimal: 0.123456789 gives "0.123457" and 2.0 stays "2.0". NaN becomes an empty field.
    const std::vector<std::pair<double, std::string>> cases{
        {13.056299999999998, "13.0563"},
        {0.1 + 0.2, "0.3"},
        {2.0, "2.0"},
        {0.0, "0.0"},
        {-0.0000001, "0.0"},  // rounds to zero: no sign
        {-2.5, "-2.5"},
        {1e-05, "0.00001"},  // never an exponent
        {0.123456789, "0.123457"},
        {123456789012.25, "123456789012.25"},
        {1e17, "100000000000000000.0"},
        {std::numeric_limits<double>::quiet_NaN(), ""},
    };
    for (const auto& [value, text] : cases) EXPECT_EQ(csv_number(value), text) << value;
}

// What filled of an order is what the exchange reported and the run booked, the part its answer
// said matched at once included (no trade record of its own carries that part), never the size
// that was asked for.
TEST(JournalExport, AnOrderCarriesWhatFilledOfIt) {
    TempDir dir;
    auto j = open_clean(dir.path());
    const BookId a = j->book(WALLET_A, TRADER_A).value();
    // Gives an order with its end state one second later. The order id doubles as the copy id. No
    // fills are added here, so each case below says itself what filled.
    auto order = [&](const char* id, const char* side, double size, OrderState state, double at) {
        return std::vector<Record>{
            OrderPlaced{a, id, id, "1", side, 0.5, size, "GTC", at, "Rain?", "Yes"},
            OrderStateChange{a, id, state, at + 1, ""}};
    };
    std::vector<Record> batch;
    auto add = [&](std::vector<Record> more) {
        for (auto& r : more) batch.push_back(std::move(r));
    };
    // Filled at once by its answer, then confirmed: its trade added nothing to record.
    add(order("0xconfirmed", "BUY", 10, OrderState::confirmed, T0));
    // 10 shares at 0.5 make 5.0 filled. The 5.05 stored in the trade includes the 0.05 fee, which
    // must stay out of the filled amount.
    add({TradeRecord{a, "0xconfirmed", "c", TradeKind::buy, "1", "Rain?", "Yes", 0.5, 10, 5.05, 0,
                     "filled", "BC", T0, 0.05}});
    // Four of ten matched by its answer, one more later, then cancelled; a failed trade is no
    // fill.
    add(order("0xpartly", "BUY", 10, OrderState::cancelled, T0 + 10));
    // The trade row already holds the share reported by t1: 4 + 1 = 5, worth 2.5 at 0.5. Adding t1
    // again would give 6, and counting the failed t2 more still.
    add({TradeRecord{a, "0xpartly", "p", TradeKind::buy, "1", "Rain?", "Yes", 0.5, 5, 2.5, 0,
                     "cancelled", "BC", T0 + 10},
         OrderFill{a, "0xpartly", "t1", 1, 0.5, "CONFIRMED", T0 + 11},
         OrderFill{a, "0xpartly", "t2", 3, 0.5, "FAILED", T0 + 12}});
    // A sale: its proceeds are net of the fee; the amount filled is before it.
    add(order("0xsale", "SELL", 3, OrderState::confirmed, T0 + 20));
    // 3 shares at 0.6 are 1.8; the 1.77 stored is what remains after the fee of 0.03.
    add({TradeRecord{a, "0xsale", "s", TradeKind::auto_sell, "1", "Rain?", "Yes", 0.6, 3, 1.77,
                     0.27, "filled", "", T0 + 20, 0.03}});
    // An order without a row of its own counts its trades.
    add(order("0xnorow", "BUY", 4, OrderState::confirmed, T0 + 30));
    // With no trade record, the confirmed fill is the only source: 2 shares at 0.45 give 0.9, not
    // the 4 shares asked for.
    add({OrderFill{a, "0xnorow", "t3", 2, 0.45, "CONFIRMED", T0 + 31}});
    ASSERT_TRUE(j->write_and_wait(batch));

    const auto rows = export_rows(j->file(), ExportKind::orders);
    ASSERT_EQ(rows.size(), 4u);
    const std::vector<std::array<std::string, 4>> expected{
        {"0xconfirmed", "10.0", "10.0", "5.0"},
        {"0xpartly", "10.0", "5.0", "2.5"},
        {"0xsale", "3.0", "3.0", "1.8"},
        {"0xnorow", "4.0", "2.0", "0.9"},
    };
    for (std::size_t i = 0; i < rows.size(); ++i) {
        SCOPED_TRACE(expected[i][0]);
        EXPECT_EQ(rows[i][3], expected[i][0]);
        EXPECT_EQ(rows[i][10], expected[i][1]);  // size, as asked
        EXPECT_EQ(rows[i][14], expected[i][2]);  // filled_shares
        EXPECT_EQ(rows[i][15], expected[i][3]);  // filled_usdc
    }
}

TEST(JournalExport, SinceKeepsRowsFromThatDayOn) {
    TempDir dir;
    auto j = open_clean(dir.path());
    const BookId a = j->book(WALLET_A, TRADER_A).value();
    std::vector<Record> batch;
    for (double at : {T0 - 0.001, T0}) {
        batch.push_back(
            TradeRecord{a, "", "", TradeKind::buy, "1", "", "", 0.5, 1, 0.5, 0, "", "", at});
        // to_string writes six decimals, so the two ids differ: "c1767225599.999000" and
        // "c1767225600.000000".
        batch.push_back(CopyDecision{a, "c" + std::to_string(at), "tx", "1", "BUY",
                                     Verdict::skipped, "", 1, 1, 1, 1, at, "", ""});
        batch.push_back(
            OrderPlaced{a, "0x" + std::to_string(at), "c", "1", "BUY", 0.5, 1, "GTC", at, "", ""});
    }
    ASSERT_TRUE(j->write_and_wait(batch));
    const auto since = parse_utc_date("2026-01-01");
    ASSERT_EQ(since, T0);
    for (ExportKind what : {ExportKind::trades, ExportKind::decisions, ExportKind::orders}) {
        EXPECT_EQ(export_rows(j->file(), what).size(), 2u);
        // The limit includes its own moment: the row at exactly T0 stays and the one a millisecond
        // earlier goes.
        const auto rows = export_rows(j->file(), what, since);
        ASSERT_EQ(rows.size(), 1u);
        EXPECT_EQ(rows[0][0], "2026-01-01T00:00:00.000Z");
    }
}

TEST(JournalExport, TextHelpers) {
    const std::vector<std::pair<double, std::string>> times{
        {T0, "2026-01-01T00:00:00.000Z"},
        {T0 + 59.9996, "2026-01-01T00:01:00.000Z"},  // the rounding carries into the second
        {0.0, "1970-01-01T00:00:00.000Z"},
        {951782400.123, "2000-02-29T00:00:00.123Z"},
        {std::numeric_limits<double>::quiet_NaN(), ""},
    };
    for (const auto& [t, text] : times) EXPECT_EQ(iso_utc(t), text) << t;

    // The calendar is checked, not only the shape: 2000 is a leap year as a multiple of 400, 1900
    // is not. Month and day need two digits, the separator must be a hyphen, and text after the
    // date is refused.
    const std::vector<std::pair<std::string, std::optional<double>>> dates{
        {"2026-01-01", T0},           {"1970-01-01", 0.0},
        {"2024-02-29", 1709164800.0}, {"2000-02-29", 951782400.0},
        {"2023-02-29", std::nullopt}, {"1900-02-29", std::nullopt},
        {"2026-13-01", std::nullopt}, {"2026-04-31", std::nullopt},
        {"2026-1-01", std::nullopt},  {"2026-01-01x", std::nullopt},
        {"2026/01/01", std::nullopt}, {"", std::nullopt},
    };
    for (const auto& [text, value] : dates) EXPECT_EQ(parse_utc_date(text), value) << text;

    // A comma, a quote, a line feed or a carriage return makes a field quoted, and quotes inside
    // it are doubled. An empty text stays empty, without quotes.
    const std::vector<std::pair<std::string, std::string>> fields{
        {"plain", "plain"},
        {"", ""},
        {"a,b", "\"a,b\""},
        {"say \"hi\"", "\"say \"\"hi\"\"\""},
        {"two\nlines", "\"two\nlines\""},
        {"cr\r", "\"cr\r\""},
    };
    for (const auto& [text, field] : fields) EXPECT_EQ(csv_field(text), field) << text;

    EXPECT_EQ(parse_export_kind("orders"), ExportKind::orders);
    EXPECT_EQ(parse_export_kind("Orders"), std::nullopt);
}

#ifdef ECHOLYTE_CLI
TEST(JournalExport, CommandLine) {
    TempDir dir;
    {
        // The block closes the journal before the command opens it from another process.
        auto j = open_clean(dir.path() / "data");
        const BookId a = j->book(WALLET_A, TRADER_A).value();
        ASSERT_TRUE(j->write_and_wait(
            {TradeRecord{a, "", "", TradeKind::buy, "1", "x,y", "", 0.5, 1, 0.5, 0, "", "", T0}}));
    }
    const std::string data = (dir.path() / "data").string();
    const std::string csv = (dir.path() / "out.csv").string();
    const std::string err = (dir.path() / "err.txt").string();
    // code is the exit status and says a part of what goes to stderr. An empty says is found in
    // any text, so it checks nothing.
    struct Case {
        std::string args;
        int code;
        std::string says;
    };
    // Exit status 1 stands for a journal that could not be exported, 2 for a wrong command line.
    // The first case alone writes the file; the failing ones that name the same path must leave it
    // alone, because its contents are checked after the loop.
    const std::vector<Case> cases{
        {"journal export --csv '" + csv + "' --data-dir '" + data +
             "' --what trades "
             "--since 2026-01-01",
         0, ""},
        // Without --data-dir the journal is the one in the usual settings directory.
        {"journal export --csv '" + csv + "'", 1, "/home/.echolyte/journal.sqlite3"},
        {"journal export --csv '" + csv + "' --data-dir '" + data + "' --what fills", 2, "--what"},
        {"journal export --csv '" + csv + "' --data-dir '" + data + "' --since 2026-02-30", 2,
         "--since"},
        {"journal export --data-dir '" + data + "'", 2, "--csv"},
        {"journal", 2, "usage"},
        {"journal export --csv '" + csv + "' --data-dir '" + dir.path().string() + "/none'", 1,
         "no journal"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args);
        // HOME points into the scratch directory, so the case without --data-dir looks there and
        // not at the journal of whoever runs the tests.
        const std::string cmd = "HOME='" + dir.path().string() + "/home' '" + ECHOLYTE_CLI + "' " +
                                c.args + " >/dev/null 2>'" + err + "'";
        const int status = std::system(cmd.c_str());
        ASSERT_TRUE(WIFEXITED(status));
        EXPECT_EQ(WEXITSTATUS(status), c.code) << read_file(err);
        EXPECT_NE(read_file(err).find(c.says), std::string::npos) << read_file(err);
    }
    const auto rows = parse_csv(read_file(csv));
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[1][5], "x,y");
}

// `--trader` keeps the books of one trader, whatever the case of the address; an address
// without a book gives the header and a note, one that is no address a usage error.
TEST(JournalExport, CommandLineChoosesATrader) {
    TwoBooks j;
    const std::string data = j.data.string();
    const fs::path csv = j.dir.path() / "out.csv";
    const std::string err = (j.dir.path() / "err.txt").string();
    const std::string out = (j.dir.path() / "out.txt").string();
    const std::string unknown = "0x" + std::string(40, '9');
    using Rows = std::vector<std::pair<std::string, std::string>>;
    struct Case {
        std::string args;
        int code;
        std::string says;          // on stderr
        // An empty list differs from none: it stands for a file with only the header, as an
        // unknown trader gives.
        std::optional<Rows> rows;  // none: no file written
    };
    const std::string base =
        "journal export --csv '" + csv.string() + "' --data-dir '" + data + "'";
    // Covers both spellings of the option, "--trader ADDR" and "--trader=ADDR". Of the refused
    // addresses one is too short, one has the full 40 characters but ends in "g", and one is
    // empty.
    const std::vector<Case> cases{
        {base, 0, "", Rows{{TRADER_1, "a1"}, {TRADER_2, "b1"}, {TRADER_1, "a2"}}},
        {base + " --trader " + TRADER_1, 0, "", Rows{{TRADER_1, "a1"}, {TRADER_1, "a2"}}},
        {base + " --trader=" + TwoBooks::checksum_case(TRADER_1) + " --what decisions", 0, "",
         Rows{{TRADER_1, "a1"}, {TRADER_1, "a2"}}},
        {base + " --what orders --trader 0X00000000000000000000000000000000000000FE", 0, "",
         Rows{{TRADER_2, "b1"}}},
        {base + " --trader " + unknown, 0, "no book copies the trader " + unknown, Rows{}},
        {base + " --trader 0x1234", 2, "--trader", std::nullopt},
        {base + " --trader 0x" + std::string(39, 'a') + "g", 2, "--trader", std::nullopt},
        {base + " --trader ''", 2, "--trader", std::nullopt},
        {base + " --trader", 2, "--trader needs a value", std::nullopt},
        // A mistyped option is refused, never taken for an export of every book.
        {base + " --traders " + TRADER_1, 2, "unknown option --traders", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args);
        // Removes the file of the case before, so that its existence says something about this
        // run. With ec, remove reports a failure there instead of throwing.
        std::error_code ec;
        fs::remove(csv, ec);
        const std::string cmd =
            "'" + std::string(ECHOLYTE_CLI) + "' " + c.args + " >'" + out + "' 2>'" + err + "'";
        const int status = std::system(cmd.c_str());
        ASSERT_TRUE(WIFEXITED(status));
        EXPECT_EQ(WEXITSTATUS(status), c.code) << read_file(err);
        // Here an empty says demands an empty stderr; searching for "" would succeed on any text.
        if (c.says.empty())
            EXPECT_EQ(read_file(err), "");
        else
            EXPECT_NE(read_file(err).find(c.says), std::string::npos) << read_file(err);
        if (!c.rows) {
            EXPECT_FALSE(fs::exists(csv));
            continue;
        }
        const auto rows = parse_csv(read_file(csv));
        ASSERT_FALSE(rows.empty());
        EXPECT_EQ(rows.front()[2], "trader");
        EXPECT_EQ(traders_and_copies(rows), *c.rows);
        // The count printed on stdout leaves out the header, so an unknown trader reads "exported
        // 0 rows".
        EXPECT_NE(read_file(out).find("exported " + std::to_string(c.rows->size()) + " rows"),
                  std::string::npos)
            << read_file(out);
    }

    // Both the command's own help and the list of commands show the option.
    for (const std::string args : {"journal --help", "journal export --help", "--help"}) {
        SCOPED_TRACE(args);
        const std::string cmd = "'" + std::string(ECHOLYTE_CLI) + "' " + args + " >'" + out + "'";
        EXPECT_EQ(std::system(cmd.c_str()), 0);
        EXPECT_NE(read_file(out).find("--trader ADDR"), std::string::npos) << read_file(out);
    }
}
#endif

}  // namespace
}  // namespace echolyte::journal::test

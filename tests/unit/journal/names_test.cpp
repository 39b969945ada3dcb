// A token's names arriving after its rows were written under the placeholder: every row of the
// token in every book takes them, real names are never replaced, and later rows of the token
// that still bring the placeholder are named as they are written.
#include "support.hpp"

namespace echolyte::journal::test {
namespace {

constexpr double T0 = 1767225600.0;  // 2026-01-01T00:00:00Z
const std::string LATE = "77";       // the token whose market is named late
const std::string TITLE = "Will the late market be named?";

struct Row {
    std::string title;
    std::string outcome;
    bool operator==(const Row&) const = default;
};

/// The names of the one row of `table` that `where` selects.
Row row(const fs::path& file, const std::string& table, const std::string& where) {
    auto db = reader(file);
    SQLite::Statement st(db, "SELECT title, outcome FROM " + table + " WHERE " + where);
    if (!st.executeStep()) return {"<no row>", ""};
    return {st.getColumn(0).getString(), st.getColumn(1).getString()};
}

/// The rows of one token's copy as a run writes them while its market is not known yet.
std::vector<Record> unnamed_copy(BookId book, const std::string& token, const std::string& id,
                                 double at) {
    const std::string loading = "Loading...";
    return {
        TraderFill{
            book, "0xtx" + id, 0, FillSource::chain, token, "BUY", 0.5, 20, 10, {}, at, "", ""},
        CopyDecision{book, id, "0xtx" + id, token, "BUY", Verdict::copied, "", 10, 0.5, 2, 1, at,
                     loading, "?"},
        OrderPlaced{book, "0xo" + id, id, token, "BUY", 0.5, 2, "GTC", at, loading, "?"},
        TradeRecord{book, "0xo" + id, id, TradeKind::buy, token, loading, "?", 0.5, 2, 1, 0,
                    "filled", "BC", at},
        PositionRecord{book, token, 2, 1, "", "", at},
    };
}

TEST(JournalNames, ATokensRowsUnderThePlaceholderTakeItsNamesInEveryBook) {
    TempDir dir;
    auto j = open_clean(dir.path());
    const BookId live = j->book("0xw", "0xt").value();
    const BookId dry = j->book("dry-run:0xw", "0xt").value();
    std::vector<Record> batch = unnamed_copy(live, LATE, "a", T0);
    for (auto& r : unnamed_copy(dry, LATE, "b", T0 + 1)) batch.push_back(std::move(r));
    // Rows that must stay as they are: another token's, and a row of the token that carries
    // names of its own (an outcome the trader's feed gave).
    for (auto& r : unnamed_copy(live, "88", "c", T0 + 2)) batch.push_back(std::move(r));
    batch.push_back(TradeRecord{live, "", "", TradeKind::redeem, LATE, "Given title", "No", 1, 2, 2,
                                1, "", "", T0 + 3});
    ASSERT_TRUE(j->write_and_wait(batch));

    ASSERT_TRUE(j->write_and_wait({TokenNames{live, LATE, TITLE, "Yes"}}));
    const Row named{TITLE, "Yes"};
    for (const auto& [table, where] : std::vector<std::pair<std::string, std::string>>{
             {"trader_fills", "tx_hash = '0xtxa'"},
             {"trader_fills", "tx_hash = '0xtxb'"},
             {"decisions", "copy_id = 'a'"},
             {"decisions", "copy_id = 'b'"},
             {"orders", "order_hash = '0xoa'"},
             {"orders", "order_hash = '0xob'"},
             {"trades", "row_id = '0xoa'"},
             {"trades", "row_id = '0xob'"},
             {"positions", "book = " + std::to_string(live) + " AND token = '77'"},
             {"positions", "book = " + std::to_string(dry) + " AND token = '77'"},
         })
        EXPECT_EQ(row(j->file(), table, where), named) << table << " " << where;
    EXPECT_EQ(row(j->file(), "decisions", "copy_id = 'c'"), (Row{"Loading...", "?"}));
    EXPECT_EQ(row(j->file(), "trades", "kind = 'redeem'"), (Row{"Given title", "No"}));

    // The order's row written again by a later change of the order, which still holds the
    // placeholder it was made with, keeps the names; and so does a new row of the token.
    ASSERT_TRUE(j->write_and_wait({
        TradeRecord{live, "0xoa", "a", TradeKind::buy, LATE, "Loading...", "?", 0.5, 2, 1, 0,
                    "confirmed", "BC", T0 + 10},
        CopyDecision{live, "d", "0xtxd", LATE, "BUY", Verdict::skipped, "hourly cap", 10, 0.5, 2, 1,
                     T0 + 11, "Loading...", "?"},
        PositionRecord{live, LATE, 4, 2, "Loading...", "?", T0 + 12},
    }));
    EXPECT_EQ(row(j->file(), "trades", "row_id = '0xoa'"), named);
    EXPECT_EQ(row(j->file(), "decisions", "copy_id = 'd'"), named);
    EXPECT_EQ(row(j->file(), "positions", "book = " + std::to_string(live) + " AND token = '77'"),
              named);
}

TEST(JournalNames, AnOutcomeStillUnknownNamesTheTitleOnly) {
    TempDir dir;
    Messages messages;
    auto j = open_clean(dir.path(), messages.options());
    const BookId b = j->book("0xw", "0xt").value();
    ASSERT_TRUE(j->write_and_wait(unnamed_copy(b, LATE, "a", T0)));
    ASSERT_TRUE(j->write_and_wait({TokenNames{b, LATE, TITLE, "?"}}));
    EXPECT_EQ(row(j->file(), "trades", "row_id = '0xoa'"), (Row{TITLE, "?"}));
    // The outcome once known fills in what is missing.
    ASSERT_TRUE(j->write_and_wait({TokenNames{b, LATE, TITLE, "Yes"}}));
    EXPECT_EQ(row(j->file(), "trades", "row_id = '0xoa'"), (Row{TITLE, "Yes"}));

    // Names that name nothing are refused, and change nothing.
    ASSERT_TRUE(j->write_and_wait(unnamed_copy(b, "99", "z", T0)));
    ASSERT_TRUE(j->write_and_wait({TokenNames{b, "99", "Loading...", "Yes"}}));
    EXPECT_TRUE(messages.any_contains("token names record was refused")) << messages.all().size();
    EXPECT_EQ(row(j->file(), "trades", "row_id = '0xoz'"), (Row{"Loading...", "?"}));
}

TEST(JournalNames, ARestoreListsTheBooksTokensStillWithoutNames) {
    TempDir dir;
    auto j = open_clean(dir.path());
    const BookId b = j->book("0xw", "0xt").value();
    const BookId other = j->book("0xw", "0xu").value();
    std::vector<Record> batch = unnamed_copy(b, "1", "a", T0);
    for (auto& r : unnamed_copy(b, "2", "b", T0 + 5)) batch.push_back(std::move(r));
    for (auto& r : unnamed_copy(other, "3", "c", T0 + 9)) batch.push_back(std::move(r));
    // A trader's fill alone (a market the copies never touched) is not looked up again.
    batch.push_back(
        TraderFill{b, "0xtxq", 0, FillSource::chain, "4", "BUY", 0.5, 2, 1, {}, T0 + 20, "", ""});
    ASSERT_TRUE(j->write_and_wait(batch));
    ASSERT_TRUE(j->write_and_wait({TokenNames{b, "1", TITLE, "Yes"}}));

    RestoreOptions options;
    options.now = T0 + 60;
    EXPECT_EQ(j->restore(b, options).restored.value().unnamed_tokens,
              std::vector<std::string>{"2"});
    ASSERT_TRUE(j->write_and_wait(unnamed_copy(b, "5", "d", T0 + 30)));
    EXPECT_EQ(j->restore(b, options).restored.value().unnamed_tokens,
              (std::vector<std::string>{"5", "2"}));  // the most recent first
    options.max_unnamed = 1;
    EXPECT_EQ(j->restore(b, options).restored.value().unnamed_tokens,
              std::vector<std::string>{"5"});
}

}  // namespace
}  // namespace echolyte::journal::test

// What the journal keeps of a run's trades, read back as the CSV export and the next run see
// it: a market's whole name, also when it arrives after the copy, and what each trade booked.
#include <QTemporaryDir>

#include <regex>
#include <sstream>

#include <SQLiteCpp/SQLiteCpp.h>

#include "../../support/csv.hpp"
#include "core/text.hpp"
#include "engine/journal_hooks.hpp"
#include "journal/export_csv.hpp"
#include "journal/journal_file.hpp"
#include "journal/restore.hpp"
#include "journal_fixture.hpp"

namespace echolyte::test {
namespace {

namespace jr = echolyte::journal;

// A title longer than any cut made for the screen.
const std::string LONG_TITLE =
    "Will the reservoir in the northern valley reach its highest level of the decade by the end "
    "of the year?";
const std::string LONG =
    "71321045679252212594626385532706912750332728571942532289631379312455583991001";
const std::string LONG_NO =
    "71321045679252212594626385532706912750332728571942532289631379312455583991002";
const std::string LATE_TITLE =
    "Will the market that is listed before the data service knows it resolve Yes?";

class JournalRowsTest : public JournalWorkerTest {
  protected:
    void SetUp() override {
        JournalWorkerTest::SetUp();
        core::export_env("ECHOLYTE_ENRICH_INTERVAL_S", "0.2");
        core::export_env("ECHOLYTE_AUTO_SELL_CHECK_S", "0.2");
        m_clob.add_market({"0xc0d5", LONG_TITLE, {{LONG, "Yes"}, {LONG_NO, "No"}}});
    }
    void TearDown() override {
        JournalWorkerTest::TearDown();
        core::unset_env("ECHOLYTE_ENRICH_INTERVAL_S");
        core::unset_env("ECHOLYTE_AUTO_SELL_CHECK_S");
    }
    // The rows a query returns, every column as text ("" for NULL).
    std::vector<std::vector<std::string>> query(const std::string& sql) {
        std::vector<std::vector<std::string>> out;
        try {
            SQLite::Database db(file(), SQLite::OPEN_READONLY);
            SQLite::Statement st(db, sql);
            while (st.executeStep()) {
                std::vector<std::string> row;
                for (int i = 0; i < st.getColumnCount(); ++i)
                    row.push_back(st.getColumn(i).getString());
                out.push_back(std::move(row));
            }
        } catch (const std::exception&) {
            // Not written yet.
        }
        return out;
    }
    // The export of `what`, header first.
    std::vector<std::vector<std::string>> exported(jr::ExportKind what) {
        std::ostringstream out;
        jr::ExportOptions options;
        options.what = what;
        const auto r = jr::export_csv(file(), out, options);
        EXPECT_TRUE(r.ok) << r.error;
        return parse_csv(out.str());
    }
    bool live_ready() {
        return ready() && wait_for([this] { return account()->snapshot().balance_usdc >= 0; });
    }
};

// The names of every row of a token in the tables that carry them.
std::string names_sql(const std::string& token) {
    const std::string where = " WHERE token = '" + token + "'";
    return "SELECT 'trader_fills', title, outcome FROM trader_fills" + where +
           " UNION ALL SELECT 'decisions', title, outcome FROM decisions" + where +
           " UNION ALL SELECT 'orders', title, outcome FROM orders" + where +
           " UNION ALL SELECT 'trades', title, outcome FROM trades" + where +
           " UNION ALL SELECT 'positions', title, outcome FROM positions" + where;
}

TEST_F(JournalRowsTest, NamesThatArriveAfterTheCopyReachTheJournalTheExportAndTheNextRun) {
    const std::string late =
        "71321045679252212594626385532706912750332728571942532289631379312455583993001";
    m_clob.add_market({"0xc0d7", LATE_TITLE, {{late, "Up"}, {late + "9", "Down"}}});
    // The order book lists the market, but the services that name tokens do not know it yet.
    m_clob.override_route("/markets-by-token/*", 404, R"({"error":"market not found"})");
    start(true);
    ASSERT_TRUE(live_ready());
    push_fill_in(late, TX1, true, 200.0, 400.0);
    ASSERT_TRUE(wait_for([&] { return has_line(" BUY ? 50c  Loading..."); }));
    // Committed before it was shown: the copy is in the journal under the placeholder.
    const auto before = query(names_sql(late));
    ASSERT_EQ(before.size(), 5u);
    for (const auto& r : before) EXPECT_TRUE(jr::unnamed_title(r[1])) << r[0] << " " << r[1];

    // The names arrive: every row of the copy takes them.
    m_clob.clear_override("/markets-by-token/*");
    ASSERT_TRUE(wait_for(
        [&] {
            const auto rows = query(names_sql(late));
            if (rows.size() != 5u) return false;
            for (const auto& r : rows)
                if (r[1] != LATE_TITLE || r[2] != "Up") return false;
            return true;
        },
        10000))
        << query(names_sql(late)).size();
    for (auto what : {jr::ExportKind::trades, jr::ExportKind::decisions, jr::ExportKind::orders}) {
        const auto rows = exported(what);
        ASSERT_EQ(rows.size(), 2u);
        const auto& header = rows[0];
        const auto market = std::find(header.begin(), header.end(), "market") - header.begin();
        const auto outcome = std::find(header.begin(), header.end(), "outcome") - header.begin();
        EXPECT_EQ(rows[1][market], LATE_TITLE);
        EXPECT_EQ(rows[1][outcome], "Up");
    }
    ASSERT_TRUE(wait_for([&] { return record()->position_shares(late) > 0; }));
    stop_run();

    // The next run restores the named rows and position.
    restart(true);
    ASSERT_TRUE(wait_for([&] { return has_line("Journal: continuing this book"); }));
    ASSERT_EQ(m_rec->rows().size(), 1u);
    EXPECT_EQ(m_rec->rows()[0][3], "Up");
    EXPECT_EQ(m_rec->rows()[0][4].toStdString(), core::cut(LATE_TITLE, 35));
    const auto book = jr::find_book(file(), FUNDER, TRADER);
    ASSERT_TRUE(book);
    const auto restored = jr::restore(file(), *book).restored;
    ASSERT_TRUE(restored);
    ASSERT_EQ(restored->positions.size(), 1u);
    EXPECT_EQ(restored->positions[0].title, LATE_TITLE);
    EXPECT_TRUE(restored->unnamed_tokens.empty());
}

TEST_F(JournalRowsTest, NamesThatArriveOnlyInTheNextRunReachTheEarlierRows) {
    const std::string late =
        "71321045679252212594626385532706912750332728571942532289631379312455583994001";
    m_clob.add_market({"0xc0d8", LATE_TITLE, {{late, "Up"}, {late + "9", "Down"}}});
    m_clob.override_route("/markets-by-token/*", 404, R"({"error":"market not found"})");
    start(false);
    ASSERT_TRUE(ready());
    push_fill_in(late, TX1, true, 200.0, 400.0);
    ASSERT_TRUE(wait_for([&] { return has_line(" BUY ? 50c  Loading..."); }));
    stop_run();

    // The program is started again once the market can be named.
    m_clob.clear_override("/markets-by-token/*");
    restart(false);
    ASSERT_TRUE(wait_for([&] { return has_line("Journal: continuing this book"); }));
    ASSERT_TRUE(wait_for(
        [&] {
            const auto rows = query(names_sql(late));
            if (rows.size() != 4u) return false;  // a dry run places no order
            for (const auto& r : rows)
                if (r[1] != LATE_TITLE || r[2] != "Up") return false;
            return true;
        },
        10000));
}

bool plain_number(const std::string& text) {
    static const std::regex NUMBER(R"(-?\d+\.\d{1,6})");
    return std::regex_match(text, NUMBER);
}

// A dry run buys, sells, buys again and is auto-sold, buys and settles; a live run places an
// order filled in part at once and left resting (cancelled at the stop) and one filled and
// confirmed. Every row carries what it booked, under the market's whole title.
TEST_F(JournalRowsTest, TheExportCarriesWhatEachTradeBooked) {
    m_data.set_activity(json::array({{{"proxy_wallet", TRADER},
                                      {"type", "TRADE"},
                                      {"transaction_hash", "0xhistory"},
                                      {"token_id", LONG},
                                      {"title", LONG_TITLE},
                                      {"outcome", "Yes"}}}));
    m_clob.set_midpoint(LONG, 0.5);
    start(false);
    ASSERT_TRUE(ready());
    auto rows_seen = [&](std::size_t n) {
        return wait_for([&, n] { return m_rec->rows().size() >= n; });
    };
    push_fill_in(LONG, TX1, true, 200.0, 400.0);  // $10 of the trader's $200 at 0.50
    ASSERT_TRUE(rows_seen(1));
    push_fill_in(LONG, TX1 + "5", false, 120.0, 200.0);  // the trader sells at 0.60
    ASSERT_TRUE(rows_seen(2));
    push_fill_in(LONG, TX2, true, 200.0, 400.0);
    ASSERT_TRUE(rows_seen(3));
    m_clob.set_midpoint(LONG, 0.995);
    ASSERT_TRUE(wait_for([&] { return has_line("] AUTO-SELL 100c"); }));
    m_clob.set_midpoint(LONG, 0.5);
    QThread::msleep(500);  // a pass that read the old price is over
    push_fill_in(LONG, "0x" + std::string(63, '0') + "3", true, 200.0, 400.0);
    ASSERT_TRUE(rows_seen(5));
    m_run->events().push(core::TradeEvent(nlohmann::ordered_json{{"transactionHash", "0xredeem"},
                                                                 {"type", "REDEEM"},
                                                                 {"asset", LONG},
                                                                 {"usdcSize", 20.0},
                                                                 {"title", LONG_TITLE},
                                                                 {"outcome", "Yes"}}));
    ASSERT_TRUE(wait_for([&] { return has_line("] REDEEM WIN"); }));
    stop_run();

    // The resting rest of a copy buy is cancelled after a second.
    core::export_env("COPY_ORDER_TTL_S", "1");
    restart(true);
    ASSERT_TRUE(live_ready());
    m_clob.script_order_behaviour(sim::OrderBehaviour::partly(0.4), LONG);
    push_fill_in(LONG, "0x" + std::string(63, '0') + "4", true, 200.0, 400.0);
    ASSERT_TRUE(wait_for(
        [&] { return query("SELECT 1 FROM orders WHERE state = 'cancelled'").size() == 1; }));
    push_fill_in(LONG, "0x" + std::string(63, '0') + "6", true, 200.0, 400.0);
    ASSERT_TRUE(wait_for(
        [&] { return query("SELECT 1 FROM orders WHERE state = 'confirmed'").size() == 1; }));
    stop_run();
    core::unset_env("COPY_ORDER_TTL_S");

    const auto trades = exported(jr::ExportKind::trades);
    ASSERT_EQ(trades.size(), 9u);
    // kind, shares, usdc, pnl, state (columns 3, 8, 9, 10, 11); the dry book's rows first.
    const std::vector<std::array<std::string, 5>> expected{
        {"buy", "20.0", "10.0", "0.0", ""},        {"sell", "20.0", "12.0", "2.0", ""},
        {"buy", "20.0", "10.0", "0.0", ""},        {"auto-sell", "20.0", "19.9", "9.9", ""},
        {"buy", "20.0", "10.0", "0.0", ""},        {"redeem", "20.0", "20.0", "10.0", ""},
        {"buy", "8.0", "4.0", "0.0", "cancelled"}, {"buy", "20.0", "10.0", "0.0", "filled"},
    };
    for (std::size_t i = 0; i < expected.size(); ++i) {
        const auto& r = trades[i + 1];
        SCOPED_TRACE(i);
        EXPECT_EQ((std::array<std::string, 5>{r[3], r[8], r[9], r[10], r[11]}), expected[i]);
        EXPECT_EQ(r[4], LONG);
        EXPECT_EQ(r[5], LONG_TITLE);
        EXPECT_EQ(r[6], "Yes");
        for (int c : {7, 8, 9, 10, 13}) EXPECT_TRUE(plain_number(r[c])) << c << ": " << r[c];
    }

    const auto orders = exported(jr::ExportKind::orders);
    ASSERT_EQ(orders.size(), 3u);
    // state, size, filled_shares, filled_usdc (columns 12, 10, 14, 15): what filled, not the
    // size asked for.
    EXPECT_EQ(
        (std::array<std::string, 4>{orders[1][12], orders[1][10], orders[1][14], orders[1][15]}),
        (std::array<std::string, 4>{"cancelled", "20.0", "8.0", "4.0"}));
    EXPECT_EQ(
        (std::array<std::string, 4>{orders[2][12], orders[2][10], orders[2][14], orders[2][15]}),
        (std::array<std::string, 4>{"confirmed", "20.0", "20.0", "10.0"}));
    for (const auto& r : {orders[1], orders[2]}) EXPECT_EQ(r[6], LONG_TITLE);

    const auto decisions = exported(jr::ExportKind::decisions);
    ASSERT_GE(decisions.size(), 2u);
    for (std::size_t i = 1; i < decisions.size(); ++i) {
        EXPECT_EQ(decisions[i][6], LONG_TITLE);
        for (int c : {11, 12, 13, 14})
            EXPECT_TRUE(plain_number(decisions[i][c])) << c << ": " << decisions[i][c];
    }
}

}  // namespace
}  // namespace echolyte::test

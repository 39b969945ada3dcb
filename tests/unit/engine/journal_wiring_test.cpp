// The worker and its journal: what a run records, what the next run of the same book
// continues from, and a journal file that cannot be used.
#include <QTemporaryDir>

#include <fstream>

#include "core/clock.hpp"
#include "core/text.hpp"
#include "engine/journal_hooks.hpp"
#include "journal/journal_file.hpp"
#include "journal/restore.hpp"
#include "journal_fixture.hpp"

namespace echolyte::test {
namespace {

namespace jr = echolyte::journal;

class JournalWiringTest : public JournalWorkerTest {
  protected:
    // What the journal file holds of a book now (committed records only).
    std::optional<jr::Restored> book_of(const std::string& wallet, const std::string& trader) {
        const auto book = jr::find_book(file(), wallet, trader);
        if (!book) return std::nullopt;
        return jr::restore(file(), *book).restored;
    }
    // The state the journal holds for an order's row of the live book.
    std::string held_state(const std::string& order_id) {
        const auto held = book_of(FUNDER, TRADER);
        if (held)
            for (const auto& t : held->today_trades)
                if (t.row_id == order_id) return t.state;
        return {};
    }
};

TEST_F(JournalWiringTest, ARestartContinuesTheBookAndCopiesNothingTwice) {
    start(true);
    ASSERT_TRUE(ready());
    ASSERT_TRUE(wait_for([this] { return account()->snapshot().balance_usdc >= 0; }));
    push_fill(TX1, true, 200.0, 400.0);
    ASSERT_TRUE(wait_for([&] { return has_line(" BUY Yes 50c  Will it rain tomorrow?"); }));
    // Shown only once committed: the file has the copy the moment the line is there.
    {
        const auto held = book_of(FUNDER, TRADER);
        ASSERT_TRUE(held);
        ASSERT_EQ(held->today_trades.size(), 1u);
        EXPECT_EQ(held->today_trades[0].kind, jr::TradeKind::buy);
        EXPECT_EQ(held->today_trades[0].token, TOKEN);
    }
    ASSERT_TRUE(wait_for([this] { return record()->position_shares(TOKEN) > 0; }));
    const core::StateData before = record()->snapshot();
    stop_run();

    restart(true);
    ASSERT_TRUE(wait_for([&] { return has_line("Journal: continuing this book"); }));
    const core::StateData after = record()->snapshot();
    EXPECT_NEAR(after.our_positions.find(TOKEN) ? *after.our_positions.find(TOKEN) : 0.0,
                *before.our_positions.find(TOKEN), 1e-6);
    EXPECT_NEAR(after.our_costs.find(TOKEN) ? *after.our_costs.find(TOKEN) : 0.0,
                *before.our_costs.find(TOKEN), 1e-6);
    EXPECT_EQ(after.total_copies, before.total_copies);
    EXPECT_EQ(after.copies_filled, before.copies_filled);
    EXPECT_NEAR(after.total_vol, before.total_vol, 1e-6);
    EXPECT_TRUE(after.seen_ids.contains(TX1));
    EXPECT_NEAR(account()->get_hourly_spent(), 10.0, 1e-6);
    // Today's row is back in the trades table, showing its order's state from the journal.
    ASSERT_FALSE(m_rec->rows().empty());
    EXPECT_EQ(m_rec->rows()[0][2], "BUY");
    const std::string order_id = m_rec->rows()[0][8].toStdString();
    ASSERT_FALSE(order_id.empty());
    const auto updates = m_rec->updates();
    ASSERT_FALSE(updates.empty());
    EXPECT_EQ(updates[0].key, order_id);
    EXPECT_EQ(updates[0].state, held_state(order_id));
    EXPECT_NE(updates[0].state, "pending");

    ASSERT_TRUE(ready());
    ASSERT_TRUE(wait_for([this] { return account()->snapshot().balance_usdc >= 0; }));
    // The same fill delivered again is not copied again; a new one is.
    push_fill(TX1, true, 200.0, 400.0);
    push_fill(TX2, true, 200.0, 400.0);
    ASSERT_TRUE(wait_for([&] { return m_clob.accepted_orders().size() >= 2; }));
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_EQ(m_clob.accepted_orders().size(), 2u);
    // The trader's sale sells what the restored book holds.
    push_fill(TX1 + "5", false, 120.0, 200.0);
    ASSERT_TRUE(wait_for([&] { return has_line(" SELL Yes 60c"); }));
}

TEST_F(JournalWiringTest, ADryRunsRowsComeBackWithoutAnOrderState) {
    start(false);
    ASSERT_TRUE(ready());
    // Nothing booked yet: a new book, not one continued with nothing in it.
    EXPECT_TRUE(has_line("Journal: a new book for this wallet and trader"));
    EXPECT_FALSE(has_line("Journal: continuing this book"));
    push_fill(TX1, true, 200.0, 400.0);
    ASSERT_TRUE(wait_for([&] { return has_line(" BUY Yes 50c  Will it rain tomorrow?"); }));
    stop_run();

    restart(false);
    ASSERT_TRUE(wait_for([&] { return has_line("Journal: continuing this book"); }));
    ASSERT_EQ(m_rec->rows().size(), 1u);
    EXPECT_EQ(m_rec->rows()[0][2], "BUY");
    // No order key: the window shows no order state for it, never "pending"; it was booked.
    EXPECT_TRUE(m_rec->rows()[0][8].isEmpty());
    EXPECT_EQ(m_rec->row_states()[0], "booked");
    EXPECT_TRUE(m_rec->updates().empty());
}

TEST_F(JournalWiringTest, ARestoredSettlementRowReadsAsWhenItWasBooked) {
    start(false);
    ASSERT_TRUE(ready());
    push_fill(TX1, true, 200.0, 400.0);
    ASSERT_TRUE(wait_for([&] { return has_line(" BUY Yes 50c  Will it rain tomorrow?"); }));
    m_run->events().push(
        core::TradeEvent(nlohmann::ordered_json{{"transactionHash", "0xredeem"},
                                                {"type", "REDEEM"},
                                                {"asset", TOKEN},
                                                {"usdcSize", 20.0},
                                                {"title", "Will it rain tomorrow?"},
                                                {"outcome", "Yes"}}));
    ASSERT_TRUE(wait_for([&] { return m_rec->rows().size() >= 2; }));
    const QStringList live = m_rec->rows()[1];
    ASSERT_EQ(live[2], "REDEEM WIN");
    stop_run();

    restart(false);
    ASSERT_TRUE(wait_for([&] { return has_line("Journal: continuing this book"); }));
    ASSERT_EQ(m_rec->rows().size(), 2u);
    const QStringList restored = m_rec->rows()[1];
    // Side, market, price and amount as the live row showed them (its time is the booking's).
    for (int column : {2, 3, 4, 5, 6}) EXPECT_EQ(restored[column], live[column]) << column;
    EXPECT_EQ(restored[5], "99¢");
}

TEST_F(JournalWiringTest, ABookIsKeyedByWalletAndTrader) {
    start(false);
    ASSERT_TRUE(ready());
    push_fill(TX1, true, 200.0, 400.0);
    ASSERT_TRUE(wait_for([&] { return has_line(" BUY Yes 50c"); }));
    stop_run();

    struct Case {
        const char* name;
        std::string wallet;
        std::string trader;
        bool live;
        long long copies;
    };
    const std::vector<Case> cases{
        {"same wallet and trader (addresses in another case)", core::to_lower(FUNDER),
         "0x" + core::to_upper(TRADER.substr(2)), false, 1},
        {"another trader", FUNDER, "0x" + std::string(40, '7'), false, 0},
        {"another wallet", "0x" + std::string(40, '3'), TRADER, false, 0},
        // Copies that were only booked never show up as what the account holds.
        {"a live run of the same wallet and trader", FUNDER, TRADER, true, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        core::export_env("WALLET_ADDRESS", c.wallet);
        core::export_env("TARGET_WALLET", c.trader);
        restart(c.live);
        // A book with copies is continued; one of another wallet or trader is new.
        const char* said =
            c.copies > 0 ? "Journal: continuing this book" : "Journal: a new book for this wallet";
        ASSERT_TRUE(wait_for([&] { return has_line(said); }));
        const core::StateData d = record()->snapshot();
        EXPECT_EQ(d.total_copies, c.copies);
        EXPECT_EQ(d.our_positions.contains(TOKEN), c.copies > 0);
        EXPECT_EQ(d.seen_ids.contains(TX1), c.copies > 0);
        stop_run();
    }
}

TEST_F(JournalWiringTest, ANewRunOnTheSameStateRecordCountsTheBookOnce) {
    // The window starts a new run on the same record (dry-run and back): the book's figures
    // replace what the record carried instead of adding to it.
    start(false);
    ASSERT_TRUE(ready());
    push_fill(TX1, true, 200.0, 400.0);
    ASSERT_TRUE(wait_for([&] { return has_line(" BUY Yes 50c"); }));
    const core::StateData before = record()->snapshot();
    const auto spends_before = account()->snapshot().hourly_spends.size();
    stop_run();
    start(false);
    ASSERT_TRUE(wait_for([&] { return has_line("Journal: continuing this book"); }));
    const core::StateData after = record()->snapshot();
    EXPECT_EQ(after.total_copies, before.total_copies);
    EXPECT_NEAR(after.total_vol, before.total_vol, 1e-9);
    EXPECT_NEAR(*after.our_positions.find(TOKEN), *before.our_positions.find(TOKEN), 1e-9);
    EXPECT_EQ(account()->snapshot().hourly_spends.size(), spends_before);
}

TEST_F(JournalWiringTest, ABrokenJournalIsSetAsideWithAMessageAndAFreshOneIsUsed) {
    {
        std::ofstream out(file(), std::ios::binary);
        out << std::string(4096, 'x');
    }
    start(false);
    ASSERT_TRUE(wait_for([&] { return has_line("a new journal was started"); }));
    bool error_line = false;
    for (const auto& l : m_rec->lines())
        if (l.text.find("was kept as") != std::string::npos) error_line = l.error;
    EXPECT_TRUE(error_line);
    int aside = 0;
    for (const auto& entry : std::filesystem::directory_iterator(file().parent_path()))
        if (entry.path().filename().string().rfind("journal.sqlite3.broken-", 0) == 0) ++aside;
    EXPECT_EQ(aside, 1);

    ASSERT_TRUE(ready());
    push_fill(TX1, true, 200.0, 400.0);
    ASSERT_TRUE(wait_for([&] { return has_line(" BUY Yes 50c"); }));
    const auto held = book_of(engine::book_wallet(false, FUNDER), TRADER);
    ASSERT_TRUE(held);
    EXPECT_EQ(held->today_trades.size(), 1u);
}

TEST(RunJournal, WritesNothingOnceItsRunIsOver) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const std::filesystem::path where = dir.path().toStdString();
    auto flag = core::make_run_flag();
    auto opened = engine::RunJournal::open(flag, where, FUNDER, TRADER);
    ASSERT_TRUE(opened.journal) << opened.message;
    auto& j = *opened.journal;
    j.write({jr::Record{jr::SpendRecord{0, "kept", 1.0, core::wall_now()}}});
    flag->store(false);
    bool shown = false;
    j.write_then({jr::Record{jr::SpendRecord{0, "dropped", 2.0, core::wall_now()}}},
                 [&] { shown = true; });
    EXPECT_TRUE(shown);  // what a finished run still shows is not held back
    ASSERT_TRUE(j.file().flush());
    const auto r = j.file().restore(j.book());
    ASSERT_TRUE(r.restored) << r.error;
    ASSERT_EQ(r.restored->hourly_spends.size(), 1u);
    EXPECT_EQ(r.restored->hourly_spends[0].copy_id, "kept");
}

}  // namespace
}  // namespace echolyte::test

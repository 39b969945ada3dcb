// A book is restored as it stood: positions, totals, the seen set, the spend window, today's
// trades, open orders; books of other wallets or traders never mix in.
#include "support.hpp"

namespace echolyte::journal::test {
namespace {

// Writes records into a journal in a temporary directory, waits for the write, then compares what
// restore() returns for a book with values worked out by hand. The buy helper makes the records of
// a filled copy; positions and orders are added apart, so a test can put each at its own age. Time
// is passed in through RestoreOptions, which makes every window edge exact to the second. The main
// test also closes the journal and opens it again, to show that the state comes from the file and
// not from memory.
constexpr double T0 = 1767225600.0;  // 2026-01-01T00:00:00Z
constexpr double NOW = T0 + 5 * 86400.0;

/// One copy buy as the engine would record it.
std::vector<Record> buy(BookId book, const std::string& id, const std::string& token, double shares,
                        double usdc, double at) {
    // The price follows from the amounts: 10 shares for 5.0 give 0.5. The trade row reuses the
    // copy id as its row id, which is what the today_trades check later lists. No position is
    // written here; a test that expects one must add a PositionRecord.
    return {CopyDecision{book, id, "0xtx-" + id, token, "BUY", Verdict::copied, "", usdc * 10,
                         usdc / shares, shares, usdc, at, "Market " + token, "Yes"},
            TradeRecord{book, id, id, TradeKind::buy, token, "Market " + token, "Yes",
                        usdc / shares, shares, usdc, 0.0, "", "BC", at},
            SpendRecord{book, id, usdc, at}};
}

TEST(JournalRestore, ContinuesABookWhereItStopped) {
    TempDir dir;
    auto journal = open_clean(dir.path());
    const BookId book = journal->book("0xW", "0xT").value();
    std::vector<Record> batch;
    // Takes the vector by value, so moving the records out empties only this copy and never a
    // caller's vector.
    auto add = [&](std::vector<Record> more) {
        for (auto& r : more) batch.push_back(std::move(r));
    };
    // Fills: two logs of one transaction count once; the seen set keeps first-seen order.
    for (int i = 0; i < 4; ++i)
        add({TraderFill{book,
                        "0xtx" + std::to_string(i),
                        1,
                        FillSource::chain,
                        "A",
                        "BUY",
                        0.5,
                        1,
                        0.5,
                        {},
                        T0 + i,
                        "",
                        ""}});
    // The second log comes at T0 + 9, later than every other fill. If the seen set went by the
    // last sighting, 0xtx1 would end up behind 0xtx3 instead of staying second.
    add({TraderFill{
        book, "0xtx1", 2, FillSource::chain, "A", "BUY", 0.5, 1, 0.5, {}, T0 + 9, "", ""}});
    // Five days before NOW, so this buy may count in the totals but must stay out of both the
    // spend window and the trade list.
    add(buy(book, "b1", "A", 10.0, 5.0, T0));           // days ago
    add(buy(book, "b2", "B", 4.0, 2.0, NOW - 3601.0));  // just out of the spend window
    add(buy(book, "b3", "C", 2.0, 1.0, NOW - 3600.0));  // exactly an hour: stays
    add(buy(book, "b4", "D", 8.0, 4.0, NOW - 10.0));
    // A buy whose trade failed on chain is rolled back to nothing.
    add({CopyDecision{book, "b5", "0xtx-b5", "E", "BUY", Verdict::copied, "", 9, 0.5, 2, 1,
                      NOW - 5.0, "", ""},
         TradeRecord{book, "b5", "b5", TradeKind::buy, "E", "", "", 0.5, 0.0, 0.0, 0.0, "failed",
                     "BC", NOW - 5.0}});
    // A skipped decision has no trade, spend or position beside it, so its id must turn up in none
    // of the restored lists.
    add({CopyDecision{book, "s0", "0xtx-s0", "F", "BUY", Verdict::skipped, "hourly cap", 9, 0.5, 2,
                      1, NOW - 4.0, "", ""}});
    // Everything starts as held at T0. The zero-share records for A and D that follow must win
    // over these, which leaves B and C.
    for (const char* t : {"A", "B", "C", "D"}) add({PositionRecord{book, t, 1.0, 0.5, "", "", T0}});
    // A sold, D settled.
    add({TradeRecord{book, "x1", "", TradeKind::sell, "A", "", "", 0.7, 10.0, 7.0, 2.0, "", "BC",
                     NOW - 100.0},
         PositionRecord{book, "A", 0.0, 0.0, "", "", NOW - 100.0},
         TradeRecord{book, "x2", "", TradeKind::redeem, "D", "", "", 0.99, 8.0, 0.0, -4.0, "", "",
                     NOW - 50.0},
         PositionRecord{book, "D", 0.0, 0.0, "", "", NOW - 50.0}});
    // Orders: one resting, one confirmed.
    add({OrderPlaced{book, "0xo1", "b4", "D", "BUY", 0.5, 8, "GTC", NOW - 10.0, "", ""},
         OrderStateChange{book, "0xo1", OrderState::resting, NOW - 9.0, ""},
         OrderPlaced{book, "0xo2", "b3", "C", "BUY", 0.5, 2, "GTC", NOW - 3600.0, "", ""},
         OrderStateChange{book, "0xo2", OrderState::confirmed, NOW - 3000.0, ""}});
    // Two readings far apart, so that first_balance and last_balance cannot be the same row by
    // accident.
    add({BalanceRead{book, 100.0, T0}, BalanceRead{book, 93.5, NOW - 1.0}});
    ASSERT_TRUE(journal->write_and_wait(batch));

    RestoreOptions options;
    options.now = NOW;
    // Set by hand to keep the trade list independent of the machine's time zone; left out, the
    // list starts at local midnight, as a later test shows.
    options.trades_since = NOW - 3600.0;
    const Restored r = journal->restore(book, options).restored.value();

    std::vector<std::string> tokens;
    for (const auto& p : r.positions) tokens.push_back(p.token);
    EXPECT_EQ(tokens, (std::vector<std::string>{"B", "C"}));
    // The first two numbers can be checked by hand: the results of the sell and the redeem give
    // 2.0 - 4.0 = -2.0, and the buys cost 5 + 2 + 1 + 4 = 12.0. The failed b5 has zero shares and
    // zero cost, so it adds nothing to the second.
    EXPECT_EQ(r.totals, (RealisedTotals{-2.0, 12.0, 5, 4, 2, 2}));
    EXPECT_EQ(r.seen_ids, (std::vector<std::string>{"0xtx0", "0xtx1", "0xtx2", "0xtx3"}));
    std::vector<double> spend_times;
    for (const auto& s : r.hourly_spends) spend_times.push_back(s.at);
    // b2 is 3601 seconds old and falls out, b3 at exactly 3600 stays. The failed b5 is recent
    // enough but never had a spend record.
    EXPECT_EQ(spend_times, (std::vector<double>{NOW - 3600.0, NOW - 10.0}));
    std::vector<std::string> rows;
    for (const auto& t : r.today_trades) rows.push_back(t.row_id);
    // Ordered by time, not by the order of writing: b3 at -3600, x1 at -100, x2 at -50, b4 at -10,
    // b5 at -5. The failed buy keeps its row here although it holds no shares.
    EXPECT_EQ(rows, (std::vector<std::string>{"b3", "x1", "x2", "b4", "b5"}));
    // 0xo2 was confirmed, which ends an order, so only the resting one is left.
    ASSERT_EQ(r.open_orders.size(), 1u);
    EXPECT_EQ(r.open_orders[0].order.order_hash, "0xo1");
    EXPECT_EQ(r.open_orders[0].state, OrderState::resting);
    EXPECT_EQ(r.first_balance->usdc, 100.0);
    EXPECT_EQ(r.last_balance->usdc, 93.5);

    // The newest seen ids only, still oldest first.
    options.max_seen = 2;
    EXPECT_EQ(journal->restore(book, options).restored->seen_ids,
              (std::vector<std::string>{"0xtx2", "0xtx3"}));

    // After a normal stop the same state comes back.
    journal.reset();
    // The reset above has to come first, so that the old journal is closed before the same
    // directory is opened again.
    auto again = open_clean(dir.path());
    EXPECT_EQ(again->book("0xW", "0xT"), book);
    // Any limit of at least four would do; the 2 set above would cut the list and make the
    // comparison with r fail.
    options.max_seen = 5000;
    const Restored r2 = again->restore(book, options).restored.value();
    EXPECT_EQ(r2.positions, r.positions);
    EXPECT_EQ(r2.totals, r.totals);
    EXPECT_EQ(r2.seen_ids, r.seen_ids);
    EXPECT_EQ(r2.hourly_spends, r.hourly_spends);
    EXPECT_EQ(r2.today_trades, r.today_trades);
    EXPECT_EQ(r2.open_orders, r.open_orders);
}

// An open order's filled part is what the run booked of it, the part its answer said matched
// at once included: the start-up check books only what the exchange shows beyond that.
TEST(JournalRestore, AnOpenOrderHoldsWhatItsAnswerMatched) {
    TempDir dir;
    auto journal = open_clean(dir.path());
    const BookId book = journal->book("0xW", "0xT").value();
    // The first order has a trade row and the second only a fill, so the two ways to find the
    // filled part are tested side by side. Neither has reached an end state, so both must come
    // back as open.
    ASSERT_TRUE(journal->write_and_wait({
        OrderPlaced{book, "0xo1", "b1", "A", "BUY", 0.5, 10, "GTC", NOW - 20, "", ""},
        OrderStateChange{book, "0xo1", OrderState::matched, NOW - 19, ""},
        TradeRecord{book, "0xo1", "b1", TradeKind::buy, "A", "", "", 0.5, 4, 2.04, 0,
                    "partly_filled", "BC", NOW - 19, 0.04},
        // Written by an older version: no row, its trades only.
        OrderPlaced{book, "0xo2", "b2", "B", "BUY", 0.5, 10, "GTC", NOW - 10, "", ""},
        OrderFill{book, "0xo2", "t1", 3, 0.5, "MATCHED", NOW - 9},
    }));
    RestoreOptions options;
    options.now = NOW;
    const Restored r = journal->restore(book, options).restored.value();
    ASSERT_EQ(r.open_orders.size(), 2u);
    EXPECT_DOUBLE_EQ(r.open_orders[0].filled_shares, 4.0);
    // The row's cost of 2.04 includes the 0.04 in its last field. The filled amount leaves that
    // out: 2.04 - 0.04 = 2.0, which is 4 shares at 0.5.
    EXPECT_NEAR(r.open_orders[0].filled_usdc, 2.0, 1e-9);
    EXPECT_DOUBLE_EQ(r.open_orders[1].filled_shares, 3.0);
    // Worked out from the fill alone: 3 shares at 0.5.
    EXPECT_NEAR(r.open_orders[1].filled_usdc, 1.5, 1e-9);
}

TEST(JournalRestore, TodayStartsAtLocalMidnight) {
    TempDir dir;
    auto journal = open_clean(dir.path());
    const BookId book = journal->book("0xW", "0xT").value();
    const double midnight = local_day_start(NOW);
    // Equality is allowed because NOW is itself midnight in UTC, so on a machine set to UTC both
    // are the same moment.
    EXPECT_LE(midnight, NOW);
    EXPECT_GT(midnight, NOW - 86400.0 - 3600.0);  // a day, give or take a clock change
    std::vector<Record> batch;
    // One second before midnight must be left out, midnight itself is included. The rows carry
    // empty ids, and must still be kept as separate trades.
    for (double at : {midnight - 1.0, midnight, NOW})
        batch.push_back(
            TradeRecord{book, "", "", TradeKind::buy, "A", "", "", 0.5, 1, 0.5, 0, "", "", at});
    ASSERT_TRUE(journal->write_and_wait(batch));
    RestoreOptions options;
    // trades_since stays unset, which is what makes restore() fall back to the local day start.
    options.now = NOW;
    const Restored r = journal->restore(book, options).restored.value();
    ASSERT_EQ(r.today_trades.size(), 2u);
    EXPECT_EQ(r.today_trades[0].at, midnight);
}

TEST(JournalRestore, BooksAreKeptApart) {
    TempDir dir;
    auto journal = open_clean(dir.path());
    // a and b share a wallet in different letter case, a and c share a trader. A book is therefore
    // told apart only by the pair of both addresses.
    const BookId a = journal->book("0xAbC", "0xT1").value();
    const BookId b = journal->book("0xabc", "0xT2").value();  // another trader
    const BookId c = journal->book("0xDEF", "0xT1").value();  // another wallet
    // Spaces around the address are dropped as well, and asking again returns the existing id
    // instead of making a new book.
    EXPECT_EQ(journal->book(" 0xABC ", "0xt1"), a);           // addresses ignore case
    EXPECT_NE(a, b);
    EXPECT_NE(a, c);
    EXPECT_NE(b, c);
    std::vector<Record> batch;
    for (BookId id : {a, b, c}) {
        // The book id goes into the token, transaction and copy names, so a record that leaked
        // into another book would be recognised by its name as well as by the count.
        const std::string tag = std::to_string(id);
        batch.push_back(PositionRecord{id, "tok" + tag, 1.0, 0.5, "", "", T0});
        batch.push_back(TraderFill{
            id, "0xtx" + tag, 0, FillSource::chain, "tok", "BUY", 0.5, 1, 0.5, {}, T0, "", ""});
        for (auto& r : buy(id, "c" + tag, "tok" + tag, 2.0, 1.0, NOW - 1.0)) batch.push_back(r);
    }
    ASSERT_TRUE(journal->write_and_wait(batch));
    RestoreOptions options;
    options.now = NOW;
    // Zero lets in trades of any age, so a foreign trade could not stay hidden behind the time
    // limit.
    options.trades_since = 0.0;
    for (BookId id : {a, b, c}) {
        const std::string tag = std::to_string(id);
        const Restored r = journal->restore(id, options).restored.value();
        ASSERT_EQ(r.positions.size(), 1u);
        EXPECT_EQ(r.positions[0].token, "tok" + tag);
        EXPECT_EQ(r.seen_ids, std::vector<std::string>{"0xtx" + tag});
        EXPECT_EQ(r.totals.copies_filled, 1);
        EXPECT_EQ(r.hourly_spends.size(), 1u);
        EXPECT_EQ(r.today_trades.size(), 1u);
    }
    // The lookup goes by the file while the journal is still open. It ignores letter case too, and
    // an unknown pair gives nullopt.
    EXPECT_EQ(find_book(journal->file(), "0xABC", "0xT2"), b);
    EXPECT_EQ(find_book(journal->file(), "0xABC", "0xT3"), std::nullopt);
}

}  // namespace
}  // namespace echolyte::journal::test

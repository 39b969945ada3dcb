// Every record kind goes in and comes back as written; rewrites follow their rules; records
// the database cannot hold are refused one by one without losing the rest of their batch.
#include <cmath>
#include <limits>

#include "support.hpp"

namespace echolyte::journal::test {
namespace {

constexpr double T0 = 1767225600.0;  // 2026-01-01T00:00:00Z

// Gives each test its own directory, journal and book. Writes go through the journal, while the
// helpers read the tables over a separate connection, so what is checked is what reached the file.
class JournalRecords : public ::testing::Test {
  protected:
    void SetUp() override {
        journal = open_clean(dir.path(), messages.options());
        ASSERT_TRUE(journal);
        // A missing book becomes 0, which the next line rejects. A fatal failure in SetUp keeps
        // the test body from running.
        book = journal->book("0xWallet", "0xTrader").value_or(0);
        ASSERT_GT(book, 0);
    }
    void commit(std::vector<Record> records) {
        // Waits for the write to finish, so the readers below see the rows. Success does not mean
        // that every record was accepted: refused ones are reported through messages.
        ASSERT_TRUE(journal->write_and_wait(std::move(records)));
    }
    // The default time is 100 seconds after T0, which keeps spends recorded around T0 inside the
    // hourly window.
    Restored restored(double now = T0 + 100.0) {
        RestoreOptions o;
        o.now = now;
        // Asks for trades of any age, so the result does not depend on where local midnight falls.
        o.trades_since = 0.0;
        auto r = journal->restore(book, o);
        EXPECT_TRUE(r.restored) << r.error;
        // On failure the EXPECT above has already reported the error; an empty state lets the test
        // go on without an exception.
        return r.restored.value_or(Restored{});
    }

    std::vector<TraderFill> fills() {
        auto db = reader(journal->file());
        // Restoring yields only the ids of fills, so whole rows are read with SQL. At equal
        // detection times the descending log_index puts chain logs before feed items, whose stored
        // index is negative.
        SQLite::Statement st(db,
                             "SELECT book, tx_hash, log_index, source, token, side, price, size, "
                             "usdc, event_time, detected_at, title, outcome FROM trader_fills "
                             "ORDER BY detected_at, log_index DESC");
        std::vector<TraderFill> out;
        while (st.executeStep()) {
            TraderFill f;
            f.book = st.getColumn(0).getInt64();
            f.tx_hash = st.getColumn(1).getString();
            // A negative number in the column stands for a record without a log index and is read
            // back as nullopt, while 0 is a real index.
            if (st.getColumn(2).getInt64() >= 0) f.log_index = st.getColumn(2).getInt64();
            // Calling value() on an unknown source text throws, so an unexpected spelling fails
            // the test and cannot pass unnoticed.
            f.source = fill_source_from(st.getColumn(3).getString()).value();
            f.token = st.getColumn(4).getString();
            f.side = st.getColumn(5).getString();
            f.price = st.getColumn(6).getDouble();
            f.size = st.getColumn(7).getDouble();
            f.usdc = st.getColumn(8).getDouble();
            // Here a missing value is stored as NULL, unlike log_index. Without this check
            // getDouble would turn it into 0.0.
            if (!st.getColumn(9).isNull()) f.event_time = st.getColumn(9).getDouble();
            f.detected_at = st.getColumn(10).getDouble();
            f.title = st.getColumn(11).getString();
            f.outcome = st.getColumn(12).getString();
            out.push_back(f);
        }
        return out;
    }

    std::vector<CopyDecision> decisions() {
        auto db = reader(journal->file());
        // The columns are listed in the field order of CopyDecision, because the rows are built by
        // position below. Swapping two text columns would still compile.
        SQLite::Statement st(db,
                             "SELECT book, copy_id, tx_hash, token, side, verdict, reason, "
                             "trader_usdc, price, shares, usdc, decided_at, title, outcome "
                             "FROM decisions ORDER BY id");
        std::vector<CopyDecision> out;
        while (st.executeStep()) {
            out.push_back({st.getColumn(0).getInt64(), st.getColumn(1).getString(),
                           st.getColumn(2).getString(), st.getColumn(3).getString(),
                           st.getColumn(4).getString(),
                           verdict_from(st.getColumn(5).getString()).value(),
                           st.getColumn(6).getString(), st.getColumn(7).getDouble(),
                           st.getColumn(8).getDouble(), st.getColumn(9).getDouble(),
                           st.getColumn(10).getDouble(), st.getColumn(11).getDouble(),
                           st.getColumn(12).getString(), st.getColumn(13).getString()});
        }
        return out;
    }

    std::vector<std::pair<std::string, double>> order_events(const std::string& hash) {
        auto db = reader(journal->file());
        // Ordering by id returns the events in the order they were stored, whatever their times
        // say.
        SQLite::Statement st(db,
                             "SELECT state, at FROM order_events WHERE order_hash = ? ORDER BY id");
        st.bind(1, hash);
        std::vector<std::pair<std::string, double>> out;
        while (st.executeStep())
            out.emplace_back(st.getColumn(0).getString(), st.getColumn(1).getDouble());
        return out;
    }

    /// The stage times of a copy, NAN where a stage was not reached.
    std::vector<double> stages(const std::string& copy_id) {
        auto db = reader(journal->file());
        // The columns follow the numeric order of Stage, so an index into the result is also a
        // stage number; index 3, for example, is posted_at.
        SQLite::Statement st(db,
                             "SELECT detected_at, decided_at, signed_at, posted_at, answered_at, "
                             "first_fill_at FROM copy_stages WHERE copy_id = ?");
        st.bind(1, copy_id);
        std::vector<double> out;
        // An unknown copy gives an empty vector, which differs from a copy whose stages are partly
        // unreached.
        if (st.executeStep())
            for (int i = 0; i < 6; ++i)
                out.push_back(st.getColumn(i).isNull() ? NAN : st.getColumn(i).getDouble());
        return out;
    }

    // Declaration order matters: members are destroyed in reverse, so the journal closes before
    // messages and the directory go away.
    TempDir dir;
    Messages messages;
    std::unique_ptr<Journal> journal;
    BookId book = 0;
};

TEST_F(JournalRecords, EveryKindReadsBackAsWritten) {
    // The title holds a comma, a question mark and double quotes, to show that text comes back
    // unchanged.
    const TraderFill chain_fill{
        book, "0xaaa",  7,        FillSource::chain,           "111", "BUY", 0.57, 10.0,
        5.7,  T0 - 2.0, T0 - 1.5, "Rain in Paris, \"today\"?", "Yes"};
    // The counterpart with the optional parts absent: no log index, no event time and empty labels
    // must read back as absent or empty.
    const TraderFill feed_item{book,  "0xbbb",      std::nullopt, FillSource::activity,
                               "222", "REDEEM",     0.0,          0.0,
                               3.25,  std::nullopt, T0 - 1.0,     "",
                               ""};
    const CopyDecision copied{book, "c1", "0xaaa", "111",  "BUY", Verdict::copied, "",
                              5.7,  0.57, 1.75,    0.9975, T0,    "Rain in Paris", "Yes"};
    const CopyDecision skipped{
        book, "c2",  "0xccc", "333", "BUY",    Verdict::skipped, "price 0.995 out of range",
        50.0, 0.995, 0.0,     0.0,   T0 + 1.0, "Sure thing",     "No"};
    const CopyDecision failed{book,
                              "c3",
                              "0xddd",
                              "444",
                              "BUY",
                              Verdict::failed,
                              "not enough balance / allowance",
                              9.0,
                              0.4,
                              2.5,
                              1.0,
                              T0 + 2.0,
                              "",
                              ""};
    const OrderPlaced order{book, "0xorder1", "c1",     "111",           "BUY", 0.57,
                            1.75, "GTC",      T0 + 0.1, "Rain in Paris", "Yes"};
    const OrderStateChange resting{book, "0xorder1", OrderState::resting, T0 + 0.2, ""};
    const OrderStateChange matched{book, "0xorder1", OrderState::matched, T0 + 5.0, "partly"};
    const OrderFill fill_ok{book, "0xorder1", "trade-1", 1.0, 0.57, "MATCHED", T0 + 5.0};
    // A second trade on the same order, but failed. Its 0.5 shares must not be added, so the
    // restored order shows 1.0 filled and not 1.5.
    const OrderFill fill_failed{book, "0xorder1", "trade-2", 0.5, 0.56, "FAILED", T0 + 6.0};
    const TradeRecord trade{book, "c1", "c1", TradeKind::buy, "111", "Rain in Paris", "Yes", 0.57,
                            1.0,  0.57, 0.0,  "matched",      "BC",  T0 + 5.0};
    const PositionRecord position{book, "111", 1.0, 0.57, "Rain in Paris", "Yes", T0 + 5.0};
    const SpendRecord spend{book, "c1", 0.57, T0 + 5.0};
    // The only balance read in the batch, which is why it is expected below as both the first and
    // the last.
    const BalanceRead balance{book, 1234.5, T0 + 3.0};
    std::vector<Record> batch{chain_fill, feed_item, copied,  skipped, failed,
                              order,      resting,   matched, fill_ok, fill_failed,
                              trade,      position,  spend,   balance};
    // Stage values 0 to 5 get times a quarter second apart, from T0 - 1.5 up to T0 - 0.25. Quarter
    // seconds are exact in a double of this size, so the times can be compared with ==.
    for (int s = 0; s < 6; ++s)
        batch.push_back(CopyStage{book, "c1", static_cast<Stage>(s), T0 - 1.5 + 0.25 * s});
    commit(batch);

    EXPECT_EQ(fills(), (std::vector<TraderFill>{chain_fill, feed_item}));
    EXPECT_EQ(decisions(), (std::vector<CopyDecision>{copied, skipped, failed}));
    // No \"posted\" change is in the batch: that event comes from the OrderPlaced record and
    // carries its time, T0 + 0.1.
    EXPECT_EQ(order_events("0xorder1"),
              (std::vector<std::pair<std::string, double>>{
                  {"posted", T0 + 0.1}, {"resting", T0 + 0.2}, {"matched", T0 + 5.0}}));
    EXPECT_EQ(stages("c1"),
              (std::vector<double>{T0 - 1.5, T0 - 1.25, T0 - 1.0, T0 - 0.75, T0 - 0.5, T0 - 0.25}));

    const Restored r = restored();
    // A matched order still counts as open; only its latest state is restored, here with the
    // detail \"partly\".
    ASSERT_EQ(r.open_orders.size(), 1u);
    EXPECT_EQ(r.open_orders[0].order, order);
    EXPECT_EQ(r.open_orders[0].state, OrderState::matched);
    EXPECT_EQ(r.open_orders[0].state_at, T0 + 5.0);
    EXPECT_EQ(r.open_orders[0].detail, "partly");
    EXPECT_DOUBLE_EQ(r.open_orders[0].filled_shares, 1.0);  // the failed trade does not count
    EXPECT_DOUBLE_EQ(r.open_orders[0].filled_usdc, 0.57);
    EXPECT_EQ(r.today_trades, std::vector<TradeRecord>{trade});
    EXPECT_EQ(r.positions, std::vector<PositionRecord>{position});
    EXPECT_EQ(r.hourly_spends, std::vector<SpendRecord>{spend});
    EXPECT_EQ(r.first_balance, balance);
    EXPECT_EQ(r.last_balance, balance);
    // No message means that no record of the batch was refused.
    EXPECT_TRUE(messages.all().empty());
}

TEST_F(JournalRecords, RewritesFollowTheirRules) {
    // A trade row is updated in place and keeps its first time; rows without an id are new.
    TradeRecord row{book, "c1", "c1",      TradeKind::buy, "111", "Loading...", "?", 0.5, 0.0,
                    0.0,  0.0,  "resting", "BC",           T0};
    commit({row});
    // From here on row is the expected result: the new labels and amounts, still with the first
    // time T0.
    row.title = "Known now";
    row.shares = 2.0;
    row.usdc = 1.0;
    row.state = "filled";
    // Differs from row only in its time. If the update took over the time as well, the comparison
    // below would find T0 + 30 where T0 is expected.
    TradeRecord later = row;
    later.at = T0 + 30.0;
    // The empty first id leaves nothing to match an earlier row by, so writing the same record
    // twice gives two rows, three in all with c1.
    TradeRecord anonymous{book, "", "", TradeKind::redeem, "9", "R", "", 0.99, 1.0, 1.0,
                          0.5,  "", "", T0 + 1.0};
    commit({later, anonymous, anonymous});
    EXPECT_EQ(restored().today_trades, (std::vector<TradeRecord>{row, anonymous, anonymous}));

    // A position closes at zero shares; reopened, it goes after the others.
    const PositionRecord a{book, "A", 1.0, 0.5, "a", "Yes", T0};
    const PositionRecord b{book, "B", 2.0, 1.0, "b", "No", T0};
    // Opens A and B, then closes A, all in one batch. This works only if records are applied in
    // the order given.
    commit({a, b, PositionRecord{book, "A", 0.0, 0.0, "", "", T0 + 1.0}});
    // Reopened with empty labels. They are expected back empty, so the title \"a\" from before the
    // close is not carried over.
    PositionRecord a_again{book, "A", 3.0, 1.2, "", "", T0 + 2.0};
    commit({a_again});
    EXPECT_EQ(restored().positions, (std::vector<PositionRecord>{b, a_again}));
    // An update without labels keeps the known ones.
    commit({PositionRecord{book, "B", 2.5, 1.2, "", "", T0 + 3.0}});
    // B is still first, so an update keeps the place of an open position; only closing and
    // reopening moves it.
    EXPECT_EQ(restored().positions[0], (PositionRecord{book, "B", 2.5, 1.2, "b", "No", T0 + 3.0}));

    // A later status of the same trade replaces the earlier one; the first time stays.
    commit({OrderPlaced{book, "0xo", "c1", "111", "BUY", 0.5, 2.0, "GTC", T0, "", ""},
            OrderFill{book, "0xo", "t1", 2.0, 0.5, "MATCHED", T0 + 1.0},
            OrderFill{book, "0xo", "t1", 2.0, 0.5, "FAILED", T0 + 9.0},
            // The same signed order handed over again is one order.
            OrderPlaced{book, "0xo", "c1", "111", "BUY", 0.5, 2.0, "GTC", T0 + 4.0, "", ""}});
    // Two statuses of trade t1 leave one row, and the order handed over twice leaves one order
    // with one event.
    EXPECT_EQ(count_rows(journal->file(), "order_fills"), 1);
    EXPECT_EQ(count_rows(journal->file(), "orders"), 1);
    EXPECT_EQ(order_events("0xo").size(), 1u);
    // The FAILED status replaced MATCHED, so the 2.0 shares counted by the first status fall back
    // to 0.
    EXPECT_EQ(restored().open_orders.at(0).filled_shares, 0.0);
    // Cancelling ends the order, so it drops out of the open orders.
    commit({OrderStateChange{book, "0xo", OrderState::cancelled, T0 + 10.0, "expired"}});
    EXPECT_TRUE(restored().open_orders.empty());

    // The first time a stage is reached counts.
    commit({CopyStage{book, "c9", Stage::order_posted, T0},
            CopyStage{book, "c9", Stage::order_posted, T0 + 5.0}});
    // Index 3 is posted_at. The second report, five seconds later, must not move it.
    EXPECT_EQ(stages("c9")[3], T0);

    // A chain log is stored once; feed items (no log index) of one transaction are all kept.
    const TraderFill log{book, "0xt", 3, FillSource::chain, "1", "BUY", 0.5, 1, 0.5, {},
                         T0,   "",    ""};
    // The same fill as it would come from the feed: only the log index and the source differ from
    // the chain log.
    TraderFill item = log;
    item.log_index.reset();
    item.source = FillSource::activity;
    commit({log, log, item, item});
    // The repeated log collapses to one row and the two identical feed items both stay: 1 + 2 = 3.
    EXPECT_EQ(fills().size(), 3u);
}

TEST_F(JournalRecords, RefusedRecordsAreReportedAndTheRestCommitted) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    // Six records, each with one fault: a number that is not finite, an empty id, or a book that
    // is 0 or unknown.
    const std::vector<Record> bad{
        TraderFill{book, "0x1", 0, FillSource::chain, "1", "BUY", nan, 1, 1, {}, T0, "", ""},
        TraderFill{book, "", 0, FillSource::chain, "1", "BUY", 0.5, 1, 1, {}, T0, "", ""},
        TradeRecord{book, "r", "c", TradeKind::buy, "1", "", "", 0.5, 1, inf, 0, "", "", T0},
        OrderPlaced{book, "", "c", "1", "BUY", 0.5, 1, "GTC", T0, "", ""},
        SpendRecord{0, "c", 1.0, T0},
        SpendRecord{book + 999, "c", 1.0, T0},  // no such book: refused by the database
    };
    std::vector<Record> batch = bad;
    const SpendRecord good{book, "ok", 2.0, T0 + 50.0};
    // The good record goes in at index 3, with three bad ones before it and three after, so a stop
    // at the first or the last refusal would show.
    batch.insert(batch.begin() + 3, good);
    // The write still reports success although six of its seven records are refused.
    commit(batch);

    EXPECT_EQ(restored().hourly_spends, std::vector<SpendRecord>{good});
    EXPECT_EQ(count_rows(journal->file(), "trader_fills"), 0);
    // One message per refused record, six here, and the dropped counter below must agree.
    EXPECT_EQ(messages.all().size(), bad.size());
    EXPECT_TRUE(messages.any_contains("price is not a number"));
    EXPECT_TRUE(messages.any_contains("tx_hash is empty"));
    // SQLite's own wording. It shows that the unknown book passed the checks on the values and was
    // turned down by the database.
    EXPECT_TRUE(messages.any_contains("FOREIGN KEY"));
    EXPECT_EQ(journal->stats().dropped_records, bad.size());
}

}  // namespace
}  // namespace echolyte::journal::test

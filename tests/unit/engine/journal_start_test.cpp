// What a live start books from the journal's open orders: a copy order that filled while no
// run listened (the program had crashed with it on the book) is booked once, from what the
// exchange says, or from the account's balance when the order cannot be looked up.
#include <QTemporaryDir>

#include <SQLiteCpp/SQLiteCpp.h>

#include "core/clock.hpp"
#include "engine/journal_hooks.hpp"
#include "journal/journal_file.hpp"
#include "journal/restore.hpp"
#include "journal_fixture.hpp"

namespace echolyte::test {
namespace {

namespace jr = echolyte::journal;

class JournalStartTest : public JournalWorkerTest {
  protected:
    void SetUp() override {
        JournalWorkerTest::SetUp();
        // The order book answers after a moment, as it does.
        m_clob.set_round_trip_ms(25);
    }
    std::optional<jr::Restored> book() {
        const auto id = jr::find_book(file(), FUNDER, TRADER);
        if (!id) return std::nullopt;
        return jr::restore(file(), *id).restored;
    }
    void restart() {
        JournalWorkerTest::restart(true);
        ASSERT_TRUE(wait_for([&] { return has_line("Journal check done"); }, 15000));
    }
    // A live copy whose order rests on the book, left there by a run that ended without
    // cancelling it (as a crash does). Returns the order's id.
    std::string crash_with_a_resting_copy() {
        m_clob.set_order_status("live");
        start(true);
        EXPECT_TRUE(ready());
        EXPECT_TRUE(wait_for([this] { return account()->snapshot().balance_usdc >= 0; }));
        push_fill(TX1, true, 200.0, 400.0);  // a copy of $10 at 0.50: 20 shares
        EXPECT_TRUE(wait_for([&] { return m_clob.accepted_orders().size() == 1; }));
        EXPECT_TRUE(wait_for([&] { return has_line(" BUY Yes 50c"); }));
        const std::string id = m_clob.accepted_orders()[0].order_id;
        // The order book takes no cancel while the run ends: the order stays, unfollowed.
        m_clob.override_route("/order*", 503, R"({"error":"service unavailable"})");
        stop_run();
        m_clob.clear_override("/order*");
        return id;
    }
    double held() { return record()->position_shares(TOKEN); }
};

struct Witness {
    const char* name;
    bool lookup_works;   // the order itself can be looked up at the start
    const char* booked;  // the line that says the fill was booked
};

class MissedFills : public JournalStartTest, public ::testing::WithParamInterface<Witness> {};

TEST_P(MissedFills, AreBookedOnceAtTheNextStart) {
    const Witness w = GetParam();
    const std::string id = crash_with_a_resting_copy();
    ASSERT_FALSE(id.empty());
    ASSERT_NEAR(book()->positions.empty() ? 0.0 : book()->positions[0].shares, 0.0, 1e-9);
    ASSERT_EQ(book()->open_orders.size(), 1u);

    // While no run listens, 12 of its 20 shares fill.
    ASSERT_TRUE(m_clob.fill_resting(id, 12.0));
    if (!w.lookup_works) m_clob.override_route("/data/order/*", 500, R"({"error":"internal"})");
    restart();
    EXPECT_TRUE(has_line(w.booked)) << w.name;
    EXPECT_NEAR(held(), 12.0, 1e-6);
    const auto snap = record()->snapshot();
    EXPECT_NEAR(*snap.our_costs.find(TOKEN), 6.0, 1e-6);  // at the order's price
    EXPECT_FALSE(has_line("the journal holds 0 sh, the account 12 sh"));
    ASSERT_TRUE(wait_for([&] {
        const auto b = book();
        return b && !b->positions.empty() && std::fabs(b->positions[0].shares - 12.0) < 1e-6;
    }));
    stop_run();

    // A later start books nothing more.
    restart();
    EXPECT_NEAR(held(), 12.0, 1e-6);
    EXPECT_FALSE(has_line(w.booked));
    stop_run();
    m_clob.clear_override("/data/order/*");
}

INSTANTIATE_TEST_SUITE_P(Witnesses, MissedFills,
                         ::testing::Values(Witness{"the order", true, "12 sh booked now"},
                                           Witness{"the balance", false,
                                                   "sh bought by it; booked now"}),
                         [](const ::testing::TestParamInfo<Witness>& p) {
                             return std::string(p.param.lookup_works ? "OrderLookup"
                                                                     : "AccountBalance");
                         });

// Chain fills are journalled as chain fills, with the log index the node wrote in hex.
TEST_F(JournalStartTest, ChainFillsAreJournalledWithTheirSourceAndLogIndex) {
    start(false);
    ASSERT_TRUE(ready());
    push_fill(TX1, true, 200.0, 400.0, 0x1f);
    ASSERT_TRUE(wait_for([&] { return has_line(" BUY Yes 50c"); }));
    stop_run();
    SQLite::Database db(file().string(), SQLite::OPEN_READONLY);
    SQLite::Statement st(db, "SELECT source, log_index FROM trader_fills WHERE tx_hash = ?");
    st.bind(1, TX1);
    ASSERT_TRUE(st.executeStep());
    EXPECT_EQ(st.getColumn(0).getString(), "chain");
    EXPECT_EQ(st.getColumn(1).getInt64(), 31);
}

}  // namespace
}  // namespace echolyte::test

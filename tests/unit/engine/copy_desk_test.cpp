// The desk: a session of trader runs over one account against the simulated market. Every
// trader is subscribed at once, copies at its own ratio and names its trades; traders are added,
// edited, paused and removed while it runs; the total adds the traders up; Stop and Start keep
// every trader's book.
#include <QCoreApplication>
#include <QTemporaryDir>

#include <cmath>

#include "engine/copy_desk.hpp"
#include "engine/event_text.hpp"
#include "engine/journal_hooks.hpp"
#include "worker_fixture.hpp"

namespace {

using namespace echolyte::test;

// Wallets that differ from each other and from the fixture's TRADER, since the desk tells traders
// apart by wallet. Kai is left out of start_three, so a test can add it later.
const std::string ORSA = "0x2222222222222222222222222222222222222222";
const std::string BELEN = "0x3333333333333333333333333333333333333333";
const std::string KAI = "0x4444444444444444444444444444444444444444";

// Builds a hash of 0x and 64 digits with n padded by zeros on the left, so tx_of(12) ends in 0012.
// Each fill of a test takes its own n and so its own hash.
std::string tx_of(int n) {
    const std::string tail = std::to_string(n);
    return "0x" + std::string(64 - tail.size(), '0') + tail;
}

// Runs a desk against the simulated market of the base fixture and keeps what it reports: the log
// lines with their trader in m_lines, the wallets that left in m_left. Queued reports reach the
// test while wait() runs the event loop, so a test pushes a fill, waits for its effect and only
// then checks the figures.
class CopyDeskTest : public WorkerTest {
  protected:
    void SetUp() override {
        WorkerTest::SetUp();
        // The desk is the context object too, so the lambda runs in the desk's thread, which is
        // the test's own. m_lines therefore needs no lock.
        QObject::connect(&m_desk, &engine::CopyDesk::trader_event, &m_desk,
                         [this](const engine::TraderEvent& ev) {
                             if (const auto line = engine::log_line(ev.event))
                                 m_lines.push_back({ev.wallet, ev.label, line->text});
                         });
        QObject::connect(&m_desk, &engine::CopyDesk::trader_left, &m_desk,
                         [this](const std::string& wallet) { m_left.push_back(wallet); });
    }
    void TearDown() override {
        m_desk.stop(5000);
        WorkerTest::TearDown();
    }
    static core::TraderConfig trader(const std::string& label, const std::string& wallet,
                                     double ratio) {
        core::TraderConfig t;
        t.label = label;
        t.wallet = wallet;
        t.ratio = ratio;
        return t;
    }
    void start_three(bool live = false) {
        ASSERT_TRUE(m_desk.start({trader("Tarvik", TRADER, 0.01), trader("Orsa", ORSA, 0.02),
                                  trader("Belen", BELEN, 0.005)},
                                 live));
        // One ready line for each trader; the next wait covers the node's side. Its 4 counts
        // subscriptions and not traders, as the three share one connection.
        ASSERT_TRUE(wait_lines("✓ Ready — watching for new trades", 3));
        ASSERT_TRUE(m_node.wait_for_subscriptions(4, 10));
    }
    // Polls pred about every 5 ms and runs the event loop between the checks; with a plain sleep
    // queued signals would not arrive and the condition might never hold.
    template <class P>
    bool wait(P pred, int ms = 10000) {
        const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
        while (std::chrono::steady_clock::now() < end) {
            if (pred()) return true;
            QCoreApplication::processEvents();
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        return pred();
    }
    int count(const std::string& part, const std::string& wallet = {}) const {
        int n = 0;
        for (const auto& l : m_lines)
            n += l.text.find(part) != std::string::npos && (wallet.empty() || l.wallet == wallet);
        return n;
    }
    // n is the total since the test began or m_lines was cleared, not a number of new lines. After
    // a second start the lines of the first count too: one ready line before and two after make 3.
    bool wait_lines(const std::string& part, int n, const std::string& wallet = {}) {
        return wait([&] { return count(part, wallet) >= n; });
    }
    // Gives -1 when the desk has no run for the wallet and 0 when the run holds none of TOKEN, so
    // a check for 0 also proves that the run is there.
    double held(const std::string& wallet) const {
        const auto run = m_desk.run_of(wallet);
        return run ? run->state()->position_shares(TOKEN) : -1.0;
    }

    struct Line {
        std::string wallet, label, text;
    };
    engine::CopyDesk m_desk;
    std::vector<Line> m_lines;
    std::vector<std::string> m_left;
};

TEST_F(CopyDeskTest, EveryTraderIsSubscribedAtOnceAndCopiedAtItsOwnRatioUnderItsName) {
    start_three();
    // One connection whose filters list the three traders.
    EXPECT_EQ(m_node.total_connections(), 1);
    EXPECT_EQ(count("BC: connected"), 1);
    push_fill(tx_of(1), true, 200.0, 400.0);
    push_fill(tx_of(2), true, 200.0, 400.0, 0, ORSA);
    push_fill(tx_of(3), true, 400.0, 800.0, 0, BELEN);
    ASSERT_TRUE(wait_lines(" BUY Yes 50c", 3));
    EXPECT_EQ(count(" Tarvik Yes 50c  Will it rain tomorrow?  $200.00", TRADER), 1);
    EXPECT_EQ(count(" Orsa Yes 50c  Will it rain tomorrow?  $200.00", ORSA), 1);
    EXPECT_EQ(count(" Belen Yes 50c  Will it rain tomorrow?  $400.00", BELEN), 1);
    // The copy is the trader's stake times its own ratio: 200 x 0.01 = 2, 200 x 0.02 = 4 and 400 x
    // 0.005 = 2. At 50c these buy the 4, 8 and 4 shares checked below.
    EXPECT_EQ(count(" BUY Yes 50c  Will it rain tomorrow?  $2.00", TRADER), 1);
    EXPECT_EQ(count(" BUY Yes 50c  Will it rain tomorrow?  $4.00", ORSA), 1);
    EXPECT_EQ(count(" BUY Yes 50c  Will it rain tomorrow?  $2.00", BELEN), 1);
    EXPECT_DOUBLE_EQ(held(TRADER), 4.0);
    EXPECT_DOUBLE_EQ(held(ORSA), 8.0);
    EXPECT_DOUBLE_EQ(held(BELEN), 4.0);
    // The total adds the traders up; the account's figures are one.
    ASSERT_TRUE(wait([&] { return m_desk.total().copied == 3; }));
    const auto total = m_desk.total();
    // The sum of the three copies, 2 + 4 + 2.
    EXPECT_NEAR(total.volume, 8.0, 1e-9);
    EXPECT_NEAR(total.h_spent, 8.0, 1e-9);
    const auto traders = m_desk.traders();
    ASSERT_EQ(traders.size(), 3u);
    EXPECT_EQ(traders[1].config.label, "Orsa");
    EXPECT_EQ(traders[1].state, engine::TraderState::running);
    EXPECT_FALSE(traders[1].last_trade.empty());
    const auto rows = m_desk.positions();
    // All three hold the same token, yet each book keeps a row of its own.
    ASSERT_EQ(rows.size(), 3u);
    EXPECT_EQ(rows[1].trader, "Orsa");
    EXPECT_NEAR(rows[1].cost, 4.0, 1e-9);
}

TEST_F(CopyDeskTest, APausedTraderBuysNothingButItsSaleIsStillMirroredAndAnEditTakesAtOnce) {
    start_three();
    push_fill(tx_of(1), true, 200.0, 400.0, 0, ORSA);
    ASSERT_TRUE(wait([&] { return held(ORSA) > 0; }));
    ASSERT_TRUE(m_desk.set_paused(ORSA, true));
    EXPECT_EQ(m_desk.traders()[1].state, engine::TraderState::paused);
    push_fill(tx_of(2), true, 300.0, 600.0, 0, ORSA);
    ASSERT_TRUE(wait_lines("SKIP (trader paused)", 1, ORSA));
    // The trader sells 200 of the 1000 shares it bought, and the whole copied position of 8 shares
    // goes, not a fifth of it.
    push_fill(tx_of(3), false, 100.0, 200.0, 0, ORSA);
    ASSERT_TRUE(wait_lines(" SELL Yes 50c", 1, ORSA));
    EXPECT_EQ(held(ORSA), 0.0);
    // Resumed at another ratio, under another name.
    ASSERT_TRUE(m_desk.set_paused(ORSA, false));
    // edit() finds the trader by its wallet, so the label can change. The new ratio makes the next
    // copy 200 x 0.05 = 10.
    ASSERT_TRUE(m_desk.edit(trader("Orsa B", ORSA, 0.05)));
    push_fill(tx_of(4), true, 200.0, 400.0, 0, ORSA);
    ASSERT_TRUE(wait_lines(" Orsa B Yes 50c", 1, ORSA));
    ASSERT_TRUE(wait_lines(" BUY Yes 50c  Will it rain tomorrow?  $10.00", 1, ORSA));
    EXPECT_FALSE(m_desk.edit(trader("X", KAI, 0.01)));  // no such trader
}

TEST_F(CopyDeskTest, ATraderAddedWhileRunningIsFollowedAndRemovedTradersLeave) {
    start_three();
    // add() returns the reason for a refusal and nothing on success, hence the ASSERT_FALSE.
    ASSERT_FALSE(m_desk.add(trader("Kai", KAI, 0.01)));
    EXPECT_EQ(m_desk.add(trader("Again", ORSA, 0.01)), "the wallet is followed already");
    EXPECT_TRUE(m_desk.add(trader("Bad", "0x12", 0.01)));
    // The new wallet has to be in the subscription filters before its fills can arrive, so the
    // test waits for the new subscription and for Kai's ready line before it pushes one.
    ASSERT_TRUE(wait_lines("BC: the followed traders changed - subscribing again", 1));
    ASSERT_TRUE(wait_lines("✓ Ready — watching for new trades", 1, KAI));
    push_fill(tx_of(5), true, 200.0, 400.0, 0, KAI);
    ASSERT_TRUE(wait([&] { return held(KAI) > 0; }));

    // Removed with its positions kept: paused, and gone once its trader sold.
    ASSERT_TRUE(m_desk.remove(KAI, engine::RemoveMode::keep));
    EXPECT_EQ(m_desk.traders().back().state, engine::TraderState::leaving);
    push_fill(tx_of(6), true, 200.0, 400.0, 0, KAI);
    ASSERT_TRUE(wait_lines("SKIP (trader paused)", 1, KAI));
    // The mirrored sale empties the book, and with nothing left to sell the trader leaves by
    // itself.
    push_fill(tx_of(7), false, 100.0, 200.0, 0, KAI);
    ASSERT_TRUE(wait([&] { return !m_left.empty(); }));
    EXPECT_EQ(m_left.front(), KAI);
    EXPECT_EQ(m_desk.traders().size(), 3u);

    // Handed to the account: the run ends now, its shares are the account's own.
    push_fill(tx_of(8), true, 200.0, 400.0, 0, BELEN);
    ASSERT_TRUE(wait([&] { return held(BELEN) > 0; }));
    const double belen_shares = held(BELEN);
    // No wait follows: in this mode the trader has left by the time remove() returns. Its shares
    // are read beforehand because the run is gone afterwards.
    ASSERT_TRUE(m_desk.remove(BELEN, engine::RemoveMode::manual));
    EXPECT_EQ(m_left.back(), BELEN);
    EXPECT_FALSE(m_desk.run_of(BELEN));
    const auto handed = m_desk.account()->snapshot().manual_shares;
    ASSERT_TRUE(handed.find(TOKEN));
    EXPECT_DOUBLE_EQ(*handed.find(TOKEN), belen_shares);
    // The account lists them: they show as its own, apart from the other books.
    push_fill(tx_of(9), true, 200.0, 400.0);
    ASSERT_TRUE(wait([&] { return held(TRADER) > 0; }));
    // Puts in the account's listing by hand: one entry for the token, with Tarvik's shares and the
    // handed ones together. positions() has to split it into Tarvik's row and a manual row without
    // a trader.
    m_desk.account()->with([&](core::AccountData& d) {
        d.api_positions = {{TOKEN, held(TRADER) + belen_shares, 1.0 + belen_shares * 0.5,
                            "Will it rain tomorrow?", "Yes"}};
    });
    const auto rows = m_desk.positions();
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[0].trader, "Tarvik");
    EXPECT_TRUE(rows[1].manual);
    EXPECT_TRUE(rows[1].trader.empty());
}

TEST_F(CopyDeskTest, ALeavingTraderStaysWhileItsBuyIsOnItsWay) {
    // Removed with its positions kept while a copy is on its way to the book (answered after
    // two seconds, past the desk's leave checks): it holds nothing yet, but its buy fills, so
    // it stays, paused, to sell what it bought.
    start_three(true);
    // A fresh account has a balance of -1, so this waits until a balance has been read.
    ASSERT_TRUE(wait([&] { return m_desk.account()->snapshot().balance_usdc >= 0; }));
    m_clob.set_private_delay_ms(2000);
    push_fill(tx_of(11), true, 200.0, 400.0, 0, ORSA);
    // The request has reached the simulated book but its answer is held back, so the removal falls
    // between the two.
    ASSERT_TRUE(wait([&] { return !m_clob.requests_to("/order").empty(); }));
    ASSERT_TRUE(m_desk.remove(ORSA, engine::RemoveMode::keep));
    ASSERT_TRUE(wait([&] { return held(ORSA) > 0; }, 15000));
    m_clob.set_private_delay_ms(0);
    // Two more leave checks: it holds the copy's shares and stays.
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(2200);
    (void)wait([&] { return std::chrono::steady_clock::now() > until; }, 3000);
    EXPECT_TRUE(m_left.empty());
    EXPECT_EQ(m_desk.traders()[1].state, engine::TraderState::leaving);
    EXPECT_GT(held(ORSA), 0.0);
}

TEST_F(CopyDeskTest, StopAndStartKeepEveryBookAndOneTradersTotalIsItsOwnSnapshot) {
    ASSERT_TRUE(m_desk.start({trader("Tarvik", TRADER, 0.01)}, false));
    ASSERT_TRUE(wait_lines("✓ Ready — watching for new trades", 1));
    push_fill(tx_of(1), true, 200.0, 400.0);
    ASSERT_TRUE(wait([&] { return held(TRADER) > 0; }));
    // One trader: the total is its snapshot, field for field.
    const auto run = m_desk.run_of(TRADER);
    const auto own = engine::build_stats(*run, false);
    const auto total = m_desk.total();
    EXPECT_EQ(total.balance, own.balance);
    EXPECT_EQ(total.ratio, own.ratio);
    EXPECT_EQ(total.min_bet, own.min_bet);
    EXPECT_EQ(total.h_spent, own.h_spent);
    EXPECT_EQ(total.h_limit, own.h_limit);
    EXPECT_EQ(total.copied, own.copied);
    EXPECT_EQ(total.placed, own.placed);
    EXPECT_EQ(total.pnl, own.pnl);
    EXPECT_EQ(total.volume, own.volume);
    EXPECT_EQ(total.uptime, own.uptime);
    EXPECT_EQ(total.src_bc, own.src_bc);
    EXPECT_EQ(total.bc_on, own.bc_on);
    EXPECT_EQ(total.ping_ms, own.ping_ms);

    ASSERT_TRUE(m_desk.stop(5000));
    // Stopped traders stay listed but have no run, so run_of() gives nothing until the next start.
    EXPECT_FALSE(m_desk.run_of(TRADER));
    EXPECT_EQ(m_desk.traders()[0].state, engine::TraderState::stopped);
    ASSERT_TRUE(m_desk.start({trader("Tarvik", TRADER, 0.01), trader("Orsa", ORSA, 0.02)}, false));
    ASSERT_TRUE(wait_lines("✓ Ready — watching for new trades", 3));
    EXPECT_DOUBLE_EQ(held(TRADER), 2.0 / 0.5);
    EXPECT_EQ(m_desk.total().copied, 1);
    // Fresh settings: every book and the account start afresh.
    ASSERT_TRUE(m_desk.stop(5000));
    m_desk.reset();
    ASSERT_TRUE(m_desk.start({trader("Tarvik", TRADER, 0.01)}, false));
    EXPECT_EQ(held(TRADER), 0.0);
}

class CopyDeskJournalTest : public CopyDeskTest {
  protected:
    void SetUp() override {
        CopyDeskTest::SetUp();
        ASSERT_TRUE(m_dir.isValid());
        const std::filesystem::path dir = m_dir.path().toStdString();
        engine::set_journal_location(
            [dir]() -> std::optional<std::filesystem::path> { return dir; });
    }
    void TearDown() override {
        // The base teardown stops the desk first, so that the journal location is not cleared
        // under traders still at work.
        CopyDeskTest::TearDown();
        engine::set_journal_location(nullptr);
    }
    QTemporaryDir m_dir;
};

TEST_F(CopyDeskJournalTest, ARestartRestoresEveryBookAndChecksTheAccountAgainstAllOfThem) {
    // At a ratio of 0.05 the fills below give 200 x 0.05 / 0.50 = 20 and 120 x 0.05 / 0.50 = 12
    // shares.
    const std::vector<core::TraderConfig> traders{trader("Tarvik", TRADER, 0.05),
                                                  trader("Orsa", ORSA, 0.05)};
    ASSERT_TRUE(m_desk.start(traders, true));
    ASSERT_TRUE(wait_lines("✓ Ready — watching for new trades", 2));
    ASSERT_TRUE(wait([&] { return m_desk.account()->snapshot().balance_usdc >= 0; }));
    push_fill(tx_of(1), true, 200.0, 400.0);           // Tarvik: 20 shares
    push_fill(tx_of(2), true, 120.0, 240.0, 0, ORSA);  // Orsa: 12 shares of the same token
    ASSERT_TRUE(wait([&] { return std::fabs(held(TRADER) - 20.0) < 1e-6; }));
    ASSERT_TRUE(wait([&] { return std::fabs(held(ORSA) - 12.0) < 1e-6; }));
    ASSERT_TRUE(wait_lines("ORDER ", 2));
    ASSERT_TRUE(wait([&] { return count(": filled ") >= 2; }));
    wait([] { return false; }, 300);  // what was shown is committed; let the last reports land
    ASSERT_TRUE(m_desk.stop(5000));
    // Work left over from the first session must end before the records are reset, as it would in
    // a process that exits.
    ASSERT_TRUE(wait([] { return core::live_threads() == 0; }));

    // A new process: fresh records, account and order client; the same journal.
    m_desk.reset();
    trading::reset_clob_client();
    // Otherwise lines of the first session could satisfy the waits below.
    m_lines.clear();
    ASSERT_TRUE(m_desk.start(traders, true));
    ASSERT_TRUE(wait_lines("Journal: continuing this book", 2));
    ASSERT_TRUE(wait_lines("Journal check done", 2));
    // No fill is pushed after the restart, so the books have these shares from the journal.
    EXPECT_NEAR(held(TRADER), 20.0, 1e-6);
    EXPECT_NEAR(held(ORSA), 12.0, 1e-6);
    // The account's 32 shares are both books': neither check finds a difference.
    EXPECT_EQ(count("the journal holds"), 0);
    // Covers the lines of both traders: a check of one book alone would set 20 or 12 shares
    // against the account's 32 and report a difference.
    for (const auto& l : m_lines)
        EXPECT_EQ(l.text.find("Journal check: Will it rain"), std::string::npos) << l.text;
}

}  // namespace

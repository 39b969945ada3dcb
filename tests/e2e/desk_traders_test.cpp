// Three traders followed at once, live, against the simulated market playing them: each is
// copied at its own ratio, a sale of one sells only its own shares of a token two of them hold
// (the other's are settled when the market resolves), a restart restores the three books, and
// the journal's export tells them apart.
#include <gtest/gtest.h>

#include <QTemporaryDir>

#include <cmath>
#include <map>
#include <mutex>
#include <regex>
#include <set>
#include <sstream>

#include "../support/csv.hpp"
#include "app/sandbox.hpp"
#include "core/numbers.hpp"
#include "core/params.hpp"
#include "core/registries.hpp"
#include "core/run.hpp"
#include "core/text.hpp"
#include "engine/copy_desk.hpp"
#include "engine/event_text.hpp"
#include "engine/journal_hooks.hpp"
#include "journal/export_csv.hpp"
#include "journal/journal_file.hpp"
#include "settings/settings.hpp"
#include "settings/traders.hpp"
#include "support.hpp"
#include "trading/client_registry.hpp"

namespace app = echolyte::app;
namespace core = echolyte::core;
namespace e2e = echolyte::e2e;
namespace engine = echolyte::engine;
namespace journal = echolyte::journal;
namespace settings = echolyte::settings;
namespace sim = echolyte::sim;
namespace trading = echolyte::trading;

namespace {

using Kind = sim::ScriptedEvent::Kind;

sim::SandboxConfig three_traders(int scenes) {
    sim::SandboxConfig c = e2e::fast_script(23, scenes);
    c.traders = 3;
    c.chain_outages = false;
    return c;
}

/// One trader's book as its run holds it.
struct Book {
    std::map<std::string, double> positions;
    long long placed = 0;
    long long filled = 0;
    double volume = 0.0;
    double pnl = 0.0;
};

Book book_of(const core::State& state) {
    const auto d = state.snapshot();
    Book b;
    for (const auto& [token, shares] : d.our_positions) b.positions[token] = shares;
    b.placed = d.total_copies;
    b.filled = d.copies_filled;
    b.volume = d.total_vol;
    b.pnl = d.total_pnl;
    return b;
}

class DeskTraders : public ::testing::Test {
  protected:
    void SetUp() override {
        core::export_env(e2e::FAST_CADENCES);
        core::reset_params();
        trading::reset_clob_client();
        (void)core::process_log().take_all();
        QObject::connect(&m_desk, &engine::CopyDesk::trader_event, &m_desk,
                         [this](const engine::TraderEvent& ev) {
                             if (const auto line = engine::log_line(ev.event)) {
                                 std::lock_guard lock(m_mutex);
                                 m_lines.emplace_back(core::to_lower(ev.wallet), line->text);
                             }
                         });
    }
    void TearDown() override {
        m_desk.stop(10000);
        e2e::wait_for([] { return core::live_threads() == 0; }, 15000);
        if (m_session) m_session->stop();
        trading::reset_clob_client();
        engine::set_journal_location(nullptr);
    }

    /// Starts a sandbox (on `dir`, when given) and the desk, live, on the sandbox's traders.
    void start(const sim::SandboxConfig& config, const std::filesystem::path& dir = {}) {
        m_session = dir.empty() ? std::make_unique<app::SandboxSession>()
                                : std::make_unique<app::SandboxSession>(dir);
        std::string error;
        ASSERT_TRUE(m_session->start(config, error)) << error;
        if (!dir.empty())
            engine::set_journal_location(
                [dir]() -> std::optional<std::filesystem::path> { return dir; });
        settings::Settings stored = settings::load_env();
        ASSERT_TRUE(settings::apply_trading_params(stored).empty());
        settings::export_settings(stored);
        const auto list = settings::read_traders(stored, core::copy_params());
        ASSERT_TRUE(list.refused.empty()) << list.refused.front();
        ASSERT_EQ(list.traders.size(), 3u);
        m_traders = list.traders;
        ASSERT_TRUE(m_desk.start(m_traders, true));
        ASSERT_TRUE(
            e2e::wait_for([&] { return count("✓ Ready — watching for new trades") == 3; }, 20000));
    }
    /// Plays the script to its end and lets the trades behind it arrive.
    void play() {
        m_session->start_script();
        ASSERT_TRUE(e2e::wait_for([&] { return m_session->market()->script_done(); }, 60000));
        e2e::wait_for([] { return false; }, 2500);
    }
    [[nodiscard]] int count(const std::string& part, const std::string& wallet = {}) {
        std::lock_guard lock(m_mutex);
        int n = 0;
        for (const auto& [w, text] : m_lines)
            n += text.find(part) != std::string::npos &&
                 (wallet.empty() || w == core::to_lower(wallet));
        return n;
    }
    [[nodiscard]] std::vector<std::string> lines_of(const std::string& wallet) {
        std::lock_guard lock(m_mutex);
        std::vector<std::string> out;
        for (const auto& [w, text] : m_lines)
            if (w == core::to_lower(wallet)) out.push_back(text);
        return out;
    }
    [[nodiscard]] std::string all_lines() {
        std::lock_guard lock(m_mutex);
        std::string out;
        for (const auto& [w, text] : m_lines) out += w.substr(0, 8) + " " + text + "\n";
        return out;
    }

    engine::CopyDesk m_desk;
    std::unique_ptr<app::SandboxSession> m_session;
    std::vector<core::TraderConfig> m_traders;
    std::mutex m_mutex;
    std::vector<std::pair<std::string, std::string>> m_lines;  // (wallet, text)
};

/// Checks that every copy buy a trader's run made is the trader's total at its own ratio (or
/// the market's minimum it was raised to); the number of them.
int expect_own_ratio(const std::vector<std::string>& lines, double ratio) {
    static const std::regex buy(R"(\] BUY .*  \$([0-9.]+)  \([0-9.e+-]+sh\)  orig:\$([0-9.]+))");
    static const std::regex raised(R"(BUY raised to the market's minimum of .* sh: \$([0-9.]+))");
    std::set<std::string> raised_to;
    int copies = 0;
    for (const auto& l : lines) {
        std::smatch m;
        if (std::regex_search(l, m, raised)) raised_to.insert(m[1].str());
        if (!std::regex_search(l, m, buy)) continue;
        ++copies;
        const double bet = std::stod(m[1].str());
        const double expected = std::max(core::MIN_BET, std::stod(m[2].str()) * ratio);
        if (raised_to.contains(m[1].str())) continue;
        EXPECT_NEAR(bet, expected, 0.0101) << l << " at a ratio of " << ratio;
    }
    return copies;
}

TEST_F(DeskTraders, EachIsCopiedAtItsRatioAndASaleSellsOnlyTheSellersSharesOfASharedToken) {
    start(three_traders(40));
    play();
    SCOPED_TRACE(all_lines());
    auto* market = m_session->market();
    const auto& traders = market->identity().traders;
    ASSERT_EQ(traders.size(), 3u);
    // Each run copies its own trader's trades at its own ratio, under its own name.
    for (std::size_t i = 0; i < traders.size(); ++i) {
        EXPECT_EQ(core::to_lower(m_traders[i].wallet), core::to_lower(traders[i].wallet));
        EXPECT_EQ(m_traders[i].ratio, traders[i].ratio);
        EXPECT_GE(expect_own_ratio(lines_of(traders[i].wallet), traders[i].ratio), 2) << i;
        EXPECT_GE(count("] " + traders[i].label + " ", traders[i].wallet), 2) << i;
        for (std::size_t j = 0; j < traders.size(); ++j) {
            if (j == i) continue;
            EXPECT_EQ(count("] " + traders[j].label + " ", traders[i].wallet), 0);
        }
    }
    // The token the second and third traders both bought, the second then sold.
    const auto& seller = traders[1].wallet;
    const auto& keeper = traders[2].wallet;
    std::string shared;
    const auto events = market->events();
    for (const auto& e : events)
        if (e.kind == Kind::fill && e.side == "SELL" && e.trader == seller)
            for (const auto& k : events)
                if (k.kind == Kind::fill && k.side == "BUY" && k.trader == keeper &&
                    k.token_id == e.token_id)
                    shared = e.token_id;
    ASSERT_FALSE(shared.empty());
    std::vector<sim::AcceptedOrder> buys;
    std::vector<sim::AcceptedOrder> sales;
    for (auto& o : market->clob().accepted_orders()) {
        if (o.token_id != shared) continue;
        (o.side == "BUY" ? buys : sales).push_back(std::move(o));
    }
    ASSERT_EQ(buys.size(), 2u);   // the seller's copy first, the keeper's after it
    ASSERT_EQ(sales.size(), 1u);  // the seller's only
    EXPECT_NEAR(sales[0].size, buys[0].size, 0.011);
    EXPECT_GT(buys[1].size, 0.0);
    // The keeper's shares were never sold: they were settled when the market resolved, at the
    // keeper's own cost.
    const std::regex keeper_redeem(R"(\] REDEEM WIN .*P&L=\+\$([0-9.]+))");
    double settled = -1.0;
    for (const auto& l : lines_of(keeper)) {
        std::smatch m;
        EXPECT_EQ(l.find(" SELL FAIL"), std::string::npos) << l;
        if (std::regex_search(l, m, keeper_redeem)) settled = std::stod(m[1].str());
    }
    const double keeper_cost = buys[1].size * buys[1].price;
    EXPECT_NEAR(settled, buys[1].size - keeper_cost, 0.05);
    EXPECT_EQ(m_desk.run_of(keeper)->state()->position_shares(shared), 0.0);
    EXPECT_EQ(m_desk.run_of(seller)->state()->position_shares(shared), 0.0);
    // The match in which the two met is one trade for each.
    EXPECT_GE(count("Wimbledon", seller), 1);
    EXPECT_GE(count("Wimbledon", keeper), 1);
    // The total is the three books'.
    long long copied = 0;
    for (const auto& t : m_desk.traders()) copied += t.stats.copied;
    EXPECT_EQ(m_desk.total().copied, copied);
}

TEST_F(DeskTraders, ARestartRestoresTheThreeBooksAndTheExportTellsThemApart) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const std::filesystem::path where = dir.path().toStdString();
    start(three_traders(8), where);
    play();
    ASSERT_TRUE(m_desk.stop(10000));
    ASSERT_TRUE(e2e::wait_for([] { return core::live_threads() == 0; }, 15000));
    std::map<std::string, Book> before;
    for (const auto& t : m_traders) {
        const auto record = m_desk.record_of(t.wallet);
        ASSERT_TRUE(record);
        before[core::to_lower(t.wallet)] = book_of(*record);
        EXPECT_GT(before[core::to_lower(t.wallet)].placed, 0) << t.label;
    }

    // A new process on the same data directory: fresh records, account and order client; a
    // fresh simulated market that holds what the books held.
    m_session->stop();
    m_desk.reset();
    trading::reset_clob_client();
    {
        std::lock_guard lock(m_mutex);
        m_lines.clear();
    }
    start(three_traders(8), where);
    ASSERT_TRUE(e2e::wait_for([&] { return count("Journal: continuing this book") == 3; }, 15000));
    ASSERT_TRUE(e2e::wait_for([&] { return count("Journal check done") == 3; }, 15000));
    SCOPED_TRACE(all_lines());
    for (const auto& t : m_traders) {
        const Book now = book_of(*m_desk.run_of(t.wallet)->state());
        const Book& was = before[core::to_lower(t.wallet)];
        EXPECT_EQ(now.positions.size(), was.positions.size()) << t.label;
        for (const auto& [token, shares] : was.positions) {
            const auto it = now.positions.find(token);
            ASSERT_NE(it, now.positions.end()) << t.label;
            EXPECT_NEAR(it->second, shares, 1e-6) << t.label;
        }
        EXPECT_EQ(now.placed, was.placed) << t.label;
        EXPECT_EQ(now.filled, was.filled) << t.label;
        EXPECT_NEAR(now.volume, was.volume, 1e-6) << t.label;
        EXPECT_NEAR(now.pnl, was.pnl, 1e-6) << t.label;
    }
    // The account holds what the three books hold: no check finds a difference.
    EXPECT_EQ(count("the journal holds"), 0);

    // The journal's export names each row's trader.
    std::ostringstream csv;
    const auto exported = journal::export_csv(where / journal::JOURNAL_FILE_NAME, csv, {});
    ASSERT_TRUE(exported.ok) << exported.error;
    const auto rows = echolyte::test::parse_csv(csv.str());
    const auto trader_of = echolyte::test::column(rows, "trader");
    const auto kind_of = echolyte::test::column(rows, "kind");
    ASSERT_EQ(trader_of.size(), kind_of.size());
    std::map<std::string, long long> buys;
    for (std::size_t i = 0; i < trader_of.size(); ++i)
        if (kind_of[i] == "buy") ++buys[core::to_lower(trader_of[i])];
    ASSERT_EQ(buys.size(), 3u);
    for (const auto& [wallet, book] : before) EXPECT_EQ(buys[wallet], book.placed) << wallet;
}

}  // namespace

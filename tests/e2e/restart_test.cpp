// The program restarted on the same data directory: a live sandbox run continues the book of
// the run before it, after a clean stop and after SIGKILL in the middle of a burst, and the
// command-line tool exports the copies of both runs.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QProcess>
#include <QTemporaryDir>

#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <set>
#include <sstream>

#include "../support/csv.hpp"
#include "process_support.hpp"
#include "support.hpp"

namespace e2e = echolyte::e2e;

namespace {

using Row = std::vector<std::string>;
using echolyte::test::column;
using echolyte::test::parse_csv;

// copied=, placed= and volume= of a STATS line.
struct Figures {
    long long copied = -1;
    long long placed = -1;
    std::string volume;
    bool operator==(const Figures&) const = default;
};

Figures figures_of(const std::string& stats_line) {
    static const std::regex re(R"(copied=(\d+) placed=(\d+) volume=(\$[0-9.]+))");
    Figures f;
    std::smatch m;
    if (std::regex_search(stats_line, m, re)) {
        f.copied = std::stoll(m[1].str());
        f.placed = std::stoll(m[2].str());
        f.volume = m[3].str();
    }
    return f;
}

std::ostream& operator<<(std::ostream& os, const Figures& f) {
    return os << "copied=" << f.copied << " placed=" << f.placed << " volume=" << f.volume;
}

class RestartProcess : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(m_home.isValid());
        ASSERT_TRUE(m_data.isValid());
        m_env = e2e::process_env(m_home.path());
        std::tie(m_program, m_prefix) = e2e::program_to_start();
    }

    // One headless live sandbox run on the data directory: its whole output once it ends
    // (after `seconds`, or when `kill_when` holds of the output so far, by SIGKILL).
    std::string run(double seconds, const std::function<bool(const std::string&)>& kill_when = {}) {
        QProcess proc;
        proc.setProcessEnvironment(m_env);
        QStringList args = m_prefix;
        args << QStringLiteral("--headless") << QStringLiteral("--sandbox")
             << QStringLiteral("--live") << QStringLiteral("--data-dir") << m_data.path();
        if (!kill_when) args << QStringLiteral("--duration") << QString::number(seconds);
        proc.setProgram(m_program);
        proc.setArguments(args);
        proc.start();
        if (!proc.waitForStarted(10000)) return "(did not start)";
        std::string out;
        if (kill_when) {
            e2e::wait_for(
                [&] {
                    proc.waitForReadyRead(20);
                    out += proc.readAllStandardOutput().toStdString();
                    return kill_when(out);
                },
                static_cast<int>(seconds * 1000));
            proc.kill();  // SIGKILL: no clean stop, no cancels, nothing flushed
        }
        proc.waitForFinished(60000);
        out += proc.readAllStandardOutput().toStdString();
        return out;
    }

    // `echolyte-cli journal export --data-dir DIR --csv FILE --what <what>`, parsed.
    std::vector<Row> exported(const std::string& what) {
        const std::string csv = m_home.path().toStdString() + "/export-" + what + ".csv";
        QProcess cli;
        cli.setProcessEnvironment(m_env);
        cli.start(
            QStringLiteral(ECHOLYTE_E2E_CLI),
            {QStringLiteral("journal"), QStringLiteral("export"), QStringLiteral("--data-dir"),
             m_data.path(), QStringLiteral("--csv"), QString::fromStdString(csv),
             QStringLiteral("--what"), QString::fromStdString(what)});
        EXPECT_TRUE(cli.waitForFinished(30000));
        EXPECT_EQ(cli.exitCode(), 0) << cli.readAllStandardError().toStdString();
        std::ifstream in(csv, std::ios::binary);
        std::stringstream text;
        text << in.rdbuf();
        return parse_csv(text.str());
    }

    static std::vector<std::string> stats_lines(const std::string& out) {
        std::vector<std::string> lines;
        std::istringstream in(out);
        for (std::string l; std::getline(in, l);)
            if (l.rfind("STATS ", 0) == 0) lines.push_back(l);
        return lines;
    }

    // Nothing was copied twice: a copy of the trader's trades is decided "copied" once, unless
    // its transaction's fills reached the program in parts (each part is copied at its own
    // amount, so the parts' amounts differ; the same amount twice is a fill copied twice).
    static void expect_each_copy_once(const std::vector<Row>& decisions) {
        const auto ids = column(decisions, "copy_id");
        const auto verdicts = column(decisions, "verdict");
        const auto amounts = column(decisions, "trader_usdc");
        ASSERT_EQ(ids.size(), verdicts.size());
        ASSERT_EQ(ids.size(), amounts.size());
        std::map<std::string, std::multiset<std::string>> copied;
        for (std::size_t i = 0; i < ids.size(); ++i)
            if (verdicts[i] == "copied") copied[ids[i]].insert(amounts[i]);
        EXPECT_FALSE(copied.empty());
        for (const auto& [id, parts] : copied) {
            std::string listed;
            for (const auto& a : parts) listed += " " + a;
            EXPECT_EQ(std::set<std::string>(parts.begin(), parts.end()).size(), parts.size())
                << id << " copied at" << listed;
        }
    }

    QTemporaryDir m_home;
    QTemporaryDir m_data;
    QProcessEnvironment m_env;
    QString m_program;
    QStringList m_prefix;
};

TEST_F(RestartProcess, ASecondRunStartsWithWhatTheFirstEndedWithAndTheExportHoldsBoth) {
    const std::string first = run(6);
    SCOPED_TRACE("first run:\n" + first);
    const auto first_stats = stats_lines(first);
    ASSERT_FALSE(first_stats.empty());
    const Figures ended = figures_of(first_stats.back());
    ASSERT_GT(ended.copied, 0);

    // The second run replays the sandbox's script from its start (same seed, same trader):
    // the trades the first run copied are seen already, the later ones are new.
    const std::string second = run(12);
    SCOPED_TRACE("second run:\n" + second);
    EXPECT_NE(second.find("Journal: continuing this book"), std::string::npos);
    const auto second_stats = stats_lines(second);
    ASSERT_GE(second_stats.size(), 2u);
    EXPECT_EQ(figures_of(second_stats.front()), ended);
    const Figures end2 = figures_of(second_stats.back());
    EXPECT_GT(end2.copied, ended.copied);

    // Every order of both runs is in the export, and no trade was copied twice.
    // The copies placed are the buy orders; sales are no copies.
    const auto orders = exported("orders");
    long long placed = 0;
    for (const auto& side : column(orders, "side")) placed += side == "BUY" ? 1 : 0;
    EXPECT_GT(placed, ended.placed);
    EXPECT_LE(placed, end2.placed);
    EXPECT_LE(end2.copied, end2.placed);
    expect_each_copy_once(exported("decisions"));
    const auto trades = exported("trades");
    EXPECT_GT(trades.size(), 1u);
}

TEST_F(RestartProcess, SigkillMidBurstLosesNothingShownAndCopiesNothingTwice) {
    // Killed once a few copy orders were shown, while the script keeps trading.
    static const std::regex order_line(R"(\] ORDER (0x[0-9a-f]{8}) )");
    auto shown_orders = [](const std::string& out) {
        std::set<std::string> ids;
        for (auto it = std::sregex_iterator(out.begin(), out.end(), order_line);
             it != std::sregex_iterator(); ++it)
            ids.insert((*it)[1].str());
        return ids;
    };
    const std::string first =
        run(60, [&](const std::string& out) { return shown_orders(out).size() >= 4; });
    SCOPED_TRACE("killed run:\n" + first);
    const auto shown = shown_orders(first);
    ASSERT_GE(shown.size(), 4u);

    const std::string second = run(8);
    SCOPED_TRACE("second run:\n" + second);
    EXPECT_NE(second.find("Journal: continuing this book"), std::string::npos);
    const auto second_stats = stats_lines(second);
    ASSERT_FALSE(second_stats.empty());
    // The copy buys placed count every buy order shown (a sale is no copy).
    static const std::regex buy_line(R"(\] ORDER (0x[0-9a-f]{8}) \(buy, )");
    std::set<std::string> shown_buys;
    for (auto it = std::sregex_iterator(first.begin(), first.end(), buy_line);
         it != std::sregex_iterator(); ++it)
        shown_buys.insert((*it)[1].str());
    EXPECT_GE(figures_of(second_stats.front()).placed, static_cast<long long>(shown_buys.size()));

    // Every order shown before the kill is in the journal.
    const auto orders = exported("orders");
    std::set<std::string> kept;
    for (const auto& hash : column(orders, "order_hash")) kept.insert(hash.substr(0, 10));
    for (const auto& id : shown) EXPECT_TRUE(kept.contains(id)) << id;
    expect_each_copy_once(exported("decisions"));
}

}  // namespace

// Headless with two traders in the settings: the start names each, the trades keep their
// trader's name, and besides the total statistics line each trader has one of its own, every
// interval and at the end. Against the scripted market (which plays the first trader).
#include <gtest/gtest.h>

#include <regex>

#include "app/headless.hpp"
#include "app/sandbox.hpp"
#include "core/params.hpp"
#include "core/registries.hpp"
#include "core/run.hpp"
#include "settings/settings.hpp"
#include "support.hpp"
#include "trading/client_registry.hpp"

namespace app = echolyte::app;
namespace core = echolyte::core;
namespace e2e = echolyte::e2e;
namespace settings = echolyte::settings;
namespace trading = echolyte::trading;

namespace {

const std::string ORSA = "0x2222222222222222222222222222222222222222";

class HeadlessTraders : public ::testing::Test {
  protected:
    void SetUp() override {
        core::export_env(e2e::FAST_CADENCES);
        core::reset_params();
        trading::reset_clob_client();
        (void)core::process_log().take_all();
    }
    void TearDown() override {
        e2e::wait_for([] { return core::live_threads() == 0; }, 10000);
        m_session.stop();
        trading::reset_clob_client();
    }

    app::SandboxSession m_session;
    e2e::Output m_out;
};

TEST_F(HeadlessTraders, EachTraderIsNamedAndHasAStatisticsLineOfItsOwn) {
    std::string error;
    ASSERT_TRUE(m_session.start(e2e::fast_script(11, 12), error)) << error;
    // A second trader in the sandbox's settings, with a label that needs quoting.
    ASSERT_TRUE(settings::save_env({{"TRADER_2_WALLET", ORSA},
                                    {"TRADER_2_LABEL", "Orsa Two"},
                                    {"TRADER_2_RATIO", "0.02"},
                                    {"TRADER_2_MAX_BET", "5"}})
                    .ok);
    app::HeadlessOptions o;
    o.session = &m_session;
    o.duration_s = 6.0;
    o.stats_interval_s = 1.0;
    o.trader_stats_interval_s = 2.0;
    o.out = [this](const std::string& line) { m_out.add(line); };
    const auto result = app::run_headless(o);
    SCOPED_TRACE(m_out.text());
    EXPECT_EQ(result.exit_code, 0);
    EXPECT_TRUE(result.worker_finished);

    EXPECT_TRUE(
        m_out.has("INFO  Echolyte headless: dry-run, copies are only booked, copying 2 "
                  "traders"));
    EXPECT_EQ(m_out.count(std::regex(R"(^INFO  Trader Tarvik: 0x[0-9a-fA-F]{40}, ratio 1\.0%, )"
                                     R"(min \$100\.00$)")),
              1);
    EXPECT_TRUE(
        m_out.has("INFO  Trader Orsa Two: " + ORSA + ", ratio 2.0%, min $100.00, max bet $5.00"));
    EXPECT_EQ(m_out.count(std::regex(R"(^INFO  \[\d\d:\d\d:\d\d\] ✓ Ready)")), 2);
    EXPECT_EQ(m_out.count(std::regex(R"(^INFO  \[\d\d:\d\d:\d\d\]  BC: connected$)")), 1);
    EXPECT_GT(m_out.trader_trades(), 0);  // the scripted trader's trades, under its name

    // Each trader's own line every interval and at the end, the total's every second.
    const auto tarvik = m_out.matching(std::regex(R"(^STATS trader=Tarvik balance=)"));
    const auto orsa = m_out.matching(std::regex(R"(^STATS trader="Orsa Two" balance=n/a )"
                                                R"(pnl=\+\$0\.000 copied=0 placed=0 )"));
    EXPECT_GE(tarvik.size(), 2u);
    EXPECT_EQ(orsa.size(), tarvik.size());
    EXPECT_GE(m_out.count(std::regex(R"(^STATS balance=)")), 4);
    const auto lines = m_out.lines();
    ASSERT_GE(lines.size(), 4u);
    EXPECT_EQ(lines[lines.size() - 1], "INFO  Stopped.");
    EXPECT_EQ(lines[lines.size() - 2].rfind("STATS trader=\"Orsa Two\" ", 0), 0u);
    EXPECT_EQ(lines[lines.size() - 3].rfind("STATS trader=Tarvik ", 0), 0u);
    EXPECT_EQ(lines[lines.size() - 4].rfind("STATS balance=", 0), 0u);
    // The total's copies are the traders' together.
    std::smatch total_copied;
    std::smatch tarvik_copied;
    ASSERT_TRUE(
        std::regex_search(lines[lines.size() - 4], total_copied, std::regex(R"( copied=(\d+) )")));
    ASSERT_TRUE(
        std::regex_search(lines[lines.size() - 3], tarvik_copied, std::regex(R"( copied=(\d+) )")));
    EXPECT_EQ(total_copied[1].str(), tarvik_copied[1].str());
}

}  // namespace

// The scripted market itself, the sandbox session's isolation and the command-line flags.
#include <gtest/gtest.h>

#include <httplib.h>

#include <QThread>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "app/cli_modes.hpp"
#include "app/headless.hpp"
#include "app/sandbox.hpp"
#include "core/env.hpp"
#include "settings/credential_store.hpp"
#include "settings/settings.hpp"
#include "sim/sandbox_market.hpp"
#include "support.hpp"
#include "trading/order_builder.hpp"

namespace app = echolyte::app;
namespace core = echolyte::core;
namespace e2e = echolyte::e2e;
namespace settings = echolyte::settings;
namespace sim = echolyte::sim;
namespace trading = echolyte::trading;

namespace {

using Kind = sim::ScriptedEvent::Kind;

/// Plays `scenes` scenes of the script without a copy engine and returns them.
std::vector<sim::ScriptedEvent> play(std::uint64_t seed, int scenes,
                                     nlohmann::json* activity = nullptr) {
    // No engine ever connects to this market, so the script is told not to wait for one. The high
    // fill rate and the zero lead-in and lag keep a play of 40 scenes within the 20 s bound below.
    sim::SandboxConfig c;
    c.seed = seed;
    c.fills_per_second = 200.0;
    c.scene_limit = scenes;
    c.wait_for_engine = false;
    c.lead_in_s = 0.0;
    c.activity_lag_s = 0.0;
    sim::SandboxMarket market(c);
    // The helper returns a value, so gtest's ASSERT macros, which return nothing on failure,
    // cannot be used here. A failed step is recorded and the play goes on, so callers check the
    // number of events themselves.
    EXPECT_TRUE(market.start());
    market.start_script();
    EXPECT_TRUE(e2e::wait_for([&] { return market.script_done(); }, 20000));
    // The feed is served by the market itself, so it is read after the script is done and before
    // stop().
    if (activity) {
        httplib::Client client(market.data_api_url());
        QThread::msleep(150);  // the feed lists the last items on the script's next pause
        auto res = client.Get("/v2/activity?user=" + market.identity().trader + "&limit=100");
        EXPECT_TRUE(res && res->status == 200);
        // The expectation above does not end the function, so the response is tested again before
        // it is dereferenced. Without one, the caller's JSON stays null and its is_array()
        // assertion stops the test.
        if (res) *activity = nlohmann::json::parse(res->body)["data"];
        // The retired v1 route answers 410.
        auto v1 = client.Get("/activity?user=" + market.identity().trader);
        EXPECT_TRUE(v1 && v1->status == 410);
    }
    // A copy of the events, because the market is local and gone when the caller reads them.
    auto played = market.events();
    market.stop();
    return played;
}

// Joins the compared fields into one text, a line per event. Token ids, transaction hashes and the
// on_chain flag are left out, so equal fingerprints say nothing about them. Numbers go through the
// stream's default six significant digits: 1234.567 is written as 1234.57, and a smaller
// difference goes unseen.
std::string fingerprint(const std::vector<sim::ScriptedEvent>& events) {
    std::ostringstream s;
    for (const auto& e : events)
        s << static_cast<int>(e.kind) << '|' << e.title << '|' << e.outcome << '|' << e.side << '|'
          << e.price << '|' << e.usdc << '|' << e.logs << '\n';
    return s.str();
}

TEST(SandboxMarket, SameSeedPlaysTheSameScript) {
    const auto a = play(42, 40);
    const auto b = play(42, 40);
    const auto c = play(43, 40);
    // Checked before the comparisons, since two empty plays would have equal fingerprints and pass
    // as the same script.
    ASSERT_EQ(a.size(), 41u);  // two cycles; the outage of the first is an event of its own
    EXPECT_EQ(fingerprint(a), fingerprint(b));
    EXPECT_NE(fingerprint(a), fingerprint(c));
}

TEST(SandboxMarket, OneCycleHoldsEveryKindOfTrade) {
    nlohmann::json activity;
    const auto events = play(3, 20, &activity);
    // Twenty scenes make one cycle, and the outage adds an entry of its own, hence 21.
    ASSERT_EQ(events.size(), 21u);
    bool neg_risk = false, v2 = false, split = false, won = false, lost = false, outage = false;
    bool sell = false;
    for (const auto& e : events) {
        if (e.kind == Kind::outage) outage = true;
        // The conditional picks which flag is assigned: a redeem that pays sets won, one with 0
        // USDC sets lost. Both must turn up within the cycle.
        if (e.kind == Kind::redeem) (e.usdc > 0 ? won : lost) = true;
        // The checks below are about fills; outages and redeems have left their mark above and are
        // skipped.
        if (e.kind != Kind::fill) continue;
        EXPECT_FALSE(e.title.empty());
        EXPECT_FALSE(e.outcome.empty());
        EXPECT_FALSE(e.on_chain);  // nobody subscribed
        neg_risk = neg_risk || e.neg_risk;
        sell = sell || e.side == "SELL";
        split = split || e.logs == 2;
        // Protocol V2 position ids have bits 40..103 clear; CTF ids never do.
        EXPECT_EQ(trading::is_protocol_v2_position(e.token_id), e.position_v2) << e.token_id;
        v2 = v2 || e.position_v2;
    }
    EXPECT_TRUE(neg_risk && v2 && split && won && lost && outage && sell);

    // The data API lists every fill and redeem, newest first, with its transaction hash; a
    // redeem as one row per outcome, the losing one paying nothing.
    ASSERT_TRUE(activity.is_array());
    // value() yields an empty string for a row without a hash instead of throwing, so such a row
    // shows up as a failed lookup below.
    std::vector<std::string> listed;
    for (const auto& item : activity) listed.push_back(item.value("transaction_hash", ""));
    for (const auto& e : events) {
        if (e.kind == Kind::outage) continue;
        EXPECT_NE(std::find(listed.begin(), listed.end(), e.tx_hash), listed.end()) << e.title;
        if (e.kind != Kind::redeem) continue;
        std::vector<nlohmann::json> rows;
        for (const auto& item : activity)
            if (item.value("transaction_hash", "") == e.tx_hash) rows.push_back(item);
        // Fatal, because rows[0] and rows[1] are read next.
        ASSERT_EQ(rows.size(), 2u) << e.title;
        EXPECT_NE(rows[0]["token_id"], rows[1]["token_id"]);
        // The order of the two rows is left open, so their sum is compared. One side pays nothing,
        // so the addition is exact: a redeem of 120 gives 120 + 0, a lost one 0 + 0.
        EXPECT_EQ(rows[0]["usdc_size"].get<double>() + rows[1]["usdc_size"].get<double>(), e.usdc);
        for (const auto& r : rows) EXPECT_EQ(r["type"], "REDEEM");
    }
    // Newest first means that the first row belongs to the last event played. This needs a cycle
    // that ends with a fill or a redeem, as an outage has no row.
    EXPECT_EQ(activity[0].value("transaction_hash", ""), events.back().tx_hash);
}

TEST(SandboxSession, NeverTouchesTheUsersSettingsOrKeys) {
    // Read before the session starts, because app_data_dir() answers with the session's folder
    // while one is active.
    const std::filesystem::path user_dir = settings::app_data_dir();
    {
        app::SandboxSession session;
        std::string error;
        ASSERT_TRUE(session.start(sim::SandboxConfig{}, error)) << error;
        EXPECT_TRUE(app::sandbox_active());
        const auto dir = session.settings_dir();
        ASSERT_FALSE(dir.empty());
        EXPECT_EQ(settings::app_data_dir(), dir);
        EXPECT_NE(dir, user_dir);
        // The credential store is off: the secrets live in memory only, never in the file.
        EXPECT_EQ(settings::read_secret("PRIVATE_KEY").status,
                  settings::StoreResult::Status::unavailable);
        const auto& id = session.market()->identity();
        // Finding the wallet address proves that the file was really read. The two absence checks
        // after it would also pass on an empty text.
        std::ifstream file(settings::env_file());
        const std::string text((std::istreambuf_iterator<char>(file)), {});
        EXPECT_NE(text.find("WALLET_ADDRESS=" + id.funder), std::string::npos);
        // substr(2) drops the 0x prefix, so the key would be found whether it was written with or
        // without it.
        EXPECT_EQ(text.find(id.private_key.substr(2)), std::string::npos);
        EXPECT_EQ(text.find(id.node_key), std::string::npos);
        // The program reads the throwaway settings and the loopback endpoints.
        EXPECT_EQ(core::env_or_empty("PRIVATE_KEY"), id.private_key);
        EXPECT_EQ(core::env_or_empty("TARGET_WALLET"), id.trader);
        EXPECT_EQ(core::env_or_empty("ECHOLYTE_CLOB_HOST"), session.market()->clob().base_url());
        // rfind with position 0 tries the start of the text alone, so a result of 0 means "begins
        // with". The port is left open.
        EXPECT_EQ(core::env_or_empty("ECHOLYTE_DATA_API").rfind("http://127.0.0.1:", 0), 0u);
        EXPECT_EQ(core::env_or_empty("ECHOLYTE_NODE_WS").rfind("ws://127.0.0.1:", 0), 0u);
        session.stop();
        EXPECT_FALSE(std::filesystem::exists(dir));
    }
    EXPECT_FALSE(app::sandbox_active());
    EXPECT_EQ(settings::app_data_dir(), user_dir);
    EXPECT_FALSE(core::env_value("PRIVATE_KEY").has_value());
    EXPECT_FALSE(core::env_value("ECHOLYTE_CLOB_HOST").has_value());
}

TEST(SandboxSession, WindowedSandboxIsReadyBeforeTheWindowLoadsItsSettings) {
    const std::filesystem::path user_dir = settings::app_data_dir();
    // run_cli_modes() takes writable arguments and edits the array, so the texts live in named
    // strings that outlast it, and a null pointer ends the list as in a real argv.
    std::string a0 = "echolyte", a1 = "--sandbox", a2 = "-platform", a3 = "offscreen";
    char* argv[] = {a0.data(), a1.data(), a2.data(), a3.data(), nullptr};
    int argc = 4;
    // Starts as true, so that the false expected below must have been set by the call.
    bool handled = true;
    EXPECT_EQ(app::run_cli_modes(argc, argv, handled), 0);
    EXPECT_FALSE(handled);  // the window comes next
    // Of the four arguments --sandbox is taken out, which leaves the program name, -platform and
    // offscreen. Fatal, since argv[1] is read next.
    ASSERT_EQ(argc, 3);
    EXPECT_STREQ(argv[1], "-platform");
    // Already before the application object: the settings point away from the user's.
    EXPECT_TRUE(app::sandbox_active());
    EXPECT_NE(settings::app_data_dir(), user_dir);
    ASSERT_TRUE(app::start_windowed_sandbox());
    // The window finds complete throwaway settings, so it opens the main window directly.
    const settings::Settings stored = settings::load_env();
    EXPECT_FALSE(settings::needs_setup(stored));
    ASSERT_NE(stored.find("TARGET_WALLET"), nullptr);
    EXPECT_EQ(core::env_or_empty("ECHOLYTE_NODE_HTTP").rfind("http://127.0.0.1:", 0), 0u);
    app::stop_windowed_sandbox();
    EXPECT_FALSE(app::sandbox_active());
    EXPECT_EQ(settings::app_data_dir(), user_dir);
    EXPECT_TRUE(app::start_windowed_sandbox());  // nothing left to start
}

TEST(SandboxSession, TwoSessionsGetDifferentThrowawayKeys) {
    // Neither market is started: the identity is there from construction. Both use the default
    // seed, so equal traders and different keys show which part depends on it.
    sim::SandboxMarket a;
    sim::SandboxMarket b;
    EXPECT_NE(a.identity().private_key, b.identity().private_key);
    EXPECT_EQ(a.identity().trader, b.identity().trader);  // the trader comes from the seed
    // The 0x prefix and 64 hex digits, which is a 32-byte key.
    EXPECT_EQ(a.identity().private_key.size(), 66u);
}

// The cases fill this struct by position, so a new field or another order means changing each of
// them. Flags read before an error still count: "--headless --duration abc" expects headless to be
// true along with the error.
struct FlagCase {
    std::vector<std::string> args;
    bool sandbox, headless, live;
    // Empty both when the flag is absent and when its value is refused. "--sandbox --duration 5"
    // keeps 5.0 despite its error, because the value is valid and the combination is not.
    std::optional<double> duration;
    bool help;
    std::string error;                // a part of the error text; empty when none
    std::vector<std::string> for_qt;  // what is left, after the program name
};

TEST(CliFlags, OursAreTakenOutTheRestIsLeftForQt) {
    const FlagCase cases[] = {
        {{}, false, false, false, std::nullopt, false, "", {}},
        {{"--sandbox"}, true, false, false, std::nullopt, false, "", {}},
        {{"--headless", "--sandbox", "--duration", "60"}, true, true, false, 60.0, false, "", {}},
        {{"-platform", "offscreen", "--headless", "--live", "--duration=2.5", "-style", "x"},
         false,
         true,
         true,
         2.5,
         false,
         "",
         {"-platform", "offscreen", "-style", "x"}},
        {{"--help", "--reverse"}, false, false, false, std::nullopt, true, "", {"--reverse"}},
        {{"--headless", "--duration"},
         false,
         true,
         false,
         std::nullopt,
         false,
         "--duration needs",
         {}},
        {{"--headless", "--duration", "0"},
         false,
         true,
         false,
         std::nullopt,
         false,
         "--duration needs",
         {}},
        {{"--headless", "--duration", "abc"},
         false,
         true,
         false,
         std::nullopt,
         false,
         "--duration needs",
         {}},
        {{"--headless", "--duration=nan"},
         false,
         true,
         false,
         std::nullopt,
         false,
         "--duration needs",
         {}},
        {{"--live"}, false, false, true, std::nullopt, false, "with --headless only", {}},
        {{"--sandbox", "--duration", "5"},
         true,
         false,
         false,
         5.0,
         false,
         "with --headless only",
         {}},
    };
    for (const auto& c : cases) {
        std::vector<std::string> storage = {"echolyte"};
        storage.insert(storage.end(), c.args.begin(), c.args.end());
        std::vector<char*> argv;
        // The pointers are taken once storage is complete; a later insertion could move the
        // strings and leave argv dangling.
        for (auto& s : storage) argv.push_back(s.data());
        argv.push_back(nullptr);
        int argc = static_cast<int>(storage.size());
        const auto o = app::parse_cli(argc, argv.data());
        std::string joined;
        for (const auto& a : c.args) joined += a + " ";
        SCOPED_TRACE(joined);
        EXPECT_EQ(o.sandbox, c.sandbox);
        EXPECT_EQ(o.headless, c.headless);
        EXPECT_EQ(o.live, c.live);
        EXPECT_EQ(o.duration_s, c.duration);
        EXPECT_EQ(o.help, c.help);
        if (c.error.empty())
            EXPECT_TRUE(o.error.empty()) << o.error;
        else
            EXPECT_NE(o.error.find(c.error), std::string::npos) << o.error;
        // parse_cli() lowers argc to what is left. For "--headless --sandbox --duration 60" it
        // goes from 5 to 1, and argv[1] must then be the null terminator, which the last check of
        // the loop looks at.
        ASSERT_EQ(argc, static_cast<int>(c.for_qt.size()) + 1);
        EXPECT_STREQ(argv[0], "echolyte");
        // The right-hand side is a std::string, so this compares the texts and not the pointers.
        for (std::size_t i = 0; i < c.for_qt.size(); ++i) EXPECT_EQ(argv[i + 1], c.for_qt[i]);
        EXPECT_EQ(argv[static_cast<std::size_t>(argc)], nullptr);
    }
}

TEST(HeadlessOutput, LinesAreOneLineEachWithTheirFlag) {
    EXPECT_EQ(app::format_log_line("[12:00:00] BUY Yes 52c", false),
              "INFO  [12:00:00] BUY Yes 52c");
    // Each control character becomes one space and runs are not merged, so "\r\t" leaves two. INFO
    // is padded to the width of ERROR, which aligns the texts.
    EXPECT_EQ(app::format_log_line("CLOB init error: bad\nsecond\r\tline", true),
              "ERROR CLOB init error: bad second  line");
    echolyte::engine::StatsSnapshot s;
    // A negative balance stands for an unknown one and is shown as n/a.
    s.balance = -1.0;
    s.ratio = 0.01;
    s.min_bet = 100.0;
    s.h_spent = 12.5;
    s.h_limit = 0.0;
    s.copied = 2;
    s.placed = 3;
    // Negative zero must not print a minus sign: the line shows +$0.000.
    s.pnl = -0.0;
    s.volume = 31.25;
    s.uptime = "1m 5s";
    s.src_bc = 9;
    s.bc_on = true;
    s.ping_ms = 12.4;
    EXPECT_EQ(app::format_stats_line(s),
              "STATS balance=n/a pnl=+$0.000 copied=2 placed=3 volume=$31.25 "
              "hourly=$12.50/$0.00 ratio=1.0% min_bet=$100.00 events=9 chain=on ping=12ms "
              "uptime=1m 5s queue=0");
    // A live run says whether its orders' channel is up.
    s.user_channel = true;
    EXPECT_NE(app::format_stats_line(s).find(" chain=on orders=off ping="), std::string::npos);
    s.user_on = true;
    EXPECT_NE(app::format_stats_line(s).find(" chain=on orders=on ping="), std::string::npos);
    // With user_channel off the line has no orders= part, as in the first full comparison.
    s.user_channel = s.user_on = false;
    s.balance = 97.5;
    // The sign goes before the dollar, and pnl has three decimals where the balance has two.
    s.pnl = -2.5;
    const auto line = app::format_stats_line(s);
    EXPECT_NE(line.find("balance=$97.50 pnl=-$2.500"), std::string::npos) << line;
}

}  // namespace

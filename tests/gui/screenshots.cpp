// Renders the main window (with rows in every panel) and the setup window into PNG files for
// the documentation. Uses a throwaway settings directory and no credential store; never touches
// the user's settings.
//
// Usage: echolyte_screenshots [--all-languages] <output-dir>
//   without the option: the English images the README shows (main-window.png, charts.png,
//   setup-window.png, traders.png) and the same in English, Russian and Chinese, named with
//   the language code (main-window-ru.png, ...), with the trading tab of three traders
//   (trading-traders-<code>.png) and their traders tab (traders-<code>.png);
//   --all-languages: the setup window (with a refused save's message, also with its fields
//   scrolled to the end), the main window and the two images of three traders in each of the
//   eight languages (setup-window-<code>.png, setup-window-end-<code>.png,
//   main-window-<code>.png, trading-traders-<code>.png, traders-<code>.png), for review.
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>

#include <QApplication>
#include <QComboBox>
#include <QDateTime>
#include <QDir>
#include <QLineEdit>
#include <QScrollArea>
#include <QScrollBar>
#include <QStyleFactory>
#include <QTabWidget>
#include <QTableWidget>
#include <QTemporaryDir>
#include <QThread>
#include <QTimer>

#include "core/clock.hpp"
#include "core/env.hpp"
#include "core/numbers.hpp"
#include "core/registries.hpp"
#include "core/traders.hpp"
#include "settings/credential_store.hpp"
#include "settings/paths.hpp"
#include "settings/settings.hpp"
#include "settings/translation.hpp"
#include "ui/charts_view.hpp"
#include "ui/desk_handle.hpp"
#include "ui/main_window.hpp"
#include "ui/setup_window.hpp"
#include "ui/theme.hpp"

using namespace echolyte;

namespace {

// Seconds shown by the stand-still clock. It is a global because set_mono_clock() is handed a
// plain function, which cannot carry a value of its own. Both functions that render a main window
// set it to 5000 before building the window, then move it on by hand.
double g_mono = 5000.0;
double fake_mono() {
    return g_mono;
}

// One pass may not be enough, since handling an event can post others, such as a layout that asks
// for a repaint. The passes follow each other without a pause, so a timer that is not yet due does
// not fire here; settle_for() is for that.
void settle() {
    for (int i = 0; i < 20; ++i) QApplication::processEvents();
}

// Lets the window's timers (the coalesced refreshes) run too.
void settle_for(int ms) {
    // Real time passes here, 10 ms a round: 120 gives 12 rounds and 50 gives 5. The division drops
    // the remainder, so a value below 10 gives no round and leaves only the settle() at the end.
    for (int i = 0; i < ms / 10; ++i) {
        QApplication::processEvents();
        QThread::msleep(10);
    }
    // Timers that fired in the last round may have posted more events; these are handled before
    // the caller goes on.
    settle();
}

// Settles first, so that pending layout and text changes are in the picture. A failed write is
// reported and returned but stops nothing: callers gather the results with &=, which still runs
// the right-hand call when an earlier image has failed.
bool save(QWidget* w, const QString& file) {
    settle();
    const bool ok = w->grab().save(file, "PNG");
    std::printf("%s %s\n", ok ? "wrote" : "FAILED", qPrintable(file));
    return ok;
}

void fill_log(ui::MainWindow& w) {
    // The second element is only a flag: anything but null marks the line as an error, and its
    // text is never shown.
    const char* log[][2] = {
        {"[14:02:11] Connecting to blockchain...", nullptr},
        {"[14:02:11] Loading market history...", nullptr},
        {"[14:02:12] 100 trades loaded. Warming up token cache...", nullptr},
        {"[14:02:14] Analyzing market data... ▪▪▫▫", nullptr},
        {"[14:02:14] ✓ Ready — watching for new trades", nullptr},
        {"[14:03:40] Tarvik BUY Up 42c $1,250.00 — Bitcoin Up or Down, 3PM ET", nullptr},
        {"[14:03:40] BUY Up 42c $12.50 → 29.76 shares", nullptr},
        {"[14:05:02] Tarvik BUY Down 61c $480.00 — Ethereum above $3,800?", nullptr},
        {"[14:05:02] BUY Down 61c SKIP: below min orig bet ($480 < $500)", nullptr},
        {"[14:09:17] SELL Up 57c P&L $+4.46", nullptr},
        {"[14:11:30] AUTO-SELL Yes 99c P&L $+3.10", nullptr},
        {"[14:12:05] REDEEM WIN Fed cuts rates in March? $+6.20", nullptr},
        {"[14:12:44] Order FAILED: not enough balance / allowance", "e"},
    };
    for (const auto& line : log) w.on_event(engine::LogNote{line[0], line[1] != nullptr});
}

void fill_main_window(ui::MainWindow& w) {
    fill_log(w);
    // The columns are time, source, action, side, market, price, amount and token. A sale or
    // settlement repeats the token of the purchase it closes: the SELL at 14:09:17 carries "1", as
    // the BUY at 14:03:40 does.
    const char* trades[][8] = {
        {"14:03:40", "BC", "BUY", "Up", "Bitcoin Up or Down, 3PM ET", "42¢", "$12.50", "1"},
        {"14:04:12", "BC", "BUY", "Yes", "Fed cuts rates in March?", "38¢", "$6.00", "2"},
        {"14:06:55", "BC", "BUY", "Down", "Ethereum above $3,800 on Friday?", "61¢", "$4.80", "3"},
        {"14:07:21", "BC", "BUY", "No", "Will Arsenal win the league?", "72¢", "$9.00", "4"},
        {"14:09:17", "BC", "SELL", "Up", "Bitcoin Up or Down, 3PM ET", "57¢", "$+4.46", "1"},
        {"14:10:02", "BC", "BUY", "Up", "Solana Up or Down, 4PM ET", "49¢", "$7.35", "5"},
        {"14:11:30", "BC", "AUTO-SELL", "Yes", "Will it snow in NYC on Christmas?", "99¢", "$+3.10",
         "6"},
        {"14:12:05", "BC", "REDEEM WIN", "", "Fed cuts rates in March?", "99¢", "$+6.20", "2"},
        {"14:13:48", "BC", "BUY", "Down", "Nasdaq closes higher today?", "33¢", "$5.00", "7"},
    };
    // A dry run's rows: booked, no order to follow (a settlement shows no state).
    for (const auto& r : trades) {
        // Only the first six characters are compared, so the test holds for whatever result
        // follows the word, as in "REDEEM WIN".
        const bool redeem = std::strncmp(r[2], "REDEEM", 6) == 0;
        w.on_event(engine::TradeRow{r[0], r[1], r[2], r[3], r[4], r[5], r[6], r[7], "",
                                    redeem ? "" : engine::ROW_BOOKED});
    }

    // The figures are set to agree with the rest of the picture: the P&L of 13.764 matches the
    // three closing rows above (4.46 + 3.10 + 6.20 = 13.76), and the uptime is the 754 seconds by
    // which the caller moves the clock.
    engine::StatsSnapshot s;
    s.balance = 212.48;
    s.ratio = 0.015;
    s.min_bet = 250;
    s.h_spent = 31.65;
    s.h_limit = 42.50;
    s.copied = 23;
    s.placed = 23;  // a dry-run fills every copy
    s.pnl = 13.764;
    s.volume = 187.35;
    s.uptime = "12m 34s";
    s.src_bc = 61;
    s.bc_on = true;
    s.ping_ms = 38.4;
    w.on_event(engine::StatsChanged{s});

    // Each row holds title, outcome, cost, price and P&L. The P&L follows from the purchase above:
    // $4.80 at 61c is 7.87 shares, worth 5.35 at 0.68, hence +0.55. Change a cost or price and its
    // P&L must change too. The last row, with no title and a zero price, shows a position whose
    // details are not known.
    w.on_event(engine::PositionsChanged{{
        {"Ethereum above $3,800 on Friday?", "Down", 4.80, 0.68, 0.55, false},
        {"Will Arsenal win the league?", "No", 9.00, 0.75, 0.38, false},
        {"Solana Up or Down, 4PM ET", "Up", 7.35, 0.44, -0.75, false},
        {"Nasdaq closes higher today?", "Down", 5.00, 0.31, -0.30, false},
        {"", "?", 2.50, 0.0, 0.0, false},
    }});
}

// A week of a book: realised P&L after each sale, latencies around a few milliseconds with a
// tail, the daily volume, and the equity marked to the midpoint over the last hours.
void fill_charts(ui::ChartsView& charts) {
    journal::ChartData d;
    const double now = static_cast<double>(QDateTime::currentSecsSinceEpoch());
    // The 20 sales lie 0.32 days apart, so the last one comes 6.08 days after the start and still
    // falls before now.
    const double start = now - 6.5 * 86400.0;
    double pnl = 0.0;
    const double steps[] = {1.2, -0.6, 2.4,  0.8, -1.5, 3.1, 0.4, 1.9, -0.7, 2.2,
                            0.9, 1.4,  -0.3, 2.6, -1.1, 1.7, 0.6, 2.9, -0.4, 1.3};
    for (int i = 0; i < 20; ++i) {
        pnl += steps[i];
        d.realised_pnl.emplace_back(start + i * 0.32 * 86400.0, pnl);
    }
    // Ascending values with a long tail. The loop repeats the 20 values six times, each round 3%
    // above the base more than the one before, which gives 120 samples; the largest is 140 * 1.15
    // = 161 ms.
    const double latencies[] = {3.1, 3.4, 3.8, 4.0, 4.2,  4.4,  4.6,  4.9,  5.3,  5.8,
                                6.4, 7.1, 8.0, 9.5, 12.0, 16.0, 24.0, 38.0, 55.0, 140.0};
    for (int r = 0; r < 6; ++r)
        for (double ms : latencies) d.latencies_ms.push_back(ms * (1.0 + 0.03 * r));
    const double volume[] = {84.2, 131.5, 96.0, 142.8, 118.3, 77.9, 156.4};
    // The seventh day is start + 6 days, half a day before now, so the last bar is labelled today
    // or yesterday depending on the hour of the run.
    for (int i = 0; i < 7; ++i)
        d.daily_volume.emplace_back(journal::local_day(start + i * 86400.0), volume[i]);
    charts.show_data(d);
    // Must come before the loop below, which adds the marked points one at a time to what is
    // there.
    charts.clear_marked();
    // The step, 0.25 * 86400 / 6, is 3600 seconds, so the 25 points run hour by hour from a day
    // ago up to now, oldest first. They swing by at most 0.8 around 18.8, the realised total the
    // steps above add up to.
    for (int i = 0; i <= 24; ++i)
        charts.add_marked_pnl(now - (24 - i) * 0.25 * 86400.0 / 6.0, pnl + 0.8 * std::sin(i / 3.0));
}

// --- Three traders, as a desk of set figures shows them ---

struct ShotTrader {
    const char* label;
    const char* wallet;
    double ratio, min_bet, max_bet, share;
    engine::TraderState state;
    long long copied, placed;
    double volume, pnl;
    const char* last_trade;
};

// The order matters: set_shot_traders() writes row n - 1 as trader n, ShotDesk::total() starts
// from row 0, and the trades in render_traders() name their trader by its index here.
const ShotTrader SHOT_TRADERS[] = {
    {"Tarvik", "0x6a72f61820b26b1fe4d956e54b6d14e6b2f1a3c9", 0.015, 250, 0, 0,
     engine::TraderState::running, 14, 14, 112.40, 8.214, "14:13:48"},
    {"Orsa", "0x3b91c0d2e4f5a6b7c8d9e0f1a2b3c4d5e6f7a8b9", 0.02, 100, 25, 0.4,
     engine::TraderState::running, 7, 8, 58.75, 4.150, "14:10:02"},
    {"Bel", "0x9f8e7d6c5b4a39281706f5e4d3c2b1a098765432", 0.01, 500, 0, 0.25,
     engine::TraderState::paused, 2, 2, 16.20, -0.600, "13:58:31"},
};

/// The desk the screenshots show: three traders with set figures; nothing runs.
class ShotDesk final : public ui::DeskHandle {
  public:
    // The window gets no events from this desk; render_traders() hands them to it directly.
    void connect_to(ui::MainWindow&) override {}
    // The assignment is also the return value, so a start always succeeds, whatever traders are
    // passed.
    bool start(const std::vector<core::TraderConfig>&, bool) override { return m_running = true; }
    bool stop(int) override {
        m_running = false;
        return true;
    }
    [[nodiscard]] bool running() const override { return m_running; }
    // This and the next three calls change nothing. The traders come from a constant table, so
    // traders() gives the same answer afterwards.
    std::optional<std::string> add(const core::TraderConfig&) override { return std::nullopt; }
    bool edit(const core::TraderConfig&) override { return true; }
    bool set_paused(const std::string&, bool) override { return true; }
    bool remove(const std::string&, engine::RemoveMode) override { return true; }
    [[nodiscard]] std::vector<engine::TraderStatus> traders() const override {
        std::vector<engine::TraderStatus> out;
        for (const auto& t : SHOT_TRADERS) {
            engine::TraderStatus s;
            // Filled by position, so the values must keep the order of the fields in
            // core::TraderConfig. The third, the enabled flag, is derived from the state: a paused
            // trader is the only kind shown as switched off.
            s.config = {t.label, t.wallet,  t.state != engine::TraderState::paused,
                        t.ratio, t.min_bet, t.max_bet,
                        t.share};
            s.state = t.state;
            s.stats = stats_of(t);
            s.last_trade = t.last_trade;
            out.push_back(std::move(s));
        }
        return out;
    }
    [[nodiscard]] engine::StatsSnapshot total() const override {
        // Balance, hourly spending, uptime and ping are the same for each trader, so they are
        // taken once from the first and not added up. Only the four figures cleared below are
        // summed: 23 copied, 24 placed, a volume of 187.35 and a P&L of 11.764. The ratio and the
        // minimum bet stay those of the first trader.
        engine::StatsSnapshot s = stats_of(SHOT_TRADERS[0]);
        s.copied = s.placed = 0;
        s.volume = s.pnl = 0;
        for (const auto& t : SHOT_TRADERS) {
            s.copied += t.copied;
            s.placed += t.placed;
            s.volume += t.volume;
            s.pnl += t.pnl;
        }
        return s;
    }
    [[nodiscard]] std::vector<engine::PositionRow> positions() const override {
        // The last field is the label of the trader who holds the position. Two traders in the
        // same market have a row each, as "Fed cuts rates in March?" shows, and the last row
        // belongs to none.
        return {
            {"Ethereum above $3,800 on Friday?", "Down", 4.80, 0.68, 0.55, false, false, "Tarvik"},
            {"Solana Up or Down, 4PM ET", "Up", 7.35, 0.44, -0.75, false, false, "Tarvik"},
            {"Will Arsenal win the league?", "No", 9.00, 0.75, 0.38, false, false, "Orsa"},
            {"Fed cuts rates in March?", "Yes", 6.00, 0.52, 0.42, false, false, "Orsa"},
            {"Fed cuts rates in March?", "Yes", 3.00, 0.52, 0.21, false, false, "Bel"},
            {"Nasdaq closes higher today?", "Down", 5.00, 0.31, -0.30, true, false, ""},
        };
    }
    // Nothing runs behind this desk, so there is no run and no record to hand out for any trader;
    // account() does return an object.
    [[nodiscard]] core::RunRef run_of(const std::string&) const override { return nullptr; }
    [[nodiscard]] std::shared_ptr<core::State> record_of(const std::string&) const override {
        return nullptr;
    }
    [[nodiscard]] std::shared_ptr<core::Account> account() const override { return m_account; }
    void reset() override {}

    // Static, as it needs nothing but the table row; traders() and total() both build on it.
    static engine::StatsSnapshot stats_of(const ShotTrader& t) {
        engine::StatsSnapshot s;
        s.balance = 212.48;
        s.ratio = t.ratio;
        s.min_bet = t.min_bet;
        s.h_spent = 31.65;
        s.h_limit = 42.50;
        s.copied = t.copied;
        s.placed = t.placed;
        s.pnl = t.pnl;
        s.volume = t.volume;
        s.uptime = "12m 34s";
        s.src_bc = 61;
        s.bc_on = true;
        s.ping_ms = 38.4;
        return s;
    }

  private:
    bool m_running = false;
    std::shared_ptr<core::Account> m_account = std::make_shared<core::Account>();
};

// The three traders in the settings the window reads.
void set_shot_traders(bool on) {
    // Only traders 2 and 3 have numbered keys. The first one's wallet is the TARGET_WALLET that
    // main() exports, and its ratio is the BET_RATIO set below.
    for (int n = 2; n <= 3; ++n) {
        const ShotTrader& t = SHOT_TRADERS[n - 1];
        const auto key = [n](const char* field) { return core::trader_key(n, field); };
        if (!on) {
            // This list must name every key exported below. One left out would stay in the
            // environment and turn up in the windows rendered next, since all images come from one
            // process.
            for (const char* f :
                 {"WALLET", "LABEL", "RATIO", "MIN_ORIG_BET", "MAX_BET", "HOURLY_SHARE", "ENABLED"})
                core::unset_env(key(f));
            continue;
        }
        core::export_env(key("WALLET"), t.wallet);
        core::export_env(key("LABEL"), t.label);
        core::export_env(key("RATIO"), core::py_repr(t.ratio));
        core::export_env(key("MIN_ORIG_BET"), core::py_repr(t.min_bet));
        core::export_env(key("MAX_BET"), core::py_repr(t.max_bet));
        core::export_env(key("HOURLY_SHARE"), core::py_repr(t.share));
        core::export_env(key("ENABLED"), t.state == engine::TraderState::paused ? "0" : "1");
    }
    // When switching off, the variable is first emptied and then removed, so that later windows
    // find it absent and not empty.
    core::export_env("BET_RATIO", on ? core::py_repr(SHOT_TRADERS[0].ratio) : "");
    if (!on) core::unset_env("BET_RATIO");
}

// The trading tab with each row under its trader, and the traders tab.
bool render_traders(const QString& trading_file, const QString& traders_file) {
    // The fake clock and the traders' settings must be in place before the window is built: the
    // uptime is the distance between the 5000 at that moment and the 5754 at the tick.
    core::set_mono_clock(&fake_mono);
    g_mono = 5000.0;
    set_shot_traders(true);
    bool ok = true;
    {
        ui::MainWindow w([] { return std::make_unique<ShotDesk>(); });
        g_mono += 754;
        // Called by name through the meta-object system and run at once, as the window lives in
        // this thread. The compiler does not check the name, so a renamed method would fail only
        // at run time.
        QMetaObject::invokeMethod(&w, "tick_uptime");
        // The eighth string is the trader's index in SHOT_TRADERS; the ninth place is unused. The
        // source "BC" is the same for all rows and is added below.
        const char* rows[][9] = {
            {"14:03:40", "BUY", "Up", "Bitcoin Up or Down, 3PM ET", "42¢", "$12.50", "1", "0"},
            {"14:04:12", "BUY", "Yes", "Fed cuts rates in March?", "52¢", "$6.00", "2", "1"},
            {"14:04:12", "BUY", "Yes", "Fed cuts rates in March?", "52¢", "$3.00", "2", "2"},
            {"14:06:55", "BUY", "Down", "Ethereum above $3,800 on Friday?", "61¢", "$4.80", "3",
             "0"},
            {"14:07:21", "BUY", "No", "Will Arsenal win the league?", "72¢", "$9.00", "4", "1"},
            {"14:09:17", "SELL", "Up", "Bitcoin Up or Down, 3PM ET", "57¢", "$+4.46", "1", "0"},
            {"14:10:02", "BUY", "Up", "Solana Up or Down, 4PM ET", "49¢", "$7.35", "5", "0"},
            {"14:11:30", "SELL", "Yes", "Fed cuts rates in March?", "58¢", "$+0.34", "2", "1"},
        };
        for (const auto& r : rows) {
            // Turns the digit into an index: "1" gives 1, which is Orsa. This works for a single
            // digit only.
            const ShotTrader& t = SHOT_TRADERS[r[7][0] - '0'];
            w.on_trader_event({t.wallet, t.label,
                               engine::TradeRow{r[0], "BC", r[1], r[2], r[3], r[4], r[5], r[6], "",
                                                engine::ROW_BOOKED}});
        }
        fill_log(w);
        const ShotTrader& t = SHOT_TRADERS[0];
        w.on_trader_event({t.wallet, t.label, engine::PositionsChanged{}});
        // A second desk beside the one the window made for itself. Both read the same constant
        // table, so the totals agree.
        ShotDesk desk;
        w.on_total(desk.total());
        w.show();
        // save() lets no time pass, so the window's delayed refreshes need this wait to get into
        // the picture.
        settle_for(120);
        ok &= save(&w, trading_file);
        auto* tabs = w.findChild<QTabWidget*>(QStringLiteral("main-tabs"));
        // Selected by position, so this must follow any change in the order of the tabs.
        tabs->setCurrentIndex(2);
        auto* table = w.findChild<QTableWidget*>(QStringLiteral("traders-table"));
        // A trader selected: its row, and in the trading tab its rows and figures alone.
        table->selectRow(1);
        settle_for(50);
        ok &= save(&w, traders_file);
    }
    // The window has been destroyed at the end of the block above, so it is never alive while its
    // traders' settings and its clock are taken away.
    set_shot_traders(false);
    core::set_mono_clock(nullptr);
    return ok;
}

// The main window with rows in every panel and, with `charts_file`, its charts tab.
bool render_main_window(const QString& file, const QString& charts_file) {
    bool ok = true;
    core::set_mono_clock(&fake_mono);
    g_mono = 5000.0;
    ui::MainWindow w;
    g_mono += 754;  // the uptime tile reads 12m 34s
    QMetaObject::invokeMethod(&w, "tick_uptime");
    fill_main_window(w);
    w.show();
    ok &= save(&w, file);
    // An empty name means no charts image, as in the run over all languages.
    if (!charts_file.isEmpty()) {
        auto* charts = w.findChild<ui::ChartsView*>();
        fill_charts(*charts);
        w.findChild<QTabWidget*>(QStringLiteral("main-tabs"))->setCurrentWidget(charts);
        for (int i = 0; i < 5; ++i) QApplication::processEvents();  // the charts lay out
        ok &= save(&w, charts_file);
    }
    core::set_mono_clock(nullptr);
    return ok;
}

// The setup window as a newcomer sees it at start-up, with a field typed in. For review
// (`review`), also a refused save's message (that of a too short private key, the longest)
// and, in `end_file`, the fields scrolled to the end.
bool render_setup_window(const QString& file, bool review = false, const QString& end_file = {}) {
    // The callbacks do nothing: the window is only drawn, and no run or sandbox is to start from
    // it.
    ui::SetupWindow w([] {});
    w.offer_sandbox([] {});
    w.inputs()
        .at("WALLET_ADDRESS")
        ->setText(QStringLiteral("0x5aAeb6053F3E94C9b9A09f33669435E7Ef1BeAed"));
    w.show();
    if (review) {
        // Twelve hex digits, where a private key has 64, so the check on its length refuses it.
        w.inputs().at("PRIVATE_KEY")->setText(QStringLiteral("0x4c0883a69102"));
        w.save();  // refused: the key is too short
    }
    bool ok = save(&w, file);
    if (!end_file.isEmpty()) {
        // The maximum is known only once the form has been laid out, which the save() above has
        // seen to.
        QScrollBar* bar = w.form_area()->verticalScrollBar();
        bar->setValue(bar->maximum());
        ok &= save(&w, end_file);
    }
    return ok;
}

}  // namespace

int main(int argc, char** argv) {
    QApplication qt_app(argc, argv);
    // Must come after the QApplication, whose constructor takes over the user's locale on Unix and
    // could bring back a decimal comma.
    settings::use_c_numeric_locale();
    QApplication::setStyle(QStyleFactory::create(QStringLiteral("Fusion")));
    bool all_languages = false;
    QString out = QStringLiteral("docs");
    // Whatever is not the option is taken as the output directory, and the last one given wins.
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--all-languages") == 0)
            all_languages = true;
        else
            out = QString::fromLocal8Bit(argv[i]);
    }
    QDir().mkpath(out);

    // Deleted with its contents when main() returns, so it must outlive every window. The two
    // calls below come before any window is built, so that none reads the user's own settings or
    // credentials.
    QTemporaryDir data;
    settings::set_credential_store_disabled(true);
    settings::set_app_data_dir_override(settings::to_path(data.path()));
    QApplication::setWindowIcon(ui::make_icon());
    // The same wallet as the first row of SHOT_TRADERS, so that the events sent for that trader
    // match the one in the settings.
    core::export_env("TARGET_WALLET", "0x6a72f61820b26b1fe4d956e54b6d14e6b2f1a3c9");

    bool ok = true;
    // For "main-window" and "ru" this gives <out>/main-window-ru.png. The directory is joined on
    // outside arg(), so a percent sign in its name is left alone.
    const auto image = [&](const char* name, const std::string& code) {
        return out +
               QStringLiteral("/%1-%2.png").arg(QLatin1String(name), QString::fromStdString(code));
    };
    if (all_languages) {
        for (const auto& lang : settings::languages()) {
            // Loaded before the windows of that language are built; each render function makes a
            // new window, so none carries over texts from the language before.
            settings::load_language(lang.code);
            ok &= render_setup_window(image("setup-window", lang.code), true,
                                      image("setup-window-end", lang.code));
            ok &= render_main_window(image("main-window", lang.code), QString());
            ok &= render_traders(image("trading-traders", lang.code), image("traders", lang.code));
        }
    } else {
        settings::load_language("en");
        ok &= render_main_window(out + QStringLiteral("/main-window.png"),
                                 out + QStringLiteral("/charts.png"));
        ok &= render_setup_window(out + QStringLiteral("/setup-window.png"));
        ok &= render_traders(out + QStringLiteral("/trading-traders.png"),
                             out + QStringLiteral("/traders.png"));
        // English comes a second time here, under names with the language code, beside the plain
        // names written above.
        for (const std::string code : {"en", "ru", "zh"}) {
            settings::load_language(code);
            ok &= render_main_window(image("main-window", code), image("charts", code));
            ok &= render_setup_window(image("setup-window", code));
            ok &= render_traders(image("trading-traders", code), image("traders", code));
        }
    }
    settings::load_language("en");
    // One failed image is enough for exit code 1, although the others have still been written.
    return ok ? 0 : 1;
}

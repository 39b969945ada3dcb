// The main window's statistics slot with 2,000 rows in the trades table and 200 positions:
// the time one update takes on the GUI thread (twenty a second must leave it mostly idle);
// with three traders, a trader's statistics with the desk's total, and the trader filter.
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include <QApplication>

#include <QTableWidget>
#include "bench_app.hpp"

#include "core/account.hpp"
#include "core/env.hpp"
#include "core/registries.hpp"
#include "core/traders.hpp"
#include "engine/copy_desk.hpp"
#include "engine/run_events.hpp"
#include "engine/snapshots.hpp"
#include "ui/desk_handle.hpp"
#include "ui/main_window.hpp"

namespace {

using namespace echolyte;

constexpr int TRADE_ROWS = 2000;
constexpr int POSITIONS = 200;

using bench::ensure_app;

std::string token_id(int i) {
    return "8800000000000000000000000000000000000000000000000000000" + std::to_string(1000000 + i);
}

std::vector<engine::PositionRow> positions() {
    std::vector<engine::PositionRow> rows;
    for (int i = 0; i < POSITIONS; ++i) {
        rows.push_back({"Will market number " + std::to_string(i) + " resolve Yes by Friday?",
                        i % 2 ? "Yes" : "No", 5.0 + i % 7, i % 9 ? 0.05 * (i % 19) : 0.0,
                        (i % 11) * 0.37 - 2.0, i % 13 == 0});
    }
    return rows;
}

// A window with the full tables. `loading` rows of the trades table still wait for their
// market's name (their tokens are not in the cache, so every update looks them up).
std::unique_ptr<ui::MainWindow> filled_window(int loading) {
    ensure_app();
    auto w = std::make_unique<ui::MainWindow>();
    w->show();
    for (int i = 0; i < TRADE_ROWS; ++i) {
        const bool wait = i >= TRADE_ROWS - loading;
        w->on_event(engine::TradeRow{"12:00:00", "BC", i % 3 ? "BUY" : "SELL",
                                     wait ? "?" : (i % 2 ? "Up" : "Down"),
                                     wait ? "Loading..." : "Bitcoin Up or Down, 3PM ET", "42¢",
                                     "$12.50", token_id(i), "", ""});
    }
    w->on_event(engine::PositionsChanged{positions()});
    QApplication::processEvents();
    return w;
}

engine::StatsSnapshot stats(long long n) {
    engine::StatsSnapshot s;
    s.balance = 212.48 + static_cast<double>(n % 100) * 0.01;
    s.ratio = 0.015;
    s.min_bet = 250;
    s.h_spent = 31.65;
    s.h_limit = 42.5;
    s.copied = 23 + n % 5;
    s.pnl = n % 2 ? 1.25 : -0.5;  // the sign (and the label's look) changes every update
    s.volume = 187.35;
    s.uptime = "12m 34s";
    s.src_bc = 61 + n;
    s.bc_on = n % 4 != 0;
    s.ping_ms = 38.4 + static_cast<double>(n % 3);
    return s;
}

void BM_StatsUpdate(benchmark::State& state) {
    auto w = filled_window(static_cast<int>(state.range(0)));
    long long n = 0;
    for (auto _ : state) w->on_event(engine::StatsChanged{stats(n++)});
    state.counters["trade_rows"] =
        w->findChild<QTableWidget*>(QStringLiteral("trades-table"))->rowCount();
    state.counters["loading_rows"] = static_cast<double>(state.range(0));
}
// 20 rows still loading (usual), then every row loading (worst case).
BENCHMARK(BM_StatsUpdate)
    ->Arg(20)
    ->Arg(TRADE_ROWS)
    ->Unit(benchmark::kMicrosecond)
    ->Repetitions(5)
    ->ReportAggregatesOnly(true);

// The same update followed by the repaint it causes (the whole offscreen window).
void BM_StatsUpdateAndPaint(benchmark::State& state) {
    auto w = filled_window(20);
    long long n = 0;
    for (auto _ : state) {
        w->on_event(engine::StatsChanged{stats(n++)});
        QApplication::processEvents();
    }
}
BENCHMARK(BM_StatsUpdateAndPaint)
    ->Unit(benchmark::kMicrosecond)
    ->Repetitions(5)
    ->ReportAggregatesOnly(true);

void BM_PositionsUpdate(benchmark::State& state) {
    auto w = filled_window(20);
    const engine::RunEvent rows = engine::PositionsChanged{positions()};
    for (auto _ : state) w->on_event(rows);
    state.counters["positions"] = POSITIONS;
}
BENCHMARK(BM_PositionsUpdate)
    ->Unit(benchmark::kMicrosecond)
    ->Repetitions(5)
    ->ReportAggregatesOnly(true);

// --- Three traders: the window of a desk, its rows under their traders ---

namespace several {

const char* const WALLETS[] = {"0x1111111111111111111111111111111111111111",
                               "0x2222222222222222222222222222222222222222",
                               "0x3333333333333333333333333333333333333333"};
const char* const LABELS[] = {"Tarvik", "Orsa", "Bel"};

// The 200 positions, each under one of the three.
std::vector<engine::PositionRow> traders_positions() {
    auto rows = positions();
    for (std::size_t i = 0; i < rows.size(); ++i) rows[i].trader = LABELS[i % 3];
    return rows;
}

// A desk of three traders with set figures (nothing runs): what the window asks of one.
class BenchDesk final : public ui::DeskHandle {
  public:
    void connect_to(ui::MainWindow&) override {}
    bool start(const std::vector<core::TraderConfig>&, bool) override { return m_running = true; }
    bool stop(int) override { return !(m_running = false); }
    [[nodiscard]] bool running() const override { return m_running; }
    std::optional<std::string> add(const core::TraderConfig&) override { return std::nullopt; }
    bool edit(const core::TraderConfig&) override { return true; }
    bool set_paused(const std::string&, bool) override { return true; }
    bool remove(const std::string&, engine::RemoveMode) override { return true; }
    [[nodiscard]] std::vector<engine::TraderStatus> traders() const override {
        std::vector<engine::TraderStatus> out;
        for (int i = 0; i < 3; ++i) {
            engine::TraderStatus t;
            t.config.wallet = WALLETS[i];
            t.config.label = LABELS[i];
            t.state = engine::TraderState::running;
            t.stats = stats(i);
            out.push_back(std::move(t));
        }
        return out;
    }
    [[nodiscard]] engine::StatsSnapshot total() const override { return stats(7); }
    [[nodiscard]] std::vector<engine::PositionRow> positions() const override {
        return traders_positions();
    }
    [[nodiscard]] core::RunRef run_of(const std::string&) const override { return nullptr; }
    [[nodiscard]] std::shared_ptr<core::State> record_of(const std::string&) const override {
        return nullptr;
    }
    [[nodiscard]] std::shared_ptr<core::Account> account() const override { return m_account; }
    void reset() override {}

  private:
    bool m_running = false;
    std::shared_ptr<core::Account> m_account = std::make_shared<core::Account>();
};

// A window following the three, with the full tables, every row under its trader.
std::unique_ptr<ui::MainWindow> filled_window() {
    ensure_app();
    for (int n = 2; n <= 3; ++n) {
        core::export_env(core::trader_key(n, core::TRADER_WALLET), WALLETS[n - 1]);
        core::export_env(core::trader_key(n, core::TRADER_LABEL), LABELS[n - 1]);
    }
    core::export_env("TARGET_WALLET", WALLETS[0]);
    auto w = std::make_unique<ui::MainWindow>([] { return std::make_unique<BenchDesk>(); });
    w->show();
    for (int i = 0; i < TRADE_ROWS; ++i) {
        w->on_trader_event(
            {WALLETS[i % 3], LABELS[i % 3],
             engine::TradeRow{"12:00:00", "BC", i % 3 ? "BUY" : "SELL", "Up",
                              "Bitcoin Up or Down, 3PM ET", "42¢", "$12.50", token_id(i), "", ""}});
    }
    w->on_trader_event({WALLETS[0], LABELS[0], engine::PositionsChanged{}});
    QApplication::processEvents();
    return w;
}

// A trader's statistics and the desk's total after it: what each pass of a trader's run costs
// the window while several are followed.
void BM_TraderStatsUpdate(benchmark::State& state) {
    auto w = filled_window();
    long long n = 0;
    for (auto _ : state) {
        const auto i = static_cast<std::size_t>(n % 3);
        w->on_trader_event({WALLETS[i], LABELS[i], engine::StatsChanged{stats(n)}});
        w->on_total(stats(n++));
    }
    state.counters["trade_rows"] = TRADE_ROWS;
}
BENCHMARK(BM_TraderStatsUpdate)
    ->Unit(benchmark::kMicrosecond)
    ->Repetitions(5)
    ->ReportAggregatesOnly(true);

// The filter switched between two traders over the full tables (a user's click).
void BM_FilterSwitch(benchmark::State& state) {
    auto w = filled_window();
    long long n = 0;
    for (auto _ : state) {
        const QString wallet = QString::fromLatin1(WALLETS[1 + n++ % 2]);
        QMetaObject::invokeMethod(w.get(), "select_trader", Q_ARG(QString, wallet));
    }
    state.counters["trade_rows"] = TRADE_ROWS;
}
BENCHMARK(BM_FilterSwitch)
    ->Unit(benchmark::kMicrosecond)
    ->Repetitions(5)
    ->ReportAggregatesOnly(true);

}  // namespace several

}  // namespace

// The main window's statistics slot with 2,000 rows in the trades table and 200 positions:
// the time one update takes on the GUI thread (twenty a second must leave it mostly idle).
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include <QApplication>

#include <QTableWidget>
#include "bench_app.hpp"

#include "core/registries.hpp"
#include "engine/run_events.hpp"
#include "engine/snapshots.hpp"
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

}  // namespace

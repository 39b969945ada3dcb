// A fill of the copied trader on the node → the copy's order at the book: the whole live path
// (subscription message, decoding, queue, worker, normalisation, copy decision, buy thread,
// signing, POST /order, signature check at the book) against the simulated market on
// loopback, with warm caches. The time ends when the book has accepted the order and its
// answer is back (the buy's trade row), so it bounds the time to the order's arrival from
// above.
#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include <QApplication>

#include <QThread>
#include "bench_app.hpp"

#include "app/sandbox.hpp"
#include "core/env.hpp"
#include "core/params.hpp"
#include "core/registries.hpp"
#include "core/run.hpp"
#include "core/state.hpp"
#include "engine/bot_worker.hpp"
#include "engine/event_text.hpp"
#include "sim/sandbox_market.hpp"
#include "trading/client_registry.hpp"

namespace {

using namespace echolyte;
using Clock = std::chrono::steady_clock;

constexpr int WARM_FILLS = 10;
constexpr int MEASURED_FILLS = 250;
constexpr auto BETWEEN_FILLS = std::chrono::milliseconds(20);

using bench::ensure_app;

/// Counts the copies the worker reports, from the buy threads.
struct Copies {
    std::mutex mutex;
    std::condition_variable cv;
    int rows = 0;
    Clock::time_point announced;  // the worker's announcement of the latest trade
    std::vector<std::string> lines;

    bool wait_beyond(int n, std::chrono::milliseconds timeout) {
        std::unique_lock lock(mutex);
        return cv.wait_for(lock, timeout, [&] { return rows > n; });
    }
    int count() {
        std::lock_guard lock(mutex);
        return rows;
    }
};

double percentile(std::vector<double> v, double p) {
    if (v.empty()) return 0.0;
    std::sort(v.begin(), v.end());
    const auto i = static_cast<std::size_t>(p * static_cast<double>(v.size() - 1) + 0.5);
    return v[std::min(i, v.size() - 1)];
}

void BM_FillOnNodeToOrderAtBook(benchmark::State& state) {
    ensure_app();
    core::export_env("ECHOLYTE_WARMUP_STEP_S", "0.05");
    core::reset_params();
    trading::reset_clob_client();
    (void)core::process_log().take_all();

    sim::SandboxConfig config;
    config.account_balance_usdc = 1'000'000.0;  // the hourly cap never applies
    app::SandboxSession session;
    std::string error;
    if (!session.start(config, error)) {
        state.SkipWithError(error.c_str());
        return;
    }
    sim::SandboxMarket& market = *session.market();

    Copies copies;
    engine::BotWorker worker(true, 0.01);
    QObject::connect(
        worker.emitter().get(), &engine::SignalEmitter::run_event, worker.emitter().get(),
        [&copies](const engine::RunEvent& ev) {
            if (const auto* row = std::get_if<engine::TradeRow>(&ev)) {
                if (row->action != "BUY") return;
                {
                    std::lock_guard lock(copies.mutex);
                    ++copies.rows;
                }
                copies.cv.notify_all();
            } else if (const auto line = engine::log_line(ev)) {
                const auto now = Clock::now();
                std::lock_guard lock(copies.mutex);
                if (std::holds_alternative<engine::TraderTraded>(ev)) copies.announced = now;
                copies.lines.push_back(line->text);
            }
        },
        Qt::DirectConnection);
    worker.start();
    const auto ready_by = Clock::now() + std::chrono::seconds(30);
    auto ready = [&] {
        std::lock_guard lock(copies.mutex);
        return std::find(copies.lines.begin(), copies.lines.end(),
                         "✓ Ready — watching for new trades") != copies.lines.end();
    };
    while (!ready() && Clock::now() < ready_by) QThread::msleep(10);
    if (!ready() || !market.node().wait_for_subscriptions(3, 10)) {
        worker.stop();
        worker.wait(5000);
        state.SkipWithError("the worker did not get ready");
        return;
    }

    std::vector<double> ms;
    std::vector<double> decided;  // fill → the worker has announced it and starts the buy
    bool lost = false;
    for (auto _ : state) {
        for (int i = 0; i < WARM_FILLS + MEASURED_FILLS && !lost; ++i) {
            const int before = copies.count();
            const auto t0 = Clock::now();
            (void)market.trade(0, 0, true, 50, 1000.0);
            if (!copies.wait_beyond(before, std::chrono::seconds(5))) {
                lost = true;
                break;
            }
            const auto t1 = Clock::now();
            if (i >= WARM_FILLS) {
                ms.push_back(std::chrono::duration<double, std::milli>(t1 - t0).count());
                std::lock_guard lock(copies.mutex);
                decided.push_back(
                    std::chrono::duration<double, std::milli>(copies.announced - t0).count());
            }
            std::this_thread::sleep_for(BETWEEN_FILLS);
        }
    }
    worker.stop();
    worker.wait(5000);
    const auto give_up = Clock::now() + std::chrono::seconds(10);
    while (core::live_threads() > 0 && Clock::now() < give_up) QThread::msleep(20);
    const auto accepted = market.clob().accepted_orders().size();
    session.stop();
    trading::reset_clob_client();

    if (lost) {
        state.SkipWithError("a fill was not copied within 5 s");
        return;
    }
    state.counters["p50_ms"] = percentile(ms, 0.50);
    state.counters["p99_ms"] = percentile(ms, 0.99);
    state.counters["max_ms"] = percentile(ms, 1.0);
    state.counters["decided_p50_ms"] = percentile(decided, 0.50);
    state.counters["fills"] = static_cast<double>(ms.size());
    state.counters["orders"] = static_cast<double>(accepted);
}

BENCHMARK(BM_FillOnNodeToOrderAtBook)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

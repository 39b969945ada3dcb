// Twenty traders copied at once by one desk, live, beside the same load with one trader: 100
// fills a second in total for a minute (BENCH_TRADERS_S shortens it), every answer of the order
// book and of the market listings held back 40 ms. The market runs in a process of its own
// (echolyte_bench_market, traders_market.cpp), which plays the fills on known tokens and, every
// 50th, on a market never seen before, and measures at its fakes: the fill's push to its copy's
// POST /order, the requests made for the copy in between, and the data API's request rate. This
// process holds only the program, so its memory and threads, read at 10 s and at the end of
// the measured minute, are the program's own.
#include <malloc.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QProcess>
#include <QThread>

#include "bench_app.hpp"
#include "traders_load.hpp"

#include "core/env.hpp"
#include "core/params.hpp"
#include "core/region.hpp"
#include "core/registries.hpp"
#include "core/run.hpp"
#include "core/traders.hpp"
#include "engine/bot_worker.hpp"
#include "engine/copy_desk.hpp"
#include "engine/event_text.hpp"
#include "trading/client_registry.hpp"

namespace {

using namespace echolyte;
using Clock = std::chrono::steady_clock;

constexpr double MEASURED_S = 60.0;
/// The environment variable that shortens the measured part (seconds), for a quick run.
constexpr const char* MEASURED_S_ENV = "BENCH_TRADERS_S";
/// Set: the runs' log lines are printed to the standard error.
constexpr const char* LOG_ENV = "BENCH_TRADERS_LOG";
constexpr double SAMPLE_AT_S = 10.0;
const std::string KEY = "0x4c0883a69102937d6231471b5dbb6204fe5129617082792ae468d01a3f362318";
const std::string FUNDER = "0x1111111111111111111111111111111111111111";
/// Cadences other benchmarks shorten or lengthen in this process: this one runs the program's
/// own.
const char* const CADENCES[] = {"ECHOLYTE_ACTIVITY_POLL_S",      "ECHOLYTE_AUTO_SELL_CHECK_S",
                                "ECHOLYTE_BALANCE_THROTTLE_S",   "ECHOLYTE_BUY_RETRY_WAIT_S",
                                "ECHOLYTE_CACHE_WARMUP_S",       "ECHOLYTE_CHAIN_BACKFILL_RETRY_S",
                                "ECHOLYTE_CHAIN_HEAD_SILENCE_S", "ECHOLYTE_CLOB_WS_PING_S",
                                "ECHOLYTE_CLOB_WS_RECONNECT_S",  "ECHOLYTE_CLOB_WS_RECONNECT_MAX_S",
                                "ECHOLYTE_CLOB_WS_SILENCE_S",    "ECHOLYTE_ENRICH_INTERVAL_S",
                                "ECHOLYTE_MEMORY_RELEASE_S",     "ECHOLYTE_ORDER_LATE_AFTER_S",
                                "ECHOLYTE_ORDER_RECONCILE_S",    "ECHOLYTE_ORDER_RETRY_BOUND_S",
                                "ECHOLYTE_ORDER_RETRY_FIRST_S",  "ECHOLYTE_ORDER_RETRY_STEP_MAX_S",
                                "ECHOLYTE_PING_INTERVAL_S",      "ECHOLYTE_POSITIONS_INTERVAL_S",
                                "ECHOLYTE_WS_RECONNECT_S",       "ECHOLYTE_FILL_SETTLE_S"};

double measured_seconds() {
    const char* v = std::getenv(MEASURED_S_ENV);
    if (!v || !*v) return MEASURED_S;
    const double s = std::strtod(v, nullptr);
    return s >= 1.0 && s <= 3600.0 ? s : MEASURED_S;
}

/// The process's memory and threads, read after the allocator has given its free pages back.
struct ProcessFigures {
    double rss_mib = 0.0;
    double heap_mib = 0.0;  // allocated and not freed
    int threads = 0;
};

ProcessFigures read_process(bool trim) {
    if (trim) (void)malloc_trim(0);
    ProcessFigures out;
    std::ifstream in("/proc/self/status");
    std::string line;
    while (std::getline(in, line)) {
        if (line.rfind("VmRSS:", 0) == 0) out.rss_mib = std::atof(line.c_str() + 6) / 1024.0;
        if (line.rfind("Threads:", 0) == 0) out.threads = std::atoi(line.c_str() + 8);
    }
    const struct mallinfo2 mi = mallinfo2();
    out.heap_mib = static_cast<double>(mi.uordblks + mi.hblkhd) / (1024.0 * 1024.0);
    return out;
}

/// The market process and its lines.
class MarketProcess {
  public:
    ~MarketProcess() { finish(); }

    bool start(const bench::TradersLoad& load) {
        QStringList args;
        for (const auto& a : bench::load_arguments(load)) args << QString::fromStdString(a);
        // The market needs none of the program's settings (and gets none of its secrets).
        QProcessEnvironment env;
        env.insert(QStringLiteral("PATH"), qEnvironmentVariable("PATH"));
        m_process.setProcessEnvironment(env);
        m_process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        m_process.start(QStringLiteral(ECHOLYTE_BENCH_MARKET), args);
        return m_process.waitForStarted(10000);
    }

    /// The next line, the Qt events processed meanwhile (and `idle` called between them);
    /// nothing when none came within `timeout_s` or the market has gone.
    std::optional<std::string> next_line(double timeout_s, const std::function<void()>& idle = {}) {
        const auto until = Clock::now() + std::chrono::duration<double>(timeout_s);
        while (Clock::now() < until) {
            QCoreApplication::processEvents(QEventLoop::AllEvents);
            if (idle) idle();
            if (m_process.canReadLine()) return m_process.readLine().trimmed().toStdString();
            if (m_process.state() == QProcess::NotRunning) return std::nullopt;
            (void)m_process.waitForReadyRead(5);
        }
        return std::nullopt;
    }

    void send(const std::string& line) {
        m_process.write(QByteArray::fromStdString(line + "\n"));
        (void)m_process.waitForBytesWritten(1000);
    }

    void finish() {
        if (m_process.state() == QProcess::NotRunning) return;
        send(bench::LINE_STOP);
        m_process.closeWriteChannel();
        if (!m_process.waitForFinished(15000)) {
            m_process.kill();
            (void)m_process.waitForFinished(5000);
        }
    }

  private:
    QProcess m_process;
};

/// What the desk's runs reported.
struct Tally {
    std::map<std::string, int> ready;  // by wallet
    int buys = 0, skipped = 0, failed = 0, errors = 0;
    std::string first_skip;
    /// The runs' lines go to the standard error too (BENCH_TRADERS_LOG=1), to see why.
    bool print_lines = std::getenv(LOG_ENV) != nullptr;

    void take(const engine::TraderEvent& ev) {
        if (std::holds_alternative<engine::CopyBought>(ev.event)) {
            ++buys;
        } else if (const auto* skip = std::get_if<engine::CopySkipped>(&ev.event)) {
            if (first_skip.empty()) first_skip = skip->reason;
            ++skipped;
        } else if (std::holds_alternative<engine::CopyFailed>(ev.event)) {
            ++failed;
        } else if (const auto line = engine::log_line(ev.event)) {
            if (print_lines) std::fprintf(stderr, "%s %s\n", ev.label.c_str(), line->text.c_str());
            if (line->text.find("✓ Ready — watching for new trades") != std::string::npos)
                ++ready[ev.wallet];
            errors += line->error;
        }
    }
};

/// The market's settings and the program's own for a live run against it.
bool use_market(MarketProcess& market, std::string& error) {
    for (const char* cadence : CADENCES) core::unset_env(cadence);
    while (true) {
        const auto line = market.next_line(30.0);
        if (!line) {
            error = "the market did not start";
            return false;
        }
        if (*line == bench::LINE_READY) break;
        if (line->rfind(bench::LINE_ENV, 0) != 0) continue;
        const std::string entry = line->substr(std::string(bench::LINE_ENV).size());
        const auto eq = entry.find('=');
        if (eq != std::string::npos) core::export_env(entry.substr(0, eq), entry.substr(eq + 1));
    }
    core::export_env({{"ECHOLYTE_WARMUP_STEP_S", "0.05"},
                      {"TARGET_WALLET", bench::trader_wallet(0)},
                      {"ALCHEMY_KEY", "bench-node-key"},
                      {"PRIVATE_KEY", KEY},
                      {"WALLET_ADDRESS", FUNDER}});
    core::reset_params();
    trading::reset_clob_client();
    core::set_region_status({});
    (void)core::process_log().take_all();
    return true;
}

std::vector<core::TraderConfig> desk_traders(int n) {
    std::vector<core::TraderConfig> out;
    for (int i = 0; i < n; ++i) {
        core::TraderConfig t;
        t.label = core::default_trader_label(i + 1);
        t.wallet = bench::trader_wallet(i);
        t.ratio = 0.01 + 0.0005 * i;  // each its own
        out.push_back(t);
    }
    return out;
}

/// The figures of one run: the market's and this process's.
struct RunFigures {
    std::map<std::string, double> market;
    ProcessFigures at_10s, at_end;
    int threads_max = 0;
    double rss_max_mib = 0.0;
    int buys_measured = 0;
};

/// Plays the load against a running desk: GO, then the measured part until the market's END.
bool measure(MarketProcess& market, const Tally& tally, RunFigures& out, std::string& error) {
    market.send(bench::LINE_GO);
    std::optional<Clock::time_point> measuring;
    bool sampled = false;
    int buys_from = 0;
    auto idle = [&] {
        if (!measuring) return;
        const auto now = read_process(false);
        out.threads_max = std::max(out.threads_max, now.threads);
        out.rss_max_mib = std::max(out.rss_max_mib, now.rss_mib);
        if (!sampled && Clock::now() - *measuring >= std::chrono::duration<double>(SAMPLE_AT_S)) {
            out.at_10s = read_process(true);
            sampled = true;
        }
    };
    while (true) {
        const auto line = market.next_line(measured_seconds() + 180.0, idle);
        if (!line) {
            error = "the market stopped answering";
            return false;
        }
        if (line->rfind(bench::LINE_FAILED, 0) == 0) {
            error = *line;
            return false;
        }
        if (*line == bench::LINE_MEASURE) {
            measuring = Clock::now();
            buys_from = tally.buys;
        } else if (*line == bench::LINE_PLAYED) {
            out.at_end = read_process(true);
            out.buys_measured = tally.buys - buys_from;
        } else if (line->rfind(bench::LINE_RESULT, 0) == 0) {
            const std::string kv = line->substr(std::string(bench::LINE_RESULT).size());
            if (const auto eq = kv.find('='); eq != std::string::npos)
                out.market[kv.substr(0, eq)] = std::atof(kv.c_str() + eq + 1);
        } else if (*line == bench::LINE_END) {
            return true;
        }
    }
}

bool wait_ready(MarketProcess& market, const Tally& tally, int traders) {
    const auto until = Clock::now() + std::chrono::seconds(60);
    while (Clock::now() < until) {
        if (static_cast<int>(tally.ready.size()) >= traders) return true;
        (void)market.next_line(0.05);
    }
    return false;
}

void set_counters(benchmark::State& state, const RunFigures& f, const Tally& tally) {
    for (const auto& [name, v] : f.market) state.counters[name] = v;
    state.counters["traders"] = static_cast<double>(state.range(0));
    state.counters["copies"] = f.buys_measured;
    state.counters["skipped"] = tally.skipped;
    state.counters["failed"] = tally.failed;
    state.counters["error_lines"] = tally.errors;
    state.counters["rss_10s_mib"] = f.at_10s.rss_mib;
    state.counters["rss_end_mib"] = f.at_end.rss_mib;
    state.counters["rss_max_mib"] = f.rss_max_mib;
    state.counters["heap_10s_mib"] = f.at_10s.heap_mib;
    state.counters["heap_end_mib"] = f.at_end.heap_mib;
    state.counters["threads_10s"] = f.at_10s.threads;
    state.counters["threads_end"] = f.at_end.threads;
    state.counters["threads_max"] = f.threads_max;
}

void BM_TradersCopyPath(benchmark::State& state) {
    bench::ensure_app();
    engine::register_meta_types();
    engine::register_desk_types();
    bench::TradersLoad load;
    load.traders = static_cast<int>(state.range(0));
    load.seconds = measured_seconds();
    load.seed = static_cast<std::uint64_t>(load.traders);  // tokens of its own for each run
    MarketProcess market;
    Tally tally;
    RunFigures figures;
    std::string error;
    engine::CopyDesk desk;
    QObject::connect(&desk, &engine::CopyDesk::trader_event, &desk,
                     [&tally](const engine::TraderEvent& ev) { tally.take(ev); });
    for (auto _ : state) {
        if (!market.start(load)) {
            error = "the market process did not start";
        } else if (use_market(market, error)) {
            if (!desk.start(desk_traders(load.traders), true))
                error = "the desk did not start";
            else if (!wait_ready(market, tally, load.traders))
                error = "the traders' runs did not get ready";
            else
                (void)measure(market, tally, figures, error);
        }
    }
    desk.stop(10000);
    const auto give_up = Clock::now() + std::chrono::seconds(15);
    while (core::live_threads() > 0 && Clock::now() < give_up) {
        QCoreApplication::processEvents(QEventLoop::AllEvents);
        QThread::msleep(20);
    }
    QCoreApplication::processEvents(QEventLoop::AllEvents);
    market.finish();
    trading::reset_clob_client();
    if (!error.empty()) {
        state.SkipWithError(error.c_str());
        return;
    }
    set_counters(state, figures, tally);
}

BENCHMARK(BM_TradersCopyPath)
    ->Arg(1)
    ->Arg(20)
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

}  // namespace

// The soak: a live copy run against the sandbox market for a time-compressed hour at 10 fills
// per second, with a fault every minute (the kinds rotate), watching the process's memory,
// threads, open files and CPU, and checking at the end that every fill the trader made was
// seen and either copied or skipped with a reason.
//
// Settings (environment): SOAK_MINUTES (default 60) minutes of SOAK_MINUTE_S real seconds each
// (default 15: the program's waits and the faults run 4x faster than on the clock), SOAK_PACE
// fills per second (default 10), SOAK_SEED. Prints one summary block; exits 1 when a fill went
// missing or the run did not get ready.
#include <QCoreApplication>

#include <sys/resource.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "app/sandbox.hpp"
#include "core/env.hpp"
#include "core/params.hpp"
#include "core/registries.hpp"
#include "core/run.hpp"
#include "core/state.hpp"
#include "engine/bot_worker.hpp"
#include "sim/fake_clob.hpp"
#include "sim/fake_data_api.hpp"
#include "sim/fake_user_channel.hpp"
#include "sim/sandbox_market.hpp"
#include "trading/client_registry.hpp"

namespace {

using namespace echolyte;
using Clock = std::chrono::steady_clock;

double env_number(const char* name, double fallback) {
    const char* v = std::getenv(name);
    if (!v || !*v) return fallback;
    char* end = nullptr;
    const double x = std::strtod(v, &end);
    return end != v && x > 0 ? x : fallback;
}

/// A number from /proc/self/status ("VmRSS", "Threads"), 0 when missing.
long status_field(const std::string& name) {
    std::ifstream in("/proc/self/status");
    std::string line;
    while (std::getline(in, line))
        if (line.rfind(name + ":", 0) == 0) return std::atol(line.c_str() + name.size() + 1);
    return 0;
}

int open_fds() {
    int n = 0;
    std::error_code ec;
    for (auto it = std::filesystem::directory_iterator("/proc/self/fd", ec);
         !ec && it != std::filesystem::directory_iterator(); it.increment(ec))
        ++n;
    return n;
}

/// CPU seconds (user + system) the process has used.
double cpu_seconds() {
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
           static_cast<double>(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

/// What the run's log says, counted as it is written (nothing kept: the lines would be most of
/// the memory the soak watches).
struct Tally {
    std::mutex mutex;
    bool ready = false;
    long announced_fills = 0;   // the trader's buys announced, a group "(xN)" counting N
    long announced_groups = 0;  // buy decisions
    long bought = 0;            // copies placed (or booked)
    long skipped = 0;           // "SKIP (...)": the filters, the hourly cap, no balance
    long failed = 0;            // "BUY FAIL ...: reason"
    long stopped = 0;           // buys the end of the run cut off
    long sells = 0;             // the trader's sales: copied, skipped or failed, each with a line
    long errors = 0;            // lines flagged as errors
    long fault_lines = 0;       // lines about the faults (BC error, back-fill, order sends, ...)

    void take(const std::string& line, bool error) {
        static const std::regex group(R"( \(x(\d+)\)$)");
        std::lock_guard lock(mutex);
        if (error) ++errors;
        if (line == "✓ Ready — watching for new trades") ready = true;
        if (line.find(" Tarvik ") != std::string::npos) {
            std::smatch m;
            announced_fills += std::regex_search(line, m, group) ? std::stol(m[1].str()) : 1;
            ++announced_groups;
        } else if (line.find("orig:$") != std::string::npos) {
            ++bought;
        } else if (line.find("] SKIP") != std::string::npos) {
            ++skipped;
        } else if (line.find("] BUY FAIL ") != std::string::npos) {
            ++failed;
        } else if (line.find("] BUY ") != std::string::npos &&
                   line.find("run stopped") != std::string::npos) {
            ++stopped;
        } else if (line.find("AUTO-SELL") == std::string::npos &&
                   (line.find("] SELL ") != std::string::npos ||
                    line.find("ms SELL ") != std::string::npos)) {
            ++sells;
        }
        for (const char* part : {"BC error", "BC back-fill", "ORDER send", "CLOB WS dropped",
                                 "Data API /v2/activity", "Order lookup failed"})
            if (line.find(part) != std::string::npos) ++fault_lines;
    }
};

struct Fault {
    const char* name;
    std::function<void(sim::SandboxMarket&, double minute_s)> start;
    std::function<void(sim::SandboxMarket&)> end;  // half a minute later; may be empty
};

std::vector<Fault> faults() {
    using sim::OrderRefusal;
    return {
        {"chain socket dropped", [](sim::SandboxMarket& m, double) { m.node().drop_all(); }, {}},
        {"chain socket silent",
         [](sim::SandboxMarket& m, double) { m.node().silence_open_connections(); },
         {}},
        {"node HTTP failing during back-fill",
         [](sim::SandboxMarket& m, double) {
             m.node().fail_next_rpc(3, 503);
             m.node().drop_all();
         },
         {}},
        {"order book answering in 2 s",
         [](sim::SandboxMarket& m, double) { m.clob().set_round_trip_ms(2000); },
         [](sim::SandboxMarket& m) { m.clob().set_round_trip_ms(0); }},
        {"425 restart, then post-only",
         [](sim::SandboxMarket& m, double minute_s) {
             // 90 s and 2 minutes at the soak's speed.
             m.clob().restart_window(1.5 * minute_s, 2.0 * minute_s);
         },
         {}},
        {"429 storm with Retry-After",
         [](sim::SandboxMarket& m, double) {
             for (int i = 0; i < 10; ++i)
                 m.clob().script_order(OrderRefusal::rate_limited(OrderRefusal::Wait::header, 1));
         },
         {}},
        {"500 on half the posts",
         [](sim::SandboxMarket& m, double) {
             for (int i = 0; i < 5; ++i) {
                 m.clob().script_order(i % 2 == 0 ? OrderRefusal::placed_then_server_error()
                                                  : OrderRefusal::server_error_500());
             }
         },
         {}},
        {"data API 410 / HTML / garbage",
         [](sim::SandboxMarket& m, double) {
             static int turn = 0;
             switch (turn++ % 3) {
                 case 0:
                     m.set_activity_fault(410, sim::DATA_V1_RETIRED_BODY);
                     break;
                 case 1:
                     m.set_activity_fault(502, "<html><body>502 Bad Gateway</body></html>",
                                          "text/html");
                     break;
                 default:
                     m.set_activity_fault(200, "\x1f\x8bgarbage{[", "text/plain");
                     break;
             }
         },
         [](sim::SandboxMarket& m) { m.clear_activity_fault(); }},
        {"user channel dropped",
         [](sim::SandboxMarket& m, double) {
             if (auto* c = m.clob().user_channel()) c->drop_all();
         },
         {}},
    };
}

/// The program's cadences at `speed` times their real pace.
void compress_cadences(double speed) {
    const std::pair<const char*, double> real[] = {
        {"ECHOLYTE_ACTIVITY_POLL_S", 2.0},          {"ECHOLYTE_ENRICH_INTERVAL_S", 3.0},
        {"ECHOLYTE_CACHE_WARMUP_S", 30.0},          {"ECHOLYTE_POSITIONS_INTERVAL_S", 30.0},
        {"ECHOLYTE_PING_INTERVAL_S", 5.0},          {"ECHOLYTE_WS_RECONNECT_S", 3.0},
        {"ECHOLYTE_BALANCE_THROTTLE_S", 30.0},      {"ECHOLYTE_AUTO_SELL_CHECK_S", 5.0},
        {"ECHOLYTE_BUY_RETRY_WAIT_S", 3.0},         {"ECHOLYTE_ORDER_RETRY_FIRST_S", 1.0},
        {"ECHOLYTE_ORDER_RETRY_STEP_MAX_S", 30.0},  {"ECHOLYTE_ORDER_RETRY_BOUND_S", 120.0},
        {"ECHOLYTE_ORDER_LATE_AFTER_S", 5.0},       {"ECHOLYTE_CLOB_WS_PING_S", 10.0},
        {"ECHOLYTE_CLOB_WS_SILENCE_S", 20.0},       {"ECHOLYTE_CLOB_WS_RECONNECT_S", 1.0},
        {"ECHOLYTE_CLOB_WS_RECONNECT_MAX_S", 30.0}, {"ECHOLYTE_ORDER_RECONCILE_S", 30.0},
        {"ECHOLYTE_CHAIN_HEAD_SILENCE_S", 15.0},    {"ECHOLYTE_CHAIN_BACKFILL_RETRY_S", 1.0},
    };
    for (const auto& [name, seconds] : real)
        core::export_env(name, std::to_string(seconds / speed));
    core::export_env("ECHOLYTE_WARMUP_STEP_S", "0.05");
}

struct Sample {
    double t = 0.0;
    long rss_kb = 0;
    long threads = 0;
    int fds = 0;
};

}  // namespace

int main(int argc, char** argv) {
    ::setenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/echolyte-soak-bus", 1);
    if (std::getenv("QT_QPA_PLATFORM") == nullptr) ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
    QCoreApplication app(argc, argv);
    engine::register_meta_types();

    const int minutes = static_cast<int>(env_number("SOAK_MINUTES", 60));
    const double minute_s = env_number("SOAK_MINUTE_S", 15);
    const double pace = env_number("SOAK_PACE", 10);
    const double speed = 60.0 / minute_s;
    const int warmup_minutes = std::max(1, minutes / 10);
    compress_cadences(speed);
    core::reset_state();
    core::reset_params();
    trading::reset_clob_client();

    sim::SandboxConfig config;
    config.seed = static_cast<std::uint64_t>(env_number("SOAK_SEED", 7));
    config.fills_per_second = pace;
    config.duration_s = minutes * minute_s;
    config.lead_in_s = 1.0;
    config.activity_lag_s = 1.0 / speed;
    config.account_balance_usdc = 10'000'000.0;  // the hourly cap never binds
    app::SandboxSession session;
    std::string error;
    if (!session.start(config, error)) {
        std::fprintf(stderr, "soak: the sandbox did not start: %s\n", error.c_str());
        return 1;
    }
    sim::SandboxMarket& market = *session.market();

    Tally tally;
    auto worker = std::make_unique<engine::BotWorker>(true, 0.01);
    QObject::connect(
        worker->emitter().get(), &engine::SignalEmitter::log_msg, worker->emitter().get(),
        [&tally](const QString& msg, bool is_error) { tally.take(msg.toStdString(), is_error); },
        Qt::DirectConnection);
    worker->start();
    auto ready = [&] {
        std::lock_guard lock(tally.mutex);
        return tally.ready;
    };
    const auto ready_by = Clock::now() + std::chrono::seconds(60);
    while (!ready() && Clock::now() < ready_by)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    if (!ready()) {
        std::fprintf(stderr, "soak: the run did not get ready\n");
        worker->stop();
        worker->wait(10000);
        return 1;
    }
    // Idle before the script: the run's background loops alone (the market's chain keeps
    // making blocks).
    const double idle_s = 10.0;
    auto idle_cpu = [&] {
        const double before = cpu_seconds();
        std::this_thread::sleep_for(std::chrono::duration<double>(idle_s));
        return (cpu_seconds() - before) / idle_s * 100.0;
    };
    const double idle_cpu_start = idle_cpu();
    session.start_script();

    const auto fault_list = faults();
    const auto t0 = Clock::now();
    auto elapsed = [&] { return std::chrono::duration<double>(Clock::now() - t0).count(); };
    std::vector<Sample> samples;
    std::vector<std::string> played;
    std::function<void(sim::SandboxMarket&)> pending_end;
    double end_at = -1.0;
    for (int minute = 0; minute < minutes && !market.script_done(); ++minute) {
        const Fault& f = fault_list[static_cast<std::size_t>(minute) % fault_list.size()];
        f.start(market, minute_s);
        played.push_back(f.name);
        pending_end = f.end;
        end_at = f.end ? (minute + 0.5) * minute_s : -1.0;
        while (elapsed() < (minute + 1) * minute_s && !market.script_done()) {
            if (pending_end && end_at >= 0 && elapsed() >= end_at) {
                pending_end(market);
                pending_end = nullptr;
            }
            samples.push_back(
                {elapsed(), status_field("VmRSS"), status_field("Threads"), open_fds()});
            std::this_thread::sleep_for(std::chrono::seconds(1));
        }
        if (pending_end) pending_end(market);
        pending_end = nullptr;
        // The fakes' request records are theirs, not the program's memory.
        market.clob().clear_requests();
    }
    market.clear_activity_fault();
    market.clob().set_round_trip_ms(0);

    const auto script_by = Clock::now() + std::chrono::seconds(30);
    while (!market.script_done() && Clock::now() < script_by)
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    // The last fills reach the feed after its lag and the faults' retries end: wait until every
    // scripted buy has been announced (bounded).
    long scripted_buys = 0;
    long scripted_sells = 0;
    for (const auto& e : market.events()) {
        if (e.kind != sim::ScriptedEvent::Kind::fill) continue;
        (e.side == "BUY" ? scripted_buys : scripted_sells) += 1;
    }
    auto settled = [&] {
        std::lock_guard lock(tally.mutex);
        return tally.announced_fills >= scripted_buys &&
               tally.announced_groups <=
                   tally.bought + tally.skipped + tally.failed + tally.stopped;
    };
    const auto settle_by = Clock::now() + std::chrono::seconds(60);
    while (!settled() && Clock::now() < settle_by)
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    std::this_thread::sleep_for(std::chrono::seconds(3));

    // Idle again after the run: no fills, every background loop still running.
    const double idle_cpu_pct = idle_cpu();
    const Sample end{elapsed(), status_field("VmRSS"), status_field("Threads"), open_fds()};
    const double run_cpu_s = cpu_seconds();

    worker->stop();
    worker->wait(15000);
    worker.reset();

    // After the warm-up: memory growth, and the range of threads and open files.
    const double warm_t = warmup_minutes * minute_s;
    Sample warm = samples.empty() ? end : samples.front();
    for (const auto& s : samples)
        if (s.t <= warm_t) warm = s;
    long threads_min = end.threads, threads_max = end.threads;
    int fds_min = end.fds, fds_max = end.fds;
    long rss_max = end.rss_kb;
    for (const auto& s : samples) {
        if (s.t < warm_t) continue;
        threads_min = std::min(threads_min, s.threads);
        threads_max = std::max(threads_max, s.threads);
        fds_min = std::min(fds_min, s.fds);
        fds_max = std::max(fds_max, s.fds);
        rss_max = std::max(rss_max, s.rss_kb);
    }
    const double growth =
        warm.rss_kb > 0 ? (static_cast<double>(end.rss_kb) - warm.rss_kb) / warm.rss_kb * 100.0
                        : 0.0;

    std::lock_guard lock(tally.mutex);
    const long decided = tally.bought + tally.skipped + tally.failed + tally.stopped;
    const long missing = scripted_buys - tally.announced_fills;
    std::printf("==== soak summary ====\n");
    std::printf("minutes              %d x %.0f s (%.0fx compressed), %.0f fills/s, seed %llu\n",
                minutes, minute_s, speed, pace, static_cast<unsigned long long>(config.seed));
    std::printf("faults played        %zu (", played.size());
    for (std::size_t i = 0; i < std::min<std::size_t>(played.size(), fault_list.size()); ++i)
        std::printf("%s%s", i ? "; " : "", played[i].c_str());
    std::printf(")\n");
    std::printf("warm-up              %d minute(s)\n", warmup_minutes);
    std::printf("rss_warm_mib         %.1f\n", warm.rss_kb / 1024.0);
    std::printf("rss_end_mib          %.1f\n", end.rss_kb / 1024.0);
    std::printf("rss_max_mib          %.1f\n", rss_max / 1024.0);
    std::printf("rss_growth_pct       %.1f\n", growth);
    std::printf("threads              %ld..%ld (end %ld)\n", threads_min, threads_max, end.threads);
    std::printf("open_fds             %d..%d (end %d)\n", fds_min, fds_max, end.fds);
    std::printf("cpu_idle_pct         %.2f before, %.2f after (%% of one core, cadences %.0fx)\n",
                idle_cpu_start, idle_cpu_pct, speed);
    std::printf("cpu_total_s          %.1f\n", run_cpu_s);
    std::printf("scripted_buy_fills   %ld\n", scripted_buys);
    std::printf("seen_buy_fills       %ld (in %ld decisions)\n", tally.announced_fills,
                tally.announced_groups);
    std::printf("copied               %ld\n", tally.bought);
    std::printf("skipped_with_reason  %ld\n", tally.skipped);
    std::printf("failed_with_reason   %ld\n", tally.failed);
    std::printf("cut_off_at_stop      %ld\n", tally.stopped);
    std::printf("scripted_sells       %ld (sale lines %ld)\n", scripted_sells, tally.sells);
    std::printf("fault_lines          %ld (error lines %ld)\n", tally.fault_lines, tally.errors);
    std::printf("missing_fills        %ld\n", missing);
    std::printf("undecided            %ld\n", tally.announced_groups - decided);
    std::printf("==== end ====\n");
    std::fflush(stdout);
    session.stop();
    return missing == 0 && tally.announced_groups == decided ? 0 : 1;
}

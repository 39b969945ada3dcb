// The soak: a live copy run against the sandbox market for a time-compressed hour at 10 fills
// per second, with a fault every minute (the kinds rotate), watching the process's memory,
// threads, open files and CPU, and checking at the end that every fill the trader made was
// seen and either copied or skipped with a reason. The simulated market runs in a child
// process, so the figures are the program's own.
//
// Settings (environment): SOAK_MINUTES (default 60) minutes of SOAK_MINUTE_S real seconds each
// (default 15: the program's waits and the faults run 4x faster than on the clock), SOAK_PACE
// fills per second (default 10), SOAK_SEED. Prints one summary block; exits 1 when a fill went
// missing or the run did not get ready.
#include <QCoreApplication>
#include <QEventLoop>
#include <QTemporaryDir>

#include <malloc.h>
#include <sqlite3.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <mutex>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "core/env.hpp"
#include "core/memory.hpp"
#include "core/params.hpp"
#include "core/registries.hpp"
#include "core/run.hpp"
#include "core/state.hpp"
#include "engine/bot_worker.hpp"
#include "engine/event_text.hpp"
#include "engine/journal_hooks.hpp"
#include "sim/fake_clob.hpp"
#include "sim/fake_data_api.hpp"
#include "sim/fake_user_channel.hpp"
#include "sim/sandbox_market.hpp"
#include "trading/client_registry.hpp"
#include "trading/order_tracker.hpp"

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

/// The fields of /proc/self/status as numbers ("VmRSS" in kB, "Threads"), read in one pass; a
/// field that is no number reads 0.
std::map<std::string, long> status_fields() {
    std::map<std::string, long> out;
    std::ifstream in("/proc/self/status");
    std::string line;
    while (std::getline(in, line))
        if (const auto colon = line.find(':'); colon != std::string::npos)
            out[line.substr(0, colon)] = std::atol(line.c_str() + colon + 1);
    return out;
}

int open_fds() {
    int n = 0;
    std::error_code ec;
    for (auto it = std::filesystem::directory_iterator("/proc/self/fd", ec);
         !ec && it != std::filesystem::directory_iterator(); it.increment(ec))
        ++n;
    return n;
}

/// Bytes the allocator has handed out and not had back (what the program holds, apart from
/// what RSS keeps of freed memory).
long heap_in_use_kb() {
    const struct mallinfo2 mi = mallinfo2();
    return static_cast<long>((mi.uordblks + mi.hblkhd) / 1024);
}

/// A live thread's name (as it is now) and the CPU seconds (user + system) it has used.
struct ThreadCpu {
    std::string name;
    double seconds = 0.0;
};

/// Every live thread by id. A pool thread takes the name of its task while it runs one, so
/// threads are told apart by id and named as they are at the end.
std::map<std::string, ThreadCpu> thread_cpu_seconds() {
    std::map<std::string, ThreadCpu> out;
    const double tick = static_cast<double>(::sysconf(_SC_CLK_TCK));
    std::error_code ec;
    for (auto it = std::filesystem::directory_iterator("/proc/self/task", ec);
         !ec && it != std::filesystem::directory_iterator(); it.increment(ec)) {
        std::ifstream in(it->path() / "stat");
        std::string text;
        std::getline(in, text);
        // pid (comm) state ... field 14 utime, 15 stime; comm may hold spaces.
        const auto open = text.find('(');
        const auto close = text.rfind(')');
        if (open == std::string::npos || close == std::string::npos || close < open) continue;
        std::istringstream rest(text.substr(close + 2));
        std::string field;
        long utime = 0;
        long stime = 0;
        for (int i = 3; i <= 15 && rest >> field; ++i) {
            if (i == 14) utime = std::atol(field.c_str());
            if (i == 15) stime = std::atol(field.c_str());
        }
        out[it->path().filename().string()] = {text.substr(open + 1, close - open - 1),
                                               static_cast<double>(utime + stime) / tick};
    }
    return out;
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
    long long announced_cents = 0;  // the announced buys' USDC, each line's total in cents

    void take(const std::string& line, bool error) {
        static const std::regex group(R"( \(x(\d+)\)$)");
        static const std::regex total(R"(  \$(\d+)\.(\d\d)(?: \(x\d+\))?$)");
        std::lock_guard lock(mutex);
        if (error) ++errors;
        if (line == "✓ Ready — watching for new trades") ready = true;
        if (line.find(" Tarvik ") != std::string::npos) {
            std::smatch m;
            announced_fills += std::regex_search(line, m, group) ? std::stol(m[1].str()) : 1;
            ++announced_groups;
            if (std::regex_search(line, m, total))
                announced_cents += std::stoll(m[1].str()) * 100 + std::stoll(m[2].str());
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
        {"ECHOLYTE_MEMORY_RELEASE_S", 60.0},
    };
    for (const auto& [name, seconds] : real)
        core::export_env(name, std::to_string(seconds / speed));
    core::export_env("ECHOLYTE_WARMUP_STEP_S", "0.05");
}

/// Waits `seconds` on the main thread while delivering its queued signals, as the window's or
/// the headless runner's event loop does (the worker's signals queue up there otherwise).
void pump(double seconds) {
    const auto end = Clock::now() + std::chrono::duration<double>(seconds);
    while (Clock::now() < end) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

struct Sample {
    double t = 0.0;
    long rss_kb = 0;
    long rss_anon_kb = 0;  // of RSS: the program's own pages (heap, stacks)
    long rss_file_kb = 0;  // of RSS: pages of the program's and libraries' files
    long heap_kb = 0;
    long sqlite_kb = 0;  // of the heap: the journal's page cache and statements
    long threads = 0;
    int fds = 0;
};

/// One sample, read right after the allocator has given its free pages back (the program does
/// so once a (compressed) minute): the figures are memory in use, not the slack of a burst that
/// the next release returns, which would make the growth depend on where a release fell.
Sample take_sample(double t) {
    core::release_free_memory();
    auto status = status_fields();
    return {t,
            status["VmRSS"],
            status["RssAnon"],
            status["RssFile"] + status["RssShmem"],
            heap_in_use_kb(),
            static_cast<long>(sqlite3_memory_used() / 1024),
            status["Threads"],
            open_fds()};
}

/// A line-based channel between the two processes.
struct Pipe {
    int read_fd = -1;
    int write_fd = -1;
    std::string buffer;

    void send(const std::string& line) const {
        const std::string text = line + "\n";
        std::size_t done = 0;
        while (done < text.size()) {
            const ssize_t n = ::write(write_fd, text.data() + done, text.size() - done);
            if (n <= 0) return;
            done += static_cast<std::size_t>(n);
        }
    }
    /// The next line; empty when the other side has gone.
    std::string receive() {
        while (true) {
            if (auto nl = buffer.find('\n'); nl != std::string::npos) {
                std::string line = buffer.substr(0, nl);
                buffer.erase(0, nl + 1);
                return line;
            }
            char chunk[4096];
            const ssize_t n = ::read(read_fd, chunk, sizeof chunk);
            if (n <= 0) return {};
            buffer.append(chunk, static_cast<std::size_t>(n));
        }
    }
};

struct Settings {
    int minutes = 60;
    double minute_s = 15;
    double pace = 10;
    double speed = 4;
    std::uint64_t seed = 7;
};

/// The market's process: the sandbox market on loopback and the faults, one at the start of
/// every minute. It tells the program's process where the market is, starts the script when
/// told, and reports what the script played.
int run_market(const Settings& set, Pipe pipe) {
    int argc = 1;
    char arg0[] = "echolyte_soak_market";
    char* argv[] = {arg0, nullptr};
    QCoreApplication app(argc, argv);
    sim::SandboxConfig config;
    config.seed = set.seed;
    config.fills_per_second = set.pace;
    config.duration_s = set.minutes * set.minute_s;
    config.lead_in_s = 1.0;
    config.activity_lag_s = 1.0 / set.speed;
    config.account_balance_usdc = 10'000'000.0;  // the hourly cap never binds
    sim::SandboxMarket market(config);
    if (!market.start()) {
        pipe.send("FAILED");
        return 1;
    }
    for (const auto& [k, v] : market.endpoint_env()) pipe.send("ENV " + k + "=" + v);
    for (const auto& [k, v] : market.settings()) pipe.send("ENV " + k + "=" + v);
    pipe.send("READY");
    if (pipe.receive() != "GO") return 0;
    market.start_script();

    const auto fault_list = faults();
    const auto t0 = Clock::now();
    auto elapsed = [&] { return std::chrono::duration<double>(Clock::now() - t0).count(); };
    int played = 0;
    for (int minute = 0; minute < set.minutes && !market.script_done(); ++minute) {
        const Fault& f = fault_list[static_cast<std::size_t>(minute) % fault_list.size()];
        f.start(market, set.minute_s);
        ++played;
        bool ended = !f.end;
        while (elapsed() < (minute + 1) * set.minute_s && !market.script_done()) {
            if (!ended && elapsed() >= (minute + 0.5) * set.minute_s) {
                f.end(market);
                ended = true;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
        if (!ended) f.end(market);
    }
    market.clear_activity_fault();
    market.clob().set_round_trip_ms(0);
    const auto script_by = Clock::now() + std::chrono::seconds(60);
    while (!market.script_done() && Clock::now() < script_by)
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    long buys = 0;
    long sells = 0;
    long long buy_units = 0;  // the buys' USDC in units of 0.0001 (every amount is whole units)
    for (const auto& e : market.events()) {
        if (e.kind != sim::ScriptedEvent::Kind::fill) continue;
        (e.side == "BUY" ? buys : sells) += 1;
        if (e.side == "BUY") buy_units += std::llround(e.usdc * 10000.0);
    }
    pipe.send("DONE " + std::to_string(buys) + " " + std::to_string(sells) + " " +
              std::to_string(played) + " " + std::to_string(buy_units));
    (void)pipe.receive();  // STOP, or the program's process has gone
    market.stop();
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    core::tune_allocator();  // as the program does at its start
    ::setenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/echolyte-soak-bus", 1);
    if (std::getenv("QT_QPA_PLATFORM") == nullptr) ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
    Settings set;
    set.minutes = static_cast<int>(env_number("SOAK_MINUTES", 60));
    set.minute_s = env_number("SOAK_MINUTE_S", 15);
    set.pace = env_number("SOAK_PACE", 10);
    set.speed = 60.0 / set.minute_s;
    set.seed = static_cast<std::uint64_t>(env_number("SOAK_SEED", 7));
    // The warm-up: a tenth of the run, and at least one turn of every fault and a minute more
    // (never over half the run), so that the baseline comes after every path has run once.
    const int rotation = static_cast<int>(faults().size()) + 1;
    const int warmup_minutes =
        std::max(1, std::min(std::max(set.minutes / 10, rotation), set.minutes / 2));

    // The simulated market runs in a process of its own, so that what is measured here is the
    // program alone (the market keeps a record of everything it served).
    int to_program[2];
    int to_market[2];
    if (::pipe(to_program) != 0 || ::pipe(to_market) != 0) {
        std::perror("soak: pipe");
        return 1;
    }
    const pid_t child = ::fork();
    if (child < 0) {
        std::perror("soak: fork");
        return 1;
    }
    if (child == 0) {
        ::close(to_program[0]);
        ::close(to_market[1]);
        ::_exit(run_market(set, Pipe{to_market[0], to_program[1], {}}));
    }
    ::close(to_program[1]);
    ::close(to_market[0]);
    Pipe market{to_program[0], to_market[1], {}};
    auto give_up = [&](const char* why) {
        std::fprintf(stderr, "soak: %s\n", why);
        market.send("STOP");
        ::waitpid(child, nullptr, 0);
        return 1;
    };
    for (std::string line = market.receive(); line != "READY"; line = market.receive()) {
        if (line.rfind("ENV ", 0) != 0) return give_up("the sandbox market did not start");
        const auto eq = line.find('=');
        core::export_env(line.substr(4, eq - 4), line.substr(eq + 1));
    }

    QCoreApplication app(argc, argv);
    engine::register_meta_types();
    compress_cadences(set.speed);
    core::reset_params();
    trading::reset_clob_client();

    // The run keeps its journal, as the program's runs do.
    QTemporaryDir journal_dir;
    const std::filesystem::path journal_path = journal_dir.path().toStdString();
    engine::set_journal_location(
        [journal_path]() -> std::optional<std::filesystem::path> { return journal_path; });

    Tally tally;
    auto worker = std::make_unique<engine::BotWorker>(true, 0.01);
    QObject::connect(
        worker->emitter().get(), &engine::SignalEmitter::run_event, worker->emitter().get(),
        [&tally](const engine::RunEvent& ev) {
            if (const auto line = engine::log_line(ev)) tally.take(line->text, line->error);
        },
        Qt::DirectConnection);
    worker->start();
    auto ready = [&] {
        std::lock_guard lock(tally.mutex);
        return tally.ready;
    };
    const auto ready_by = Clock::now() + std::chrono::seconds(60);
    while (!ready() && Clock::now() < ready_by) pump(0.02);
    if (!ready()) {
        worker->stop();
        worker->wait(10000);
        return give_up("the run did not get ready");
    }

    // Idle before the script: the run's background loops alone (the chain keeps making blocks).
    const double idle_s = 10.0;
    // The idle CPU by thread (told apart by id, named as at the end of the window); what
    // threads that ended within the window used is the rest of the total.
    std::string idle_by_thread;
    auto idle_cpu = [&] {
        const double before = cpu_seconds();
        const auto threads_before = thread_cpu_seconds();
        pump(idle_s);
        const double total = (cpu_seconds() - before) / idle_s * 100.0;
        std::map<std::string, double> by_name;
        double named = 0.0;
        for (const auto& [tid, now] : thread_cpu_seconds()) {
            auto was = threads_before.find(tid);
            const double pct =
                (now.seconds - (was == threads_before.end() ? 0.0 : was->second.seconds)) / idle_s *
                100.0;
            named += pct;
            by_name[now.name] += pct;
        }
        std::vector<std::pair<double, std::string>> used;
        for (const auto& [name, pct] : by_name)
            if (pct > 0.0) used.emplace_back(pct, name);
        std::sort(used.rbegin(), used.rend());
        idle_by_thread.clear();
        char cell[64];
        for (std::size_t i = 0; i < used.size() && i < 6; ++i) {
            std::snprintf(cell, sizeof cell, "%s%s %.2f", i ? ", " : "", used[i].second.c_str(),
                          used[i].first);
            idle_by_thread += cell;
        }
        std::snprintf(cell, sizeof cell, "%sone-shot threads %.2f", used.empty() ? "" : ", ",
                      std::max(0.0, total - named));
        idle_by_thread += cell;
        return total;
    };
    const double idle_cpu_start = idle_cpu();
    const std::string idle_start_by_thread = idle_by_thread;

    // Samples once a second until the market says its script is done.
    std::atomic<bool> done{false};
    std::string done_line;
    std::thread listener([&] {
        done_line = market.receive();
        done = true;
    });
    market.send("GO");
    const auto t0 = Clock::now();
    auto elapsed = [&] { return std::chrono::duration<double>(Clock::now() - t0).count(); };
    std::vector<Sample> samples;
    while (!done.load()) {
        samples.push_back(take_sample(elapsed()));
        pump(1.0);
    }
    listener.join();
    long scripted_buys = -1;
    long scripted_sells = -1;
    int faults_played = 0;
    long long scripted_buy_units = 0;
    if (std::sscanf(done_line.c_str(), "DONE %ld %ld %d %lld", &scripted_buys, &scripted_sells,
                    &faults_played, &scripted_buy_units) != 4)
        return give_up("the sandbox market ended early");

    // The last fills reach the feed after its lag and the faults' retries end: wait until every
    // scripted buy has been announced and decided (bounded).
    auto settled = [&] {
        std::lock_guard lock(tally.mutex);
        return tally.announced_fills >= scripted_buys &&
               tally.announced_groups <=
                   tally.bought + tally.skipped + tally.failed + tally.stopped;
    };
    const auto settle_by = Clock::now() + std::chrono::seconds(60);
    while (!settled() && Clock::now() < settle_by) pump(0.1);
    pump(3.0);

    // Idle again after the run: no fills, every background loop still running.
    const double idle_cpu_pct = idle_cpu();
    // The end is measured as the baseline is: the leanest of the idle run's samples, a second
    // apart, so that a background poll's answer in flight counts on neither side.
    const Sample idle_first = take_sample(elapsed());
    Sample end = idle_first;
    for (int i = 0; i < 10; ++i) {
        pump(1.0);
        const Sample s = take_sample(elapsed());
        if (s.rss_kb < end.rss_kb) end = s;
    }
    // What the run holds at its end, entry counts: growth with what was traded shows here.
    std::string held;
    {
        const auto d = worker->run_data()->state()->snapshot();
        const auto a = worker->run_data()->account()->snapshot();
        held = "seen " + std::to_string(d.seen_ids.size()) + ", positions " +
               std::to_string(d.our_positions.size()) + ", priced " +
               std::to_string(d.positions_pnl.size()) + ", account positions " +
               std::to_string(a.api_positions.size()) + ", order spends " +
               std::to_string(a.order_spends.size()) + ", hourly spends " +
               std::to_string(a.hourly_spends.size()) + ", tokens known " +
               std::to_string(core::token_cache().size());
        if (const auto tracker = worker->tracker())
            held += ", orders followed " + std::to_string(tracker->size()) + " (open " +
                    std::to_string(tracker->open_orders().size()) + ")";
    }
    const double run_cpu_s = cpu_seconds();

    worker->stop();
    worker->wait(15000);
    worker.reset();
    market.send("STOP");
    ::waitpid(child, nullptr, 0);

    // After the warm-up: memory growth, and the range of threads and open files.
    const double warm_t = warmup_minutes * set.minute_s;
    // The baseline is the leanest sample of the warm-up's last minute: a sample taken while a
    // fault's backlog is queued would hide growth behind its peak. (The end is the leanest
    // sample after the run has settled and idled.)
    Sample warm = samples.empty() ? end : samples.front();
    bool warm_found = false;
    for (const auto& s : samples) {
        if (s.t > warm_t || s.t < warm_t - set.minute_s) continue;
        if (!warm_found || s.rss_kb < warm.rss_kb) warm = s;
        warm_found = true;
    }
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
        warm.rss_kb > 0 ? (static_cast<double>(end.rss_kb) - static_cast<double>(warm.rss_kb)) /
                              static_cast<double>(warm.rss_kb) * 100.0
                        : 0.0;

    std::lock_guard lock(tally.mutex);
    const long decided = tally.bought + tally.skipped + tally.failed + tally.stopped;
    // A transaction whose fills reach the program apart (some read back after a reconnect) is
    // announced once per part, so more may be seen than the script made, never fewer.
    const long missing = std::max(0L, scripted_buys - tally.announced_fills);
    const auto fault_list = faults();
    std::printf("==== soak summary ====\n");
    std::printf("minutes              %d x %.0f s (%.0fx compressed), %.0f fills/s, seed %llu\n",
                set.minutes, set.minute_s, set.speed, set.pace,
                static_cast<unsigned long long>(set.seed));
    std::printf("faults played        %d, in turn: ", faults_played);
    for (std::size_t i = 0; i < fault_list.size(); ++i)
        std::printf("%s%s", i ? "; " : "", fault_list[i].name);
    std::printf("\n");
    std::printf("warm-up              %d minute(s)\n", warmup_minutes);
    std::printf(
        "rss_warm_mib         %.1f (the program alone, the market runs apart; the "
        "leanest sample of the warm-up's last minute)\n",
        static_cast<double>(warm.rss_kb) / 1024.0);
    std::printf(
        "rss_end_mib          %.1f (the leanest of 11 samples of the idle end; the first "
        "%.1f)\n",
        static_cast<double>(end.rss_kb) / 1024.0, static_cast<double>(idle_first.rss_kb) / 1024.0);
    std::printf("rss_max_mib          %.1f\n", static_cast<double>(rss_max) / 1024.0);
    std::printf("rss_growth_pct       %.1f (goal <= 10)\n", growth);
    std::printf("rss_anon_file_mib    %.1f + %.1f -> %.1f + %.1f (own pages + mapped files)\n",
                static_cast<double>(warm.rss_anon_kb) / 1024.0,
                static_cast<double>(warm.rss_file_kb) / 1024.0,
                static_cast<double>(end.rss_anon_kb) / 1024.0,
                static_cast<double>(end.rss_file_kb) / 1024.0);
    // The shape of the growth: memory at the end of every step of the run (about twelve
    // steps), and what the allocator holds at the same times (RSS minus that is freed memory
    // the allocator kept).
    const int step = std::max(1, set.minutes / 12);
    std::string rss_line;
    std::string heap_line;
    for (int minute = step; minute <= set.minutes; minute += step) {
        const double at = minute * set.minute_s;
        const Sample* last = nullptr;
        for (const auto& s : samples)
            if (s.t <= at) last = &s;
        if (!last) continue;
        char cell[32];
        std::snprintf(cell, sizeof cell, " %d:%.1f", minute,
                      static_cast<double>(last->rss_kb) / 1024.0);
        rss_line += cell;
        std::snprintf(cell, sizeof cell, " %d:%.1f", minute,
                      static_cast<double>(last->heap_kb) / 1024.0);
        heap_line += cell;
    }
    std::printf("rss_by_minute_mib   %s\n", rss_line.c_str());
    std::printf("heap_by_minute_mib  %s (allocated and not freed)\n", heap_line.c_str());
    std::printf(
        "heap_warm_end_mib    %.1f -> %.1f (of it the journal's SQLite %.1f -> %.1f)\n",
        static_cast<double>(warm.heap_kb) / 1024.0, static_cast<double>(end.heap_kb) / 1024.0,
        static_cast<double>(warm.sqlite_kb) / 1024.0, static_cast<double>(end.sqlite_kb) / 1024.0);
    std::printf("held_at_end          %s\n", held.c_str());
    std::printf("threads              %ld..%ld (end %ld)\n", threads_min, threads_max, end.threads);
    std::printf("open_fds             %d..%d (end %d)\n", fds_min, fds_max, end.fds);
    std::printf("cpu_idle_pct         %.2f before, %.2f after (%% of one core, cadences %.0fx)\n",
                idle_cpu_start, idle_cpu_pct, set.speed);
    std::printf("cpu_idle_before_by   %s\n", idle_start_by_thread.c_str());
    std::printf("cpu_idle_after_by    %s\n", idle_by_thread.c_str());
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
    std::printf("announced_beyond     %ld (fills announced more than the script made)\n",
                std::max(0L, tally.announced_fills - scripted_buys));
    // The money says whether an announcement beyond the script was a fill seen twice or a
    // transaction whose fills came in two parts (each part announced with its own amount): the
    // announced totals add up to what the trader bought, within each line's rounding to cents.
    const double scripted_usdc = static_cast<double>(scripted_buy_units) / 10000.0;
    const double announced_usdc = static_cast<double>(tally.announced_cents) / 100.0;
    const double rounding = 0.005 * static_cast<double>(tally.announced_groups);
    const bool usdc_matches = std::fabs(announced_usdc - scripted_usdc) <= rounding + 1e-6;
    std::printf(
        "announced_usdc       %.2f of %.4f bought (difference %.2f, rounding allows "
        "%.2f): %s\n",
        announced_usdc, scripted_usdc, announced_usdc - scripted_usdc, rounding,
        usdc_matches ? "no fill announced twice" : "MISMATCH");
    std::printf("undecided            %ld\n", tally.announced_groups - decided);
    std::printf("==== end ====\n");
    std::fflush(stdout);
    return missing == 0 && tally.announced_groups == decided && usdc_matches ? 0 : 1;
}

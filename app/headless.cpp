#include "app/headless.hpp"

#include <QCoreApplication>
#include <QEventLoop>
#include <QObject>
#include <QTimer>

#include <atomic>
#include <chrono>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <functional>
#include <memory>
#include <thread>
#include <vector>

#include "app/instance_lock.hpp"
#include "app/sandbox.hpp"
#include "core/clock.hpp"
#include "core/env.hpp"
#include "core/numbers.hpp"
#include "core/params.hpp"
#include "core/run.hpp"
#include "core/text.hpp"
#include "engine/bot_worker.hpp"
#include "engine/event_text.hpp"
#include "settings/settings.hpp"
#include "settings/validation.hpp"

namespace echolyte::app {

namespace {

/// How long a stopping worker may take to end its thread.
constexpr int WORKER_STOP_MS = 3000;
/// How long the threads of a stopped run may take to finish what they are doing (a buy under
/// way still reports its result).
constexpr double RUN_THREADS_GRACE_S = 6.0;
constexpr int SIGNAL_CHECK_MS = 50;
/// Settings a headless run takes from the process environment when the saved ones lack them.
constexpr const char* ENVIRONMENT_FALLBACK[] = {
    "PRIVATE_KEY", "WALLET_ADDRESS", "ALCHEMY_KEY",    "TARGET_WALLET",  "SIGNATURE_TYPE",
    "BET_RATIO",   "MIN_ORIG_BET",   "MAX_HOURLY_PCT", "DRY_RUN_BALANCE"};

// Set by the signal handler, read by the event loop's check. The process may take the signal on
// any of its threads: a lock-free atomic is safe in a handler and between threads alike.
std::atomic<int> g_signal{0};
static_assert(std::atomic<int>::is_always_lock_free);

void on_stop_signal(int sig) {
    g_signal.store(sig, std::memory_order_relaxed);
    // A second signal ends the process at once.
    std::signal(sig, SIG_DFL);
}

/// Installs the stop handlers for SIGINT and SIGTERM and restores the previous ones.
class StopSignals {
  public:
    StopSignals() {
        g_signal.store(0, std::memory_order_relaxed);
        m_int = std::signal(SIGINT, on_stop_signal);
        m_term = std::signal(SIGTERM, on_stop_signal);
    }
    ~StopSignals() {
        std::signal(SIGINT, m_int == SIG_ERR ? SIG_DFL : m_int);
        std::signal(SIGTERM, m_term == SIG_ERR ? SIG_DFL : m_term);
    }
    StopSignals(const StopSignals&) = delete;
    StopSignals& operator=(const StopSignals&) = delete;

  private:
    using Handler = void (*)(int);
    Handler m_int = SIG_DFL;
    Handler m_term = SIG_DFL;
};

const char* signal_name(int sig) {
    switch (sig) {
        case SIGINT:
            return "SIGINT";
        case SIGTERM:
            return "SIGTERM";
        default:
            return "signal";
    }
}

std::string money(double usdc) {
    std::string text = "$";
    text += core::format_fixed(usdc, 2);
    return text;
}

std::string pnl_text(double pnl) {
    // A zero result, a negative zero included, reads "+$0.000".
    const std::string fixed = core::format_fixed(std::fabs(pnl), 3);
    const bool negative = pnl < 0 && fixed != core::format_fixed(0.0, 3);
    return (negative ? "-$" : "+$") + fixed;
}

/// Bounded wait, delivering queued signals meanwhile, until `done` holds.
template <class Done>
void wait_delivering(double seconds, Done done) {
    const auto end = std::chrono::steady_clock::now() +
                     std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                         std::chrono::duration<double>(seconds));
    while (!done() && std::chrono::steady_clock::now() < end) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    QCoreApplication::sendPostedEvents();
    QCoreApplication::processEvents();
}

// Why a setting the run trades with is not well formed (the setup window's rules), as the
// values will be read: without surrounding quotes. The key itself is never shown.
std::optional<std::string> malformed_setting(const settings::Settings& stored) {
    struct Rule {
        const char* key;
        const char* form;
    };
    constexpr Rule RULES[] = {
        {"PRIVATE_KEY", "64 hexadecimal digits, optionally after 0x"},
        {"WALLET_ADDRESS", "0x and 40 hexadecimal digits"},
        {"TARGET_WALLET", "0x and 40 hexadecimal digits"},
    };
    for (const auto& rule : RULES) {
        const std::string* raw = stored.find(rule.key);
        const std::string value = raw != nullptr ? core::strip_quotes(*raw) : std::string();
        if (settings::check_value(rule.key, value))
            return std::string(rule.key) + " is not well formed (expected " + rule.form +
                   "): correct it in the window (echolyte) or in the environment";
    }
    return std::nullopt;
}

/// Where a run's lines go: the caller's receiver, else standard output (and standard error for
/// the reason a run cannot start).
struct Output {
    const HeadlessOptions& options;

    void print(const std::string& line) const {
        if (options.out) {
            options.out(line);
            return;
        }
        std::fwrite(line.data(), 1, line.size(), stdout);
        std::fputc('\n', stdout);
        std::fflush(stdout);
    }

    /// Says why the run cannot start; the result to return.
    [[nodiscard]] HeadlessResult fail(const std::string& why, int code = 1) const {
        std::string line = "echolyte: " + why;
        if (options.out)
            options.out(format_log_line(line, true));
        else
            std::fprintf(stderr, "%s\n", line.c_str());
        return HeadlessResult{code, true};
    }
};

/// The data directory's lock and the simulated market a run uses.
struct RunPlace {
    std::unique_ptr<SandboxSession> own_session;
    SandboxSession* session = nullptr;
    /// Declared last, so released first: it may live in the session's temporary directory.
    std::unique_ptr<InstanceLock> lock;
};

/// Takes the data directory's lock and starts the simulated market when asked for; the result
/// to return when the run cannot start.
std::optional<HeadlessResult> take_place(const HeadlessOptions& options, const Output& out,
                                         RunPlace& place) {
    // One copy of the program per data directory, taken before anything in it is read or
    // written: two would copy every trade twice.
    auto lock_dir = [&](const std::filesystem::path& dir) -> std::optional<HeadlessResult> {
        auto taken = InstanceLock::take(dir);
        if (taken.lock) {
            place.lock = std::move(taken.lock);
            return std::nullopt;
        }
        return out.fail(taken.error, taken.held_elsewhere ? EXIT_ALREADY_RUNNING : 1);
    };
    if (!options.session && !options.sandbox) {
        if (auto refused = lock_dir(settings::app_data_dir())) return *refused;
    } else if (!options.session && !options.data_dir.empty()) {
        if (auto refused = lock_dir(options.data_dir)) return *refused;
    }

    // The simulated market, when asked for: its own session unless the caller gave one.
    place.session = options.session;
    if (!place.session && options.sandbox) {
        place.own_session = options.data_dir.empty()
                                ? std::make_unique<SandboxSession>()
                                : std::make_unique<SandboxSession>(options.data_dir);
        std::string error;
        if (!place.own_session->start(options.sandbox_config, error)) return out.fail(error);
        place.session = place.own_session.get();
        // A temporary directory of its own: its own lock.
        if (!place.lock) {
            if (auto refused = lock_dir(place.session->settings_dir())) return *refused;
        }
    }
    return std::nullopt;
}

/// Loads the settings a run trades with and puts them in force; the lines of the parameters
/// refused go into `refused`. The result to return when the run cannot start.
std::optional<HeadlessResult> apply_settings(const Output& out, bool sandboxed,
                                             std::vector<std::string>& refused) {
    // The settings, as the window would start with them. On a server without a credential
    // store the secrets cannot be saved, so a setting the saved ones lack may come from the
    // process environment (never in a sandbox, whose settings are all its own).
    settings::Settings stored = settings::load_env();
    if (!sandboxed) {
        for (const char* key : ENVIRONMENT_FALLBACK) {
            const std::string* saved = stored.find(key);
            if (saved != nullptr && !saved->empty()) continue;
            if (auto v = core::env_value(key); v && !v->empty()) stored.set(key, *v);
        }
    }
    if (settings::needs_setup(stored))
        return out.fail(
            "the settings lack the private key or the wallet address: set them up in the window "
            "(echolyte) or in the environment (PRIVATE_KEY, WALLET_ADDRESS), or try "
            "echolyte --headless --sandbox");
    if (const std::string* target = stored.find("TARGET_WALLET");
        target == nullptr || core::trim(core::strip_quotes(*target)).empty())
        return out.fail("the settings name no trader to copy (TARGET_WALLET)");
    if (auto why = malformed_setting(stored)) return out.fail(*why, 2);
    refused = settings::apply_trading_params(stored);
    settings::export_settings(stored);
    return std::nullopt;
}

/// The lines a run starts with: its mode, ratio and trader, the refused parameters, the
/// simulated market and how long it runs.
void print_start(const Output& out, const HeadlessOptions& options, const SandboxSession* session,
                 double ratio, const std::vector<std::string>& refused) {
    out.print(format_log_line(
        std::string("Echolyte headless: ") +
            (options.live ? "LIVE mode, orders are placed" : "dry-run, copies are only booked") +
            ", ratio " + core::py_repr(core::round_to(ratio * 100.0, 4)) + "%, copying " +
            core::env_or_empty("TARGET_WALLET"),
        false));
    for (const auto& line : refused) out.print(format_log_line(line, true));
    if (session)
        out.print(format_log_line(
            "Sandbox: simulated market on 127.0.0.1 with throwaway keys; settings in " +
                session->settings_dir().string(),
            false));
    out.print(format_log_line(options.duration_s
                                  ? "Running for " + core::py_repr(*options.duration_s) + " s"
                                  : std::string("Running until SIGINT (Ctrl+C) or SIGTERM"),
                              false));
}

/// Prints the worker's log lines as they come, and its first statistics snapshot at once;
/// every snapshot is kept in `last_stats`. The connections live as long as `context`.
void connect_output(const Output& out, engine::SignalEmitter& emitter, QObject& context,
                    std::optional<engine::StatsSnapshot>& last_stats) {
    QObject::connect(&emitter, &engine::SignalEmitter::run_event, &context,
                     [&out, &last_stats](const engine::RunEvent& event) {
                         if (const auto* stats = std::get_if<engine::StatsChanged>(&event)) {
                             // The first snapshot is printed at once: after a restart it shows what
                             // the run continues from (positions, copies, volume, P&L of the
                             // journal's book).
                             const bool first = !last_stats;
                             last_stats = stats->stats;
                             if (first) out.print(format_stats_line(stats->stats));
                         } else if (const auto line = engine::log_line(event)) {
                             out.print(format_log_line(stamp_line(line->text), line->error));
                         }
                     });
}

/// Starts the worker (and the simulated market's script) and runs the event loop until a stop
/// signal or the duration, printing the statistics each `stats_interval_s`; why it stopped.
std::string run_until_stop(const HeadlessOptions& options, SandboxSession* session,
                           engine::BotWorker& worker, const std::function<void()>& print_stats) {
    QEventLoop loop;
    std::string reason;
    const double started = core::mono_now();
    QTimer check;
    QObject::connect(&check, &QTimer::timeout, &loop, [&] {
        if (const int sig = g_signal.load(std::memory_order_relaxed); sig != 0) {
            reason = signal_name(sig);
        } else if (options.duration_s && core::mono_now() - started >= *options.duration_s) {
            reason = "duration reached";
        } else {
            return;
        }
        loop.quit();
    });
    QTimer stats_timer;
    QObject::connect(&stats_timer, &QTimer::timeout, &loop, print_stats);

    worker.start();
    if (session) session->start_script();
    check.start(SIGNAL_CHECK_MS);
    stats_timer.start(static_cast<int>(std::max(0.1, options.stats_interval_s) * 1000));
    loop.exec();
    check.stop();
    stats_timer.stop();
    return reason;
}

}  // namespace

std::string format_log_line(const std::string& text, bool is_error) {
    std::string line = is_error ? "ERROR " : "INFO  ";
    line.reserve(line.size() + text.size());
    for (char c : text) {
        const auto u = static_cast<unsigned char>(c);
        line += (u < 0x20 || u == 0x7f) ? ' ' : c;
    }
    return line;
}

std::string stamp_line(const std::string& text) {
    auto digit = [&](std::size_t i) { return text[i] >= '0' && text[i] <= '9'; };
    const bool stamped = text.size() >= 10 && text[0] == '[' && digit(1) && digit(2) &&
                         text[3] == ':' && digit(4) && digit(5) && text[6] == ':' && digit(7) &&
                         digit(8) && text[9] == ']';
    return stamped ? text : core::log_stamp() + text;
}

std::string format_stats_line(const engine::StatsSnapshot& s) {
    std::string line = "STATS";
    line += " balance=" + (s.balance < 0 ? std::string("n/a") : money(s.balance));
    line += " pnl=" + pnl_text(s.pnl);
    line += " copied=" + std::to_string(s.copied);
    line += " placed=" + std::to_string(s.placed);
    line += " volume=" + money(s.volume);
    line += " hourly=" + money(s.h_spent) + "/" + money(s.h_limit);
    line += " ratio=" + core::py_repr(core::round_to(s.ratio * 100.0, 4)) + "%";
    line += " min_bet=" + money(s.min_bet);
    line += " events=" + std::to_string(s.src_bc);
    line += " chain=" + std::string(s.bc_on ? "on" : "off");
    if (s.user_channel) line += " orders=" + std::string(s.user_on ? "on" : "off");
    line += " ping=" + core::format_fixed(s.ping_ms, 0) + "ms";
    line += " uptime=" + s.uptime;
    line += " queue=" + std::to_string(s.task_queue);
    return line;
}

HeadlessResult run_headless(const HeadlessOptions& options) {
    const Output out{options};
    if (!QCoreApplication::instance()) return out.fail("no application object");
    settings::use_c_numeric_locale();
    engine::register_meta_types();

    RunPlace place;
    if (auto refused = take_place(options, out, place)) return *refused;
    SandboxSession* session = place.session;
    std::vector<std::string> refused;
    if (auto failed = apply_settings(out, session != nullptr, refused)) return *failed;
    const double ratio = core::bet_ratio();
    print_start(out, options, session, ratio, refused);

    StopSignals signals;
    QObject context;
    auto worker = std::make_unique<engine::BotWorker>(options.live, ratio);
    auto emitter = worker->emitter();
    std::optional<engine::StatsSnapshot> last_stats;
    connect_output(out, *emitter, context, last_stats);
    auto print_stats = [&] {
        out.print(format_stats_line(
            last_stats ? *last_stats : engine::build_stats(*worker->run_data(), options.live)));
    };
    const std::string reason = run_until_stop(options, session, *worker, print_stats);

    // Clean stop: the worker ends its iteration; what its threads still report is printed.
    out.print(format_log_line("Stopping (" + reason + ")...", false));
    worker->stop();
    const bool finished = worker->wait(WORKER_STOP_MS);
    wait_delivering(RUN_THREADS_GRACE_S, [] { return core::live_threads() == 0; });
    print_stats();
    out.print(format_log_line("Stopped.", false));

    HeadlessResult result{0, finished};
    if (!finished) {
        // Still inside a network call: left alive, so that the thread never runs on a deleted
        // object; the process ends without tearing it down.
        (void)worker.release();
        return result;
    }
    worker.reset();
    // The lock goes first: a temporary directory removed with the session takes its file along.
    place.lock.reset();
    if (place.own_session) place.own_session->stop();
    return result;
}

}  // namespace echolyte::app

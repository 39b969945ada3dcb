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
#include "core/traders.hpp"
#include "engine/copy_desk.hpp"
#include "engine/event_text.hpp"
#include "settings/settings.hpp"
#include "settings/traders.hpp"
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

/// A trader's label as a STATS field: as it stands, or quoted when it holds a blank, a quote or
/// an equals sign.
std::string stats_label(const std::string& label) {
    if (label.find_first_of(" \t\"=") == std::string::npos) return label;
    std::string quoted = "\"";
    for (char c : label) {
        if (c == '"' || c == '\\') quoted += '\\';
        quoted += c;
    }
    return quoted + "\"";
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

/// Loads the settings a run trades with and puts them in force, with the traders to follow in
/// `traders`; the lines of the parameters refused go into `refused`. The result to return when
/// the run cannot start.
std::optional<HeadlessResult> apply_settings(const Output& out, bool sandboxed,
                                             std::vector<std::string>& refused,
                                             std::vector<core::TraderConfig>& traders) {
    // The settings, as the window would start with them. On a server without a credential
    // store the secrets cannot be saved, so a setting the saved ones lack may come from the
    // process environment (never in a sandbox, whose settings are all its own).
    settings::Settings stored = settings::load_env();
    if (!sandboxed) {
        std::vector<std::string> keys(std::begin(ENVIRONMENT_FALLBACK),
                                      std::end(ENVIRONMENT_FALLBACK));
        for (auto& key : settings::trader_setting_keys()) keys.push_back(std::move(key));
        for (const auto& key : keys) {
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
    // The first trader as always, with the copy parameters now in force; the others after it.
    auto list = settings::read_traders(stored, core::copy_params());
    for (auto& line : list.refused) refused.push_back(std::move(line));
    traders = std::move(list.traders);
    settings::export_settings(stored);
    return std::nullopt;
}

std::string percent(double fraction) {
    return core::py_repr(core::round_to(fraction * 100.0, 4)) + "%";
}

/// "Orsa: 0x…, ratio 2.0%, min $100.00" and the trader's own limits, for the start.
std::string trader_line(const core::TraderConfig& t) {
    std::string line = "Trader " + t.label + ": " + t.wallet + ", ratio " + percent(t.ratio) +
                       ", min " + money(t.min_orig_bet);
    if (t.max_bet > 0) line += ", max bet " + money(t.max_bet);
    if (t.hourly_share > 0) line += ", hourly share " + percent(t.hourly_share);
    if (!t.enabled) line += ", paused";
    return line;
}

/// The lines a run starts with: its mode, ratio and trader (each trader when it follows
/// several), the refused parameters, the simulated market and how long it runs.
void print_start(const Output& out, const HeadlessOptions& options, const SandboxSession* session,
                 const std::vector<core::TraderConfig>& traders,
                 const std::vector<std::string>& refused) {
    const std::string mode =
        options.live ? "LIVE mode, orders are placed" : "dry-run, copies are only booked";
    if (traders.size() == 1) {
        out.print(format_log_line("Echolyte headless: " + mode + ", ratio " +
                                      percent(traders.front().ratio) + ", copying " +
                                      core::env_or_empty("TARGET_WALLET"),
                                  false));
    } else {
        out.print(format_log_line("Echolyte headless: " + mode + ", copying " +
                                      std::to_string(traders.size()) + " traders",
                                  false));
        for (const auto& t : traders) out.print(format_log_line(trader_line(t), false));
    }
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

/// What a run prints its statistics from: the last total, and each trader's last snapshot.
struct StatsBoard {
    std::optional<engine::StatsSnapshot> total;
};

/// Prints the desk's log lines as they come, and the first statistics at once; the statistics
/// are kept in `board`: with one trader its run's own snapshots (so the lines are a single run's),
/// with several the desk's totals. The connections live as long as `context`.
void connect_output(const Output& out, engine::CopyDesk& desk, bool several, QObject& context,
                    StatsBoard& board) {
    auto take = [&out, &board](const engine::StatsSnapshot& stats) {
        // The first snapshot is printed at once: after a restart it shows what the run
        // continues from (positions, copies, volume, P&L of the journal's books).
        const bool first = !board.total;
        board.total = stats;
        if (first) out.print(format_stats_line(stats));
    };
    QObject::connect(&desk, &engine::CopyDesk::trader_event, &context,
                     [&out, take, several](const engine::TraderEvent& ev) {
                         if (const auto* stats = std::get_if<engine::StatsChanged>(&ev.event)) {
                             if (!several) take(stats->stats);
                         } else if (const auto line = engine::log_line(ev.event)) {
                             out.print(format_log_line(stamp_line(line->text), line->error));
                         }
                     });
    if (several)
        QObject::connect(&desk, &engine::CopyDesk::total_changed, &context,
                         [take](const engine::StatsSnapshot& total) { take(total); });
}

/// One statistics line per trader, for a desk of several.
void print_trader_stats(const Output& out, const engine::CopyDesk& desk) {
    for (const auto& t : desk.traders()) out.print(format_stats_line(t.stats, t.config.label));
}

/// Starts the desk (and the simulated market's script) and runs the event loop until a stop
/// signal or the duration, printing the total statistics each `stats_interval_s` and, with
/// several traders, each trader's each `trader_stats_interval_s`; why it stopped.
std::string run_until_stop(const HeadlessOptions& options, SandboxSession* session,
                           engine::CopyDesk& desk, const std::vector<core::TraderConfig>& traders,
                           const std::function<void()>& print_stats) {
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
    QTimer trader_timer;
    QObject::connect(&trader_timer, &QTimer::timeout, &loop,
                     [&] { print_trader_stats(Output{options}, desk); });

    if (!desk.start(traders, options.live)) return "no trader to copy";
    if (session) session->start_script();
    check.start(SIGNAL_CHECK_MS);
    stats_timer.start(static_cast<int>(std::max(0.1, options.stats_interval_s) * 1000));
    if (traders.size() > 1)
        trader_timer.start(static_cast<int>(std::max(0.1, options.trader_stats_interval_s) * 1000));
    loop.exec();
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

std::string format_stats_line(const engine::StatsSnapshot& s, const std::string& trader) {
    std::string line = "STATS";
    if (!trader.empty()) line += " trader=" + stats_label(trader);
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
    engine::register_desk_types();

    RunPlace place;
    if (auto refused = take_place(options, out, place)) return *refused;
    SandboxSession* session = place.session;
    std::vector<std::string> refused;
    std::vector<core::TraderConfig> traders;
    if (auto failed = apply_settings(out, session != nullptr, refused, traders)) return *failed;
    print_start(out, options, session, traders, refused);

    StopSignals signals;
    QObject context;
    auto desk = std::make_unique<engine::CopyDesk>();
    const bool several = traders.size() > 1;
    StatsBoard board;
    connect_output(out, *desk, several, context, board);
    auto print_stats = [&] {
        out.print(format_stats_line(board.total ? *board.total : desk->total()));
    };
    const std::string reason = run_until_stop(options, session, *desk, traders, print_stats);

    // Clean stop: every run ends its iteration; what their threads still report is printed.
    out.print(format_log_line("Stopping (" + reason + ")...", false));
    const bool finished = desk->stop(WORKER_STOP_MS);
    wait_delivering(RUN_THREADS_GRACE_S, [] { return core::live_threads() == 0; });
    print_stats();
    if (several) print_trader_stats(out, *desk);
    out.print(format_log_line("Stopped.", false));

    HeadlessResult result{0, finished};
    if (!finished) {
        // A worker still inside a network call is left alive, so that its thread never runs on
        // a deleted object; the process ends without tearing it down.
        (void)desk.release();
        return result;
    }
    desk.reset();
    // The lock goes first: a temporary directory removed with the session takes its file along.
    place.lock.reset();
    if (place.own_session) place.own_session->stop();
    return result;
}

}  // namespace echolyte::app

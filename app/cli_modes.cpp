/*
 * Takes the program's own flags out of the command line and decides from them whether the process
 * ends here, runs the engine without a window, or returns so that the caller can open one. The
 * windowed sandbox comes up in two stages: run_cli_modes() prepares a session and parks it in a
 * file-level pointer, and start_windowed_sandbox() later starts its market.
 * open_windowed_sandbox() does the same in one go, and stop_windowed_sandbox() deletes the
 * session. The pointer and the trader count are shared by these functions without a lock, so call
 * them from one thread.
 */
#include "app/cli_modes.hpp"

#include <QCoreApplication>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>

#include "app/headless.hpp"
#include "app/sandbox.hpp"
#include "core/numbers.hpp"
#include "core/run.hpp"
#include "core/version.hpp"
#include "engine/journal_hooks.hpp"
#include "journal/journal_file.hpp"
#include "settings/settings.hpp"
#include "sim/sandbox_market.hpp"

namespace echolyte::app {

// The range "1 to 20" is plain text here, while the parser checks against
// sim::MAX_SANDBOX_TRADERS; change both together.
const char* const CLI_USAGE =
    "Usage: echolyte [--sandbox [--sandbox-traders N]] [--headless [--live] [--duration SECONDS]]\n"
    "                [--data-dir DIR] [--help] [--version] [Qt options]\n"
    "\n"
    "  (no flag)            open the window with the saved settings\n"
    "  --sandbox            use a simulated market on this computer with throwaway keys and\n"
    "                       temporary settings; the saved settings and keys are not touched\n"
    "  --sandbox-traders N  with --sandbox: the simulated market plays N traders (1 to 20,\n"
    "                       default 1), each with its own wallet, ratio and history\n"
    "  --headless           run the copy engine without a window; log lines go to standard\n"
    "                       output (INFO/ERROR), statistics every 10 s; stop with Ctrl+C or\n"
    "                       SIGTERM\n"
    "  --live               with --headless: place real orders (dry-run otherwise)\n"
    "  --duration SECONDS   with --headless: stop after this many seconds\n"
    "  --data-dir DIR       keep the settings and the trading journal in DIR instead of the\n"
    "                       usual settings directory; with --sandbox the sandbox keeps its\n"
    "                       wallet, settings and journal there, so a second run continues\n"
    "                       the first\n"
    "  --help               show this text\n"
    "  --version            show the version and the commit it was built from\n";

namespace {

/// Seconds the process waits for background threads before it ends.
constexpr double THREAD_SHUTDOWN_S = 3.0;

/// The windowed sandbox of this process. Deliberately never destroyed by static destruction
/// (its market uses Qt threads): stop_windowed_sandbox() ends it.
SandboxSession* g_windowed = nullptr;

/// Traders the windowed sandbox plays (--sandbox-traders).
int g_sandbox_traders = 1;

/// The windowed sandbox's market settings.
sim::SandboxConfig windowed_config() {
    sim::SandboxConfig c = sandbox_config_from_env();
    // Replaces whatever count the environment configuration holds, even without the flag, when the
    // count is 1.
    c.traders = g_sandbox_traders;
    return c;
}

/// A whole number of traders from 1 to the most a sandbox plays.
std::optional<int> traders_value(const char* text) {
    auto v = core::parse_double(text == nullptr ? "" : text);
    // The order matters: the value must exist before it is read, and it must be finite and in
    // range before the cast, since converting an out-of-range double to int is undefined. "3"
    // gives 3; "2.5" fails the floor comparison and "0" the lower bound.
    if (!v || !std::isfinite(*v) || *v != std::floor(*v) || *v < 1 || *v > sim::MAX_SANDBOX_TRADERS)
        return std::nullopt;
    return static_cast<int>(*v);
}

std::optional<double> seconds_value(const char* text) {
    auto v = core::parse_double(text == nullptr ? "" : text);
    // Fractions such as 0.5 pass; zero, negative, infinite and NaN values do not.
    if (!v || !std::isfinite(*v) || *v <= 0) return std::nullopt;
    return v;
}

}  // namespace

// Compacts argv in place: `kept` is the next free slot and never passes `i`, so no argument is
// overwritten before it is read. With "echolyte --sandbox -style fusion", the last two move to
// slots 1 and 2 and argc becomes 3.
CliOptions parse_cli(int& argc, char** argv) {
    CliOptions o;
    int kept = argc > 0 ? 1 : 0;
    for (int i = 1; i < argc; ++i) {
        const char* arg = argv[i];
        const char* duration_text = nullptr;
        bool duration = false;
        if (std::strcmp(arg, "--sandbox") == 0) {
            o.sandbox = true;
        } else if (std::strcmp(arg, "--headless") == 0) {
            o.headless = true;
        } else if (std::strcmp(arg, "--live") == 0) {
            o.live = true;
        } else if (std::strcmp(arg, "--help") == 0) {
            o.help = true;
        } else if (std::strcmp(arg, "--version") == 0) {
            o.version = true;
        } else if (std::strcmp(arg, "--duration") == 0) {
            duration = true;
            // Advancing `i` consumes the value too, so it is not left for Qt. With nothing after
            // the flag the text stays null, which seconds_value() reads as empty.
            if (i + 1 < argc) duration_text = argv[++i];
        } else if (std::strncmp(arg, "--duration=", 11) == 0) {
            duration = true;
            duration_text = arg + 11;
        } else if (std::strcmp(arg, "--sandbox-traders") == 0 ||
                   std::strncmp(arg, "--sandbox-traders=", 18) == 0) {
            // "--sandbox-traders" is 17 characters long, so after the comparisons above arg[17] is
            // either '=' or the terminating zero, and reading it stays in bounds.
            const char* n = arg[17] == '=' ? arg + 18 : (i + 1 < argc ? argv[++i] : nullptr);
            o.sandbox_traders = traders_value(n);
            // Only the first mistake is kept; later ones leave the message alone.
            if (!o.sandbox_traders && o.error.empty())
                o.error = "--sandbox-traders needs a whole number from 1 to " +
                          std::to_string(sim::MAX_SANDBOX_TRADERS);
        } else if (std::strcmp(arg, "--data-dir") == 0 ||
                   std::strncmp(arg, "--data-dir=", 11) == 0) {
            const char* dir = arg[10] == '=' ? arg + 11 : (i + 1 < argc ? argv[++i] : nullptr);
            // Catches both a missing argument and the empty value of "--data-dir=".
            if (dir == nullptr || *dir == '\0') {
                if (o.error.empty()) o.error = "--data-dir needs a directory";
            } else {
                o.data_dir = dir;
            }
        } else {
            argv[kept++] = argv[i];
            continue;
        }
        if (duration) {
            o.duration_s = seconds_value(duration_text);
            if (!o.duration_s && o.error.empty())
                o.error = "--duration needs a number of seconds above 0";
        }
    }
    // Keeps argv[argc] null after arguments were removed; when none were, the original terminator
    // is still in place.
    if (kept < argc) argv[kept] = nullptr;
    argc = kept;
    // Checked after the loop, so the order of the flags does not matter: "--live --headless" is as
    // good as the reverse.
    if (o.error.empty() && !o.headless && (o.live || o.duration_s))
        o.error = "--live and --duration work with --headless only";
    if (o.error.empty() && !o.sandbox && o.sandbox_traders)
        o.error = "--sandbox-traders works with --sandbox only";
    return o;
}

int run_cli_modes(int& argc, char** argv, bool& handled) {
    handled = false;
    const CliOptions o = parse_cli(argc, argv);
    // Errors win over --help and --version: "--help --live" without --headless prints the usage to
    // standard error and returns 2.
    if (!o.error.empty()) {
        std::fprintf(stderr, "echolyte: %s\n\n%s", o.error.c_str(), CLI_USAGE);
        handled = true;
        return 2;
    }
    if (o.help) {
        std::fputs(CLI_USAGE, stdout);
        handled = true;
        return 0;
    }
    if (o.version) {
        // Before anything reads the settings or needs a display.
        std::printf("echolyte %.*s (commit %.*s)\n",
                    static_cast<int>(core::program_version().size()),
                    core::program_version().data(), static_cast<int>(core::build_commit().size()),
                    core::build_commit().data());
        handled = true;
        return 0;
    }
    // Runs keep their journal where the settings are (a sandbox's own directory included).
    engine::set_journal_location(
        []() -> std::optional<std::filesystem::path> { return settings::app_data_dir(); });
    if (o.data_dir && !o.sandbox) {
        // The settings and journal live in DIR; the credential store keeps the secrets as usual.
        const std::filesystem::path dir = std::filesystem::absolute(*o.data_dir);
        if (std::string why = journal::ensure_directory(dir); !why.empty()) {
            std::fprintf(stderr, "echolyte: cannot use the data directory %s: %s\n",
                         dir.string().c_str(), why.c_str());
            handled = true;
            return 1;
        }
        // Set only once the directory is usable, and before run_headless(), which takes its
        // instance lock in settings::app_data_dir(). The journal callback above asks for the
        // directory when it is called, so it sees the override as well.
        settings::set_app_data_dir_override(dir);
    }
    if (o.headless) {
        handled = true;
        HeadlessResult result;
        {
            // The inner block destroys the application object before the function returns, after
            // the background threads have ended.
            QCoreApplication app(argc, argv);
            HeadlessOptions h;
            h.live = o.live;
            h.duration_s = o.duration_s;
            h.sandbox = o.sandbox;
            // Only a sandbox gets the directory this way; an ordinary run finds it through the
            // override set above.
            if (o.sandbox && o.data_dir) h.data_dir = std::filesystem::absolute(*o.data_dir);
            h.sandbox_config = sandbox_config_from_env();
            h.sandbox_config.traders = o.sandbox_traders.value_or(1);
            result = run_headless(h);
            std::fflush(stdout);
            // Background threads end before the objects they use go away.
            const bool threads_done = core::shutdown_threads(THREAD_SHUTDOWN_S);
            if (!result.worker_finished || !threads_done) {
                // A thread still inside a network call: leave without tearing anything down.
                std::fflush(nullptr);
                // _Exit runs no destructors or exit handlers and need not flush open streams,
                // hence the explicit flush before it.
                std::_Exit(result.exit_code);
            }
        }
        return result.exit_code;
    }
    if (o.sandbox) {
        auto session =
            o.data_dir ? std::make_unique<SandboxSession>(std::filesystem::absolute(*o.data_dir))
                       : std::make_unique<SandboxSession>();
        std::string error;
        // On failure the unique_ptr destroys the session and g_windowed stays null.
        if (!session->prepare(error)) {
            std::fprintf(stderr, "echolyte: %s\n", error.c_str());
            handled = true;
            return 1;
        }
        g_windowed = session.release();
        // Remembered because the market starts later, when windowed_config() reads it.
        g_sandbox_traders = o.sandbox_traders.value_or(1);
    }
    return 0;
}

bool start_windowed_sandbox() {
    // Without a sandbox there is nothing to start, which counts as success.
    if (g_windowed == nullptr) return true;
    std::string error;
    if (!g_windowed->start(windowed_config(), error)) {
        std::fprintf(stderr, "echolyte: %s\n", error.c_str());
        return false;
    }
    g_windowed->start_script();
    return true;
}

bool open_windowed_sandbox(std::string& error) {
    if (g_windowed != nullptr && g_windowed->market() != nullptr) return true;
    auto session = std::make_unique<SandboxSession>();
    // The session stays local until it has started, so a failure destroys it and leaves g_windowed
    // as it was.
    if (!session->start(windowed_config(), error)) return false;
    session->start_script();
    g_windowed = session.release();
    return true;
}

void stop_windowed_sandbox() {
    delete g_windowed;  // stops the market and removes the temporary settings
    g_windowed = nullptr;
    // A sandbox opened later from the window then plays one trader, not the number from an earlier
    // --sandbox-traders.
    g_sandbox_traders = 1;
}

}  // namespace echolyte::app

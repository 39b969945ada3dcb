#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "engine/snapshots.hpp"
#include "sim/sandbox_market.hpp"

namespace echolyte::app {

class SandboxSession;

/// A run of the copy engine without a window.
struct HeadlessOptions {
    /// Live mode (real orders); dry-run otherwise.
    bool live = false;
    /// Stop after this many seconds; without it the run ends at SIGINT or SIGTERM.
    std::optional<double> duration_s;
    /// Run against a simulated market of its own (settings and keys included).
    bool sandbox = false;
    /// The simulated market's behaviour, with `sandbox`.
    sim::SandboxConfig sandbox_config;
    /// With `sandbox`: the directory the sandbox keeps its settings and journal in, for the
    /// next run to continue (a temporary directory when empty).
    std::filesystem::path data_dir;
    /// A started sandbox session to run against instead (not owned; its script is started
    /// here). Implies `sandbox`.
    SandboxSession* session = nullptr;
    /// Seconds between two statistics lines.
    double stats_interval_s = 10.0;
    /// Seconds between two rounds of one statistics line per trader (with several traders).
    double trader_stats_interval_s = 60.0;
    /// Receives every output line (without its line end); standard output when empty.
    std::function<void(const std::string&)> out;
};

/// How a headless run ended.
struct HeadlessResult {
    /// 0 after a clean stop (signal or duration), 1 when the run could not start, 2 when a
    /// key or address in the settings is not well formed, 3 when another copy of the program
    /// runs with the same data directory.
    int exit_code = 0;
    /// False when the worker thread was still inside a call when the run gave up waiting; the
    /// worker is then left alive and the process should end without tearing down.
    bool worker_finished = true;
};

/// Runs the copy engine without a window (a desk of every trader the settings list) until
/// SIGINT/SIGTERM or the duration: every log line goes to the output with its error flag
/// ("INFO  " or "ERROR " in front), a statistics line every `stats_interval_s` and one at the
/// end; with several traders also one line per trader every `trader_stats_interval_s` and at
/// the end. Uses the saved settings (a setting they
/// lack may come from the process environment, e.g. PRIVATE_KEY on a server without a
/// credential store), or with `sandbox` a simulated market and throwaway settings only. A
/// QCoreApplication must exist; the run uses its own event loop. The signal handlers are restored
/// when it returns.
[[nodiscard]] HeadlessResult run_headless(const HeadlessOptions& options);

/// One output line for a log line: "INFO  " or "ERROR " and the text, with line breaks and
/// other control characters turned into spaces.
[[nodiscard]] std::string format_log_line(const std::string& text, bool is_error);

/// The run's log line as the window shows it: "[HH:MM:SS] " (local time now) in front unless it
/// begins with such a stamp already. Lines relayed from background threads arrive without
/// theirs (the relay strips it) and are relayed within one loop period, so this restores it.
[[nodiscard]] std::string stamp_line(const std::string& text);

/// One output line for a statistics snapshot ("STATS " and the twelve values); a trader's
/// snapshot names it first ("STATS trader=Orsa …", the label quoted when it holds a blank).
[[nodiscard]] std::string format_stats_line(const engine::StatsSnapshot& stats,
                                            const std::string& trader = {});

}  // namespace echolyte::app

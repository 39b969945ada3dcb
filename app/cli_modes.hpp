#pragma once

#include <optional>
#include <string>

namespace echolyte::app {

// The program's own command-line flags. Everything else on the command line is left for Qt.

/// The text printed for --help (and after a wrong flag).
extern const char* const CLI_USAGE;

/// The program's own flags.
struct CliOptions {
    bool sandbox = false;              ///< --sandbox: a simulated market with throwaway keys
    bool headless = false;             ///< --headless: the copy engine without a window
    bool live = false;                 ///< --live: live mode (headless only; dry-run otherwise)
    std::optional<double> duration_s;  ///< --duration SECONDS (headless only)
    /// --data-dir DIR: settings and journal in DIR instead of the usual settings directory
    /// (with --sandbox: the sandbox's settings and journal, kept for the next run)
    std::optional<std::string> data_dir;
    /// --sandbox-traders N: the simulated market plays N traders (1 to 20; with --sandbox only)
    std::optional<int> sandbox_traders;
    bool help = false;     ///< --help
    bool version = false;  ///< --version
    std::string error;     ///< set when the flags are wrong
};

/// Takes the program's flags (--sandbox, --sandbox-traders N or --sandbox-traders=N, --headless,
/// --live, --duration N or --duration=N, --data-dir DIR or --data-dir=DIR, --help, --version)
/// out of argv, closing the gaps, and lowers
/// argc to match; the remaining arguments keep their order for Qt. `error` names the first wrong
/// flag.
[[nodiscard]] CliOptions parse_cli(int& argc, char** argv);

/// Runs the modes that need no window and prepares the windowed sandbox. Call first in main(),
/// before anything else:
/// - a wrong flag or --help: prints the usage, `handled` is set, returns 2 (or 0);
/// - --headless (with or without --sandbox): creates the application object, runs the copy
///   engine until SIGINT/SIGTERM or --duration, sets `handled` and returns the exit code (the
///   process may end inside when a worker does not stop);
/// - --sandbox alone: switches the settings to a temporary directory and the credential store
///   off; `handled` stays false and main() goes on with the window, calling
///   start_windowed_sandbox() once the application object exists;
/// - otherwise nothing happens and `handled` stays false.
/// In every case our flags are gone from argv afterwards.
[[nodiscard]] int run_cli_modes(int& argc, char** argv, bool& handled);

/// With --sandbox (and no --headless): starts the simulated market and exports its
/// settings, so that the window finds them. Call after the application object exists and
/// before the settings are loaded. True when there is no sandbox or it started; on failure
/// the reason has been printed to standard error.
[[nodiscard]] bool start_windowed_sandbox();

/// "Try it without keys" in the setup window: the same simulated market as --sandbox, started
/// now (the settings switch to a temporary directory and the credential store off). True when
/// it runs (also when it ran already); false with the reason otherwise.
[[nodiscard]] bool open_windowed_sandbox(std::string& error);

/// Ends the windowed sandbox (market, temporary settings). Call after the window's workers
/// and background threads have ended; nothing happens without a sandbox.
void stop_windowed_sandbox();

}  // namespace echolyte::app

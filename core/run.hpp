#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <string>

namespace echolyte::core {

/// A run's stop flag: true while the run is active. Every thread a run starts keeps its own
/// run's flag, so stopping a run ends its threads and a later run never revives them.
using RunFlag = std::shared_ptr<std::atomic<bool>>;

/// A new active run flag.
[[nodiscard]] RunFlag make_run_flag();
/// True while the flag's run is active.
[[nodiscard]] bool is_running(const RunFlag& flag);

/// Starts a detached background thread with a name (shown in debuggers) for a run. The body
/// is guarded: any exception it throws is caught and logged as an error line.
void start_thread(const std::string& name, std::function<void()> body);

/// Number of background threads started by start_thread that are still running.
[[nodiscard]] int live_threads();

/// Sleeps up to `seconds`, waking early when the run is stopped. False when stopped.
bool sleep_while_running(const RunFlag& flag, double seconds);

}  // namespace echolyte::core

namespace echolyte::core {

/// Asks every background thread to end (their sleeps wake, is_running turns false) and waits
/// up to `timeout_s` for them. True when none is left. Call before the process exits.
bool shutdown_threads(double timeout_s);
/// True once shutdown_threads() has been called.
[[nodiscard]] bool shutting_down();

}  // namespace echolyte::core

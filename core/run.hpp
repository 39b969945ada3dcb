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

/// Runs a one-shot background task (a lookup, a buy, a sell, an auto-sell pass, a balance
/// read...) on the shared bounded pool (core/task_pool.hpp): it waits its turn when every
/// worker is busy and is never dropped. The name is shown in debuggers while it runs. The body
/// is guarded: any exception it throws is caught and logged as an error line. A body that
/// loops for the whole run belongs on start_loop_thread() instead.
void start_thread(const std::string& name, std::function<void()> body);

/// Like start_thread(), for short upkeep no copy waits for (an auto-sell pass, a balance read,
/// a token approval): it runs after the copies queued before it and on a share of the workers
/// only.
void start_upkeep_task(const std::string& name, std::function<void()> body);

/// Starts a detached thread of its own for a body that lasts as long as its run (a
/// subscription, a poller). Guarded like start_thread().
void start_loop_thread(const std::string& name, std::function<void()> body);

/// Background work not yet finished: loop threads still running plus pool tasks queued or
/// running.
[[nodiscard]] int live_threads();

/// Sleeps up to `seconds`, waking early when the run is stopped. False when stopped.
bool sleep_while_running(const RunFlag& flag, double seconds);

}  // namespace echolyte::core

namespace echolyte::core {

/// Asks every background thread to end (their sleeps wake, is_running turns false) and waits
/// up to `timeout_s` for them. True when none is left. Call before the process exits.
/// Tasks still queued at that point run too (they find their run stopped).
bool shutdown_threads(double timeout_s);
/// True once shutdown_threads() has been called.
[[nodiscard]] bool shutting_down();

namespace detail {
/// Bookkeeping of live_threads(), shared with the task pool.
void thread_started();
void thread_finished();
}  // namespace detail

}  // namespace echolyte::core

#pragma once

#include <cstddef>
#include <functional>
#include <string>

namespace echolyte::core {

/// Default number of workers of the task pool. Tasks are mostly network calls that may block
/// for seconds (order posts, book and balance reads); eight in flight at once stays far below
/// every rate limit of the exchange while a burst drains at network speed.
inline constexpr int TASK_POOL_WORKERS = 8;
/// Environment variable that sets another worker count (1 to 64).
inline constexpr const char* TASK_POOL_WORKERS_ENV = "ECHOLYTE_TASK_WORKERS";

/// What a task is for. A copy (a buy, a sale, a lookup a copy waits for) is taken ahead of
/// upkeep (an auto-sell pass, a balance read, a token approval), and upkeep never holds more than
/// UPKEEP_SHARE of the workers: the periodic passes of many trader runs falling due together
/// would otherwise hold every worker while the copies behind them wait.
enum class TaskLane { copy, upkeep };
/// The share of the workers upkeep tasks may hold at once (at least one).
inline constexpr int UPKEEP_SHARE_DIVISOR = 4;

/// Queues a one-shot task on the shared pool: at most the pool's worker count run at once, the
/// rest wait their turn (copies in arrival order ahead of upkeep, upkeep in arrival order) and
/// none is dropped. Workers are started as work arrives, up to the bound. The body is guarded
/// like a thread body: an exception is caught and logged as an error line naming the task.
void submit_task(const std::string& name, std::function<void()> body,
                 TaskLane lane = TaskLane::copy);

/// The most upkeep tasks that run at once.
[[nodiscard]] int upkeep_bound();
/// Tasks waiting for a worker (not counting those running).
[[nodiscard]] std::size_t task_queue_length();
/// Tasks running on a worker now.
[[nodiscard]] int tasks_running();
/// Worker threads the pool has started (they stay for the process's life).
[[nodiscard]] int task_pool_threads();
/// The pool's bound on workers.
[[nodiscard]] int task_pool_size();

}  // namespace echolyte::core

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

/// Queues a one-shot task on the shared pool: at most the pool's worker count run at once, the
/// rest wait their turn in arrival order and none is dropped. Workers are started as work
/// arrives, up to the bound. The body is guarded like a thread body: an exception is caught and
/// logged as an error line naming the task.
void submit_task(const std::string& name, std::function<void()> body);

/// Tasks waiting for a worker (not counting those running).
[[nodiscard]] std::size_t task_queue_length();
/// Tasks running on a worker now.
[[nodiscard]] int tasks_running();
/// Worker threads the pool has started (they stay for the process's life).
[[nodiscard]] int task_pool_threads();
/// The pool's bound on workers.
[[nodiscard]] int task_pool_size();

}  // namespace echolyte::core

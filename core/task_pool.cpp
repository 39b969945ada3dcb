#include "core/task_pool.hpp"

#include <pthread.h>

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <exception>
#include <mutex>
#include <thread>

#include "core/clock.hpp"
#include "core/env.hpp"
#include "core/numbers.hpp"
#include "core/registries.hpp"
#include "core/run.hpp"

namespace echolyte::core {

namespace {

constexpr int MAX_WORKERS = 64;
constexpr const char* IDLE_NAME = "task-idle";

struct Task {
    std::string name;
    std::function<void()> body;
};

struct Pool {
    std::mutex mutex;
    std::condition_variable cv;
    std::deque<Task> copies;
    std::deque<Task> upkeep;
    int workers = 0;  // started
    int idle = 0;     // waiting for a task
    int running = 0;
    int upkeep_running = 0;
    int bound = 0;

    [[nodiscard]] int upkeep_limit() const { return std::max(1, bound / UPKEEP_SHARE_DIVISOR); }
    /// Queued tasks a worker may take now.
    [[nodiscard]] std::size_t ready() const {
        return copies.size() + (upkeep_running < upkeep_limit() ? upkeep.size() : 0);
    }
    [[nodiscard]] std::size_t queued() const { return copies.size() + upkeep.size(); }
    /// The next task a worker takes: a copy first, upkeep while it has room. Call with ready().
    Task take(bool& is_upkeep) {
        is_upkeep = copies.empty();
        std::deque<Task>& from = is_upkeep ? upkeep : copies;
        Task task = std::move(from.front());
        from.pop_front();
        return task;
    }
};

Pool& pool() {
    static Pool* p = new Pool();  // outlives static destruction: workers never end
    return *p;
}

int configured_bound() {
    if (auto v = env_raw(TASK_POOL_WORKERS_ENV)) {
        if (auto n = parse_double(*v); n && *n >= 1 && *n <= MAX_WORKERS)
            return static_cast<int>(*n);
    }
    return TASK_POOL_WORKERS;
}

void set_name(const std::string& name) {
    pthread_setname_np(pthread_self(), name.substr(0, 15).c_str());
}

void run_guarded(const Task& task) {
    try {
        task.body();
    } catch (const std::exception& e) {
        post_process_log(log_stamp() + task.name + " error: " + e.what(), true);
    } catch (...) {
        post_process_log(log_stamp() + task.name + " error: unknown failure", true);
    }
}

void worker_body() {
    Pool& p = pool();
    std::unique_lock lock(p.mutex);
    while (true) {
        ++p.idle;
        p.cv.wait(lock, [&] { return p.ready() > 0; });
        --p.idle;
        bool is_upkeep = false;
        Task task = p.take(is_upkeep);
        ++p.running;
        p.upkeep_running += is_upkeep;
        lock.unlock();
        set_name(task.name);
        run_guarded(task);
        task = Task{};  // the body's captures are released before the task counts as done
        set_name(IDLE_NAME);
        lock.lock();
        --p.running;
        if (is_upkeep) {
            --p.upkeep_running;
            // Upkeep held back by the limit may go now, on a worker already waiting.
            if (!p.upkeep.empty()) p.cv.notify_one();
        }
        lock.unlock();
        detail::thread_finished();
        lock.lock();
    }
}

}  // namespace

void submit_task(const std::string& name, std::function<void()> body, TaskLane lane) {
    seal_process_env();  // no setenv once a second thread may read the environment
    detail::thread_started();
    Pool& p = pool();
    bool spawn = false;
    {
        std::lock_guard lock(p.mutex);
        if (p.bound == 0) p.bound = configured_bound();
        (lane == TaskLane::upkeep ? p.upkeep : p.copies).push_back(Task{name, std::move(body)});
        // A new worker only when every started one is busy and the bound allows it.
        if (p.idle < static_cast<int>(p.ready()) && p.workers < p.bound) {
            ++p.workers;
            spawn = true;
        }
    }
    if (spawn) {
        try {
            std::thread(worker_body).detach();
        } catch (...) {
            // No new thread: the queued task waits for a running worker. With none at all
            // it runs here, so that it is never lost.
            std::unique_lock lock(p.mutex);
            --p.workers;
            if (p.workers == 0) {
                std::deque<Task>& from = lane == TaskLane::upkeep ? p.upkeep : p.copies;
                Task task = std::move(from.back());
                from.pop_back();
                lock.unlock();
                run_guarded(task);
                detail::thread_finished();
                return;
            }
        }
    }
    p.cv.notify_one();
}

std::size_t task_queue_length() {
    std::lock_guard lock(pool().mutex);
    return pool().queued();
}

int tasks_running() {
    std::lock_guard lock(pool().mutex);
    return pool().running;
}

int task_pool_threads() {
    std::lock_guard lock(pool().mutex);
    return pool().workers;
}

int upkeep_bound() {
    std::lock_guard lock(pool().mutex);
    if (pool().bound == 0) pool().bound = configured_bound();
    return pool().upkeep_limit();
}

int task_pool_size() {
    std::lock_guard lock(pool().mutex);
    if (pool().bound == 0) pool().bound = configured_bound();
    return pool().bound;
}

}  // namespace echolyte::core

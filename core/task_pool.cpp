#include "core/task_pool.hpp"

#include <pthread.h>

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
    std::deque<Task> queue;
    int workers = 0;  // started
    int idle = 0;     // waiting for a task
    int running = 0;
    int bound = 0;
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
        p.cv.wait(lock, [&] { return !p.queue.empty(); });
        --p.idle;
        Task task = std::move(p.queue.front());
        p.queue.pop_front();
        ++p.running;
        lock.unlock();
        set_name(task.name);
        run_guarded(task);
        task = Task{};  // the body's captures are released before the task counts as done
        set_name(IDLE_NAME);
        lock.lock();
        --p.running;
        lock.unlock();
        detail::thread_finished();
        lock.lock();
    }
}

}  // namespace

void submit_task(const std::string& name, std::function<void()> body) {
    seal_process_env();  // no setenv once a second thread may read the environment
    detail::thread_started();
    Pool& p = pool();
    bool spawn = false;
    {
        std::lock_guard lock(p.mutex);
        if (p.bound == 0) p.bound = configured_bound();
        p.queue.push_back(Task{name, std::move(body)});
        // A new worker only when every started one is busy and the bound allows it.
        if (p.idle < static_cast<int>(p.queue.size()) && p.workers < p.bound) {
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
                Task task = std::move(p.queue.front());
                p.queue.pop_front();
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
    return pool().queue.size();
}

int tasks_running() {
    std::lock_guard lock(pool().mutex);
    return pool().running;
}

int task_pool_threads() {
    std::lock_guard lock(pool().mutex);
    return pool().workers;
}

int task_pool_size() {
    std::lock_guard lock(pool().mutex);
    if (pool().bound == 0) pool().bound = configured_bound();
    return pool().bound;
}

}  // namespace echolyte::core

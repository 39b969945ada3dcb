/*
 * Counts live background work and holds the shutdown switch, both in one process-wide record under
 * a single mutex. One-shot bodies go to the task pool, while bodies that last as long as a run get
 * a detached thread, counted from before it starts until its body has ended. Sleeps and the final
 * shutdown wait share one condition, so a shutdown cuts sleeps short and each ending thread makes
 * the shutdown wait look at the count again.
 */
#include "core/run.hpp"

#include <pthread.h>

#include <chrono>
#include <condition_variable>
#include <exception>
#include <mutex>
#include <thread>

#include "core/clock.hpp"
#include "core/env.hpp"
#include "core/registries.hpp"
#include "core/task_pool.hpp"

namespace echolyte::core {

namespace {
struct Threads {
    std::mutex mutex;
    std::condition_variable cv;  // woken on shutdown and whenever a thread ends
    int live = 0;
    bool shutdown = false;
};
Threads& threads() {
    static Threads* t = new Threads();  // outlives static destruction: threads may still end
    return *t;
}
}  // namespace

RunFlag make_run_flag() {
    return std::make_shared<std::atomic<bool>>(true);
}

bool is_running(const RunFlag& flag) {
    return flag && flag->load() && !shutting_down();
}

bool shutting_down() {
    std::lock_guard lock(threads().mutex);
    return threads().shutdown;
}

namespace detail {
void thread_started() {
    std::lock_guard lock(threads().mutex);
    ++threads().live;
}
void thread_finished() {
    std::lock_guard lock(threads().mutex);
    --threads().live;
    // Sleepers and the shutdown wait share this condition, so waking just one could pick a sleeper
    // and leave the shutdown wait asleep.
    threads().cv.notify_all();
}
}  // namespace detail

void start_thread(const std::string& name, std::function<void()> body) {
    submit_task(name, std::move(body));
}

void start_upkeep_task(const std::string& name, std::function<void()> body) {
    submit_task(name, std::move(body), TaskLane::upkeep);
}

void start_loop_thread(const std::string& name, std::function<void()> body) {
    seal_process_env();  // no setenv once a second thread may read the environment
    // Counted here rather than inside the new thread, so a shutdown wait cannot see zero while the
    // thread has yet to start.
    detail::thread_started();
    std::thread t([name, body = std::move(body)] {
        pthread_setname_np(pthread_self(), name.substr(0, 15).c_str());
        try {
            body();
        } catch (const std::exception& e) {
            post_process_log(log_stamp() + name + " error: " + e.what(), true);
        } catch (...) {
            post_process_log(log_stamp() + name + " error: unknown failure", true);
        }
        detail::thread_finished();
    });
    t.detach();
}

int live_threads() {
    std::lock_guard lock(threads().mutex);
    return threads().live;
}

// Zero or negative seconds still check for a stop once, then return true without waiting. A 0.05 s
// sleep checks again after about 20, 40 and 50 ms.
bool sleep_while_running(const RunFlag& flag, double seconds) {
    using namespace std::chrono;
    const auto deadline = steady_clock::now() + duration_cast<steady_clock::duration>(
                                                    duration<double>(seconds > 0 ? seconds : 0));
    std::unique_lock lock(threads().mutex);
    while (true) {
        // Reads the fields directly, because is_running() would lock the mutex already held here.
        if (threads().shutdown || !(flag && flag->load())) return false;
        auto now = steady_clock::now();
        if (now >= deadline) return true;
        // Short slices: a stop only clears the flag, it does not notify this condition.
        threads().cv.wait_until(lock, std::min(deadline, now + milliseconds(20)));
    }
}

bool shutdown_threads(double timeout_s) {
    using namespace std::chrono;
    std::unique_lock lock(threads().mutex);
    threads().shutdown = true;
    threads().cv.notify_all();
    return threads().cv.wait_for(lock, duration<double>(timeout_s),
                                 [] { return threads().live == 0; });
}

}  // namespace echolyte::core

/*
 * Tasks wait in a map ordered by due time, and one thread takes the earliest, sleeping until it is
 * due. The mutex guards the map, the running flag and the thread handle. after() and stop() notify
 * the thread so that it looks again.
 */
#include "sim/scheduler.hpp"

namespace echolyte::sim {

Scheduler::~Scheduler() {
    stop();
}

void Scheduler::start() {
    std::lock_guard lock(m_mutex);
    if (m_running) return;
    m_running = true;
    m_thread = std::thread([this] { loop(); });
}

void Scheduler::stop() {
    std::thread t;
    {
        std::lock_guard lock(m_mutex);
        m_running = false;
        m_tasks.clear();
        // Joined outside the lock, since loop() needs the mutex to see the cleared flag and
        // return.
        t = std::move(m_thread);
    }
    m_cv.notify_all();
    if (t.joinable()) t.join();
}

void Scheduler::after(double delay_s, std::function<void()> task) {
    using namespace std::chrono;
    const auto at = steady_clock::now() + duration_cast<steady_clock::duration>(
                                              duration<double>(delay_s > 0 ? delay_s : 0));
    {
        std::lock_guard lock(m_mutex);
        if (!m_running) return;
        m_tasks.emplace(at, std::move(task));
    }
    m_cv.notify_all();
}

void Scheduler::loop() {
    std::unique_lock lock(m_mutex);
    while (m_running) {
        if (m_tasks.empty()) {
            m_cv.wait(lock);
            continue;
        }
        const auto due = m_tasks.begin()->first;
        if (std::chrono::steady_clock::now() < due) {
            // A sooner task ends this wait early: with one due in 5 s, after(1, ...) becomes the
            // new begin().
            m_cv.wait_until(lock, due);
            continue;
        }
        auto task = std::move(m_tasks.begin()->second);
        m_tasks.erase(m_tasks.begin());
        // Unlocked so that the task can call after() itself.
        lock.unlock();
        try {
            task();
        } catch (...) {
            // A failing task is dropped; the others still run.
        }
        lock.lock();
    }
}

}  // namespace echolyte::sim

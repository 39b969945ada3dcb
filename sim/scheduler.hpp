#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <mutex>
#include <thread>

namespace echolyte::sim {

/// Runs tasks at given times on one thread of its own (the fakes' delayed fills and the status
/// steps of their trades). Tasks run one after another, in the order of their times.
class Scheduler {
  public:
    Scheduler() = default;
    ~Scheduler();
    Scheduler(const Scheduler&) = delete;
    Scheduler& operator=(const Scheduler&) = delete;

    /// Starts the thread (again after stop()).
    void start();
    /// Drops the tasks not yet run and joins the thread; a task under way finishes first.
    void stop();
    /// Runs `task` `delay_s` seconds from now (at once for 0 or less). Ignored while stopped.
    void after(double delay_s, std::function<void()> task);

  private:
    void loop();

    std::mutex m_mutex;
    std::condition_variable m_cv;
    std::multimap<std::chrono::steady_clock::time_point, std::function<void()>> m_tasks;
    bool m_running = false;
    std::thread m_thread;
};

}  // namespace echolyte::sim

#pragma once

#include <deque>
#include <functional>
#include <mutex>
#include <thread>

class QObject;

namespace echolyte::sim {

/// A thread with a Qt event loop for a loopback server: the server's Qt objects are created,
/// used and destroyed on it only. Other threads hand work over through a task list under a
/// mutex that the loop picks up every millisecond, so every hand-over is a plain mutex that
/// thread checkers can follow. Needs a QCoreApplication in the process.
class QtLoopThread {
  public:
    QtLoopThread() = default;
    ~QtLoopThread();
    QtLoopThread(const QtLoopThread&) = delete;
    QtLoopThread& operator=(const QtLoopThread&) = delete;

    /// Starts the thread and runs `setup` on it with a context object that lives as long as
    /// the loop; false (and no thread) when setup says so.
    bool start(std::function<bool(QObject* context)> setup);
    /// Runs `teardown` on the thread, ends the loop and joins it. Safe to call twice.
    void stop(std::function<void()> teardown);
    /// Queues `task` for the thread and returns at once (dropped when not running).
    void post(std::function<void()> task);
    /// Runs `task` on the thread and waits for it (nothing when not running). Never call it
    /// from the loop's own thread.
    void call(const std::function<void()>& task);

  private:
    void run_tasks();

    std::thread m_thread;
    std::mutex m_mutex;
    std::deque<std::function<void()>> m_tasks;
    bool m_running = false;        // guarded by m_mutex
    std::function<void()> m_quit;  // set on the loop thread before it starts running tasks
};

}  // namespace echolyte::sim

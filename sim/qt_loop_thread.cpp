/*
 * Runs a Qt event loop on a std::thread and feeds it work from other threads through a
 * mutex-guarded deque that a 1 ms timer empties. start() waits for the setup's result, post() and
 * call() queue tasks, and stop() sends the teardown through call() before it joins, so it too must
 * come from another thread.
 */
#include "sim/qt_loop_thread.hpp"

#include <QEventLoop>
#include <QObject>
#include <QTimer>

#include <future>

namespace echolyte::sim {

QtLoopThread::~QtLoopThread() {
    stop({});
}

bool QtLoopThread::start(std::function<bool(QObject* context)> setup) {
    if (m_thread.joinable()) return true;
    std::promise<bool> started;
    auto ok = started.get_future();
    m_thread = std::thread([this, &started, setup = std::move(setup)] {
        QObject context;
        QEventLoop loop;
        QTimer pump;
        m_quit = [&loop] { loop.quit(); };
        QObject::connect(&pump, &QTimer::timeout, &context, [this] { run_tasks(); });
        pump.start(1);
        const bool ready = setup(&context);
        {
            std::lock_guard lock(m_mutex);
            m_running = ready;
        }
        // m_running is already set when the caller wakes, so a post() right after start() is not
        // dropped.
        started.set_value(ready);
        if (ready) loop.exec();
        run_tasks();  // a last request (the teardown) may still wait
        m_quit = nullptr;
    });
    if (ok.get()) return true;
    m_thread.join();
    return false;
}

void QtLoopThread::stop(std::function<void()> teardown) {
    if (!m_thread.joinable()) return;
    call([this, &teardown] {
        if (teardown) teardown();
        // From here on nothing new is taken; what was queued before runs in the last round.
        {
            std::lock_guard lock(m_mutex);
            m_running = false;
        }
        if (m_quit) m_quit();
    });
    m_thread.join();
}

void QtLoopThread::post(std::function<void()> task) {
    std::lock_guard lock(m_mutex);
    if (!m_running) return;
    m_tasks.push_back(std::move(task));
}

void QtLoopThread::call(const std::function<void()>& task) {
    std::promise<void> done;
    auto finished = done.get_future();
    {
        std::lock_guard lock(m_mutex);
        if (!m_running) return;
        // The captured references stay valid because call() waits until the task has set the
        // promise.
        m_tasks.emplace_back([&task, &done] {
            task();
            done.set_value();
        });
    }
    finished.wait();
}

void QtLoopThread::run_tasks() {
    std::deque<std::function<void()>> batch;
    {
        std::lock_guard lock(m_mutex);
        batch.swap(m_tasks);
    }
    // The tasks run without the mutex, so one may itself call post(); what it adds waits for the
    // next round.
    for (auto& t : batch) t();
}

}  // namespace echolyte::sim

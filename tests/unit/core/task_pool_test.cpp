// The bounded task pool behind start_thread: a burst never starts more workers than the bound,
// every task runs once, waiting tasks show in the queue length, a throwing task is logged and
// its worker carries on, and loop threads stay outside the pool.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

#include "core/registries.hpp"
#include "core/run.hpp"
#include "core/task_pool.hpp"

namespace core = echolyte::core;

namespace {

template <class Pred>
bool wait_until(Pred pred, double timeout_s) {
    const auto deadline = std::chrono::steady_clock::now() +
                          std::chrono::milliseconds(static_cast<int>(timeout_s * 1000));
    while (!pred()) {
        if (std::chrono::steady_clock::now() >= deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
}

/// A gate the tasks of a test wait on until it opens.
struct Gate {
    std::mutex mutex;
    std::condition_variable cv;
    bool open = false;
    void wait() {
        std::unique_lock lock(mutex);
        cv.wait(lock, [&] { return open; });
    }
    void release() {
        {
            std::lock_guard lock(mutex);
            open = true;
        }
        cv.notify_all();
    }
};

TEST(TaskPool, ABurstOfAThousandRunsOnBoundedWorkersAndNoneIsLost) {
    ASSERT_TRUE(wait_until([] { return core::live_threads() == 0; }, 5));
    const int bound = core::task_pool_size();
    ASSERT_EQ(bound, core::TASK_POOL_WORKERS);
    constexpr int BURST = 1000;

    auto gate = std::make_shared<Gate>();
    auto runs = std::make_shared<std::vector<std::atomic<int>>>(BURST);
    auto concurrent = std::make_shared<std::atomic<int>>(0);
    auto peak = std::make_shared<std::atomic<int>>(0);
    for (int i = 0; i < BURST; ++i) {
        core::start_thread("burst", [=] {
            const int now = ++*concurrent;
            int seen = peak->load();
            while (now > seen && !peak->compare_exchange_weak(seen, now)) {
            }
            if (i < bound) gate->wait();  // the first tasks hold every worker
            ++(*runs)[static_cast<std::size_t>(i)];
            --*concurrent;
        });
    }
    // Every worker is held: the rest wait in the queue, counted as unfinished work.
    ASSERT_TRUE(wait_until([&] { return core::tasks_running() == bound; }, 5));
    EXPECT_EQ(core::task_queue_length(), static_cast<std::size_t>(BURST - bound));
    EXPECT_EQ(core::live_threads(), BURST);
    EXPECT_EQ(core::task_pool_threads(), bound);

    gate->release();
    ASSERT_TRUE(wait_until([] { return core::live_threads() == 0; }, 20));
    EXPECT_EQ(core::task_queue_length(), 0u);
    EXPECT_LE(peak->load(), bound);
    EXPECT_EQ(core::task_pool_threads(), bound);  // workers are reused, never added
    for (int i = 0; i < BURST; ++i) ASSERT_EQ((*runs)[static_cast<std::size_t>(i)].load(), 1) << i;
}

TEST(TaskPool, TasksStartInArrivalOrderBehindABusyPool) {
    ASSERT_TRUE(wait_until([] { return core::live_threads() == 0; }, 5));
    const int bound = core::task_pool_size();
    // Every worker is held; one of them is let go first, so a single worker takes the queue
    // and the order it records is the order in which tasks leave the queue.
    auto first = std::make_shared<Gate>();
    auto rest = std::make_shared<Gate>();
    core::start_thread("hold", [first] { first->wait(); });
    for (int i = 1; i < bound; ++i) core::start_thread("hold", [rest] { rest->wait(); });
    ASSERT_TRUE(wait_until([&] { return core::tasks_running() == bound; }, 5));

    auto order = std::make_shared<std::vector<int>>();
    auto order_mutex = std::make_shared<std::mutex>();
    for (int i = 0; i < 50; ++i) {
        core::start_thread("ordered", [=] {
            std::lock_guard lock(*order_mutex);
            order->push_back(i);
        });
    }
    EXPECT_EQ(core::task_queue_length(), 50u);
    first->release();
    ASSERT_TRUE(wait_until(
        [&] {
            std::lock_guard lock(*order_mutex);
            return order->size() == 50u;
        },
        10));
    rest->release();
    ASSERT_TRUE(wait_until([] { return core::live_threads() == 0; }, 10));
    for (int i = 0; i < 50; ++i) EXPECT_EQ((*order)[static_cast<std::size_t>(i)], i);
}

TEST(TaskPool, UpkeepHoldsItsShareOfTheWorkersAndCopiesGoFirst) {
    // Twenty runs' upkeep falling due together: it holds at most its share of the workers,
    // copies submitted after it start on the others at once, and the upkeep left waiting goes
    // after the copies queued before it is let through.
    ASSERT_TRUE(wait_until([] { return core::live_threads() == 0; }, 5));
    const int bound = core::task_pool_size();
    const int share = core::upkeep_bound();
    ASSERT_GE(share, 1);
    ASSERT_LT(share, bound);
    auto gate = std::make_shared<Gate>();
    auto upkeep_now = std::make_shared<std::atomic<int>>(0);
    auto upkeep_peak = std::make_shared<std::atomic<int>>(0);
    auto upkeep_done = std::make_shared<std::atomic<int>>(0);
    for (int i = 0; i < 20; ++i)
        core::start_upkeep_task("upkeep", [=] {
            const int now = ++*upkeep_now;
            int seen = upkeep_peak->load();
            while (now > seen && !upkeep_peak->compare_exchange_weak(seen, now)) {
            }
            gate->wait();
            --*upkeep_now;
            ++*upkeep_done;
        });
    ASSERT_TRUE(wait_until([&] { return core::tasks_running() == share; }, 5));
    // Every copy runs while the upkeep holds its workers.
    auto copies = std::make_shared<std::atomic<int>>(0);
    for (int i = 0; i < 3 * bound; ++i) core::start_thread("copy", [copies] { ++*copies; });
    EXPECT_TRUE(wait_until([&] { return copies->load() == 3 * bound; }, 5));
    EXPECT_EQ(upkeep_done->load(), 0);
    gate->release();
    ASSERT_TRUE(wait_until([] { return core::live_threads() == 0; }, 10));
    EXPECT_EQ(upkeep_done->load(), 20);
    EXPECT_LE(upkeep_peak->load(), share);
}

TEST(TaskPool, AThrowingTaskIsLoggedAndItsWorkerCarriesOn) {
    ASSERT_TRUE(wait_until([] { return core::live_threads() == 0; }, 5));
    (void)core::process_log().take_all();
    core::start_thread("boom", [] { throw std::runtime_error("kaput"); });
    std::atomic<int> after{0};
    for (int i = 0; i < 20; ++i) core::start_thread("after", [&] { ++after; });
    ASSERT_TRUE(wait_until([] { return core::live_threads() == 0; }, 5));
    EXPECT_EQ(after.load(), 20);
    bool logged = false;
    for (const auto& l : core::process_log().take_all())
        logged = logged || (l.error && l.text.find("boom error: kaput") != std::string::npos);
    EXPECT_TRUE(logged);
}

TEST(TaskPool, LoopThreadsDoNotTakeAWorker) {
    ASSERT_TRUE(wait_until([] { return core::live_threads() == 0; }, 5));
    const int bound = core::task_pool_size();
    auto stop = core::make_run_flag();
    for (int i = 0; i < bound + 2; ++i)
        core::start_loop_thread("loop", [stop] {
            while (core::sleep_while_running(stop, 0.01)) {
            }
        });
    std::atomic<bool> ran{false};
    core::start_thread("task", [&] { ran = true; });
    EXPECT_TRUE(wait_until([&] { return ran.load(); }, 5));
    EXPECT_EQ(core::tasks_running(), 0);
    stop->store(false);
    EXPECT_TRUE(wait_until([] { return core::live_threads() == 0; }, 5));
}

}  // namespace

// The bounded task pool behind start_thread: a burst of 1,000 tasks, each a short piece of
// work or a 2 ms wait standing for a network call, from the first submit until the last task
// has finished. Counters: the pool's workers and the process's threads at the end (both stay
// at the pool's bound however large the burst), and the longest queue seen.
#include <dirent.h>

#include <atomic>
#include <chrono>
#include <thread>

#include <benchmark/benchmark.h>

#include "core/run.hpp"
#include "core/task_pool.hpp"

namespace {

using namespace echolyte;

int process_threads() {
    int n = 0;
    if (DIR* d = opendir("/proc/self/task")) {
        while (dirent* e = readdir(d))
            if (e->d_name[0] != '.') ++n;
        closedir(d);
    }
    return n;
}

void burst(benchmark::State& st, std::chrono::microseconds work) {
    constexpr int BURST = 1000;
    std::size_t longest = 0;
    for (auto _ : st) {
        std::atomic<int> done{0};
        for (int i = 0; i < BURST; ++i) {
            core::start_thread("bench", [&done, work] {
                if (work.count() > 0) std::this_thread::sleep_for(work);
                done.fetch_add(1, std::memory_order_release);
            });
        }
        longest = std::max(longest, core::task_queue_length());
        while (done.load(std::memory_order_acquire) < BURST || core::live_threads() != 0)
            std::this_thread::yield();
    }
    st.counters["pool_workers"] = core::task_pool_threads();
    st.counters["process_threads"] = process_threads();
    st.counters["queue_peak"] = static_cast<double>(longest);
    st.SetItemsProcessed(st.iterations() * BURST);
}

void BM_TaskPoolBurst1000(benchmark::State& st) {
    burst(st, std::chrono::microseconds(0));
}
void BM_TaskPoolBurst1000Waiting2ms(benchmark::State& st) {
    burst(st, std::chrono::microseconds(2000));
}

}  // namespace

BENCHMARK(BM_TaskPoolBurst1000)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_TaskPoolBurst1000Waiting2ms)->Unit(benchmark::kMillisecond)->UseRealTime();

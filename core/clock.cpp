/*
 * Supplies wall and monotonic time to the program and formats local times for log lines. Each
 * clock reads a replaceable function pointer first and falls back to the system clock when it is
 * null, so a replaced wall clock also changes the log stamps.
 */
#include "core/clock.hpp"

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <ctime>

namespace echolyte::core {

namespace {
std::atomic<ClockFn> g_wall{nullptr};
std::atomic<ClockFn> g_mono{nullptr};
}  // namespace

double wall_now() {
    if (ClockFn fn = g_wall.load(std::memory_order_relaxed)) return fn();
    using namespace std::chrono;
    return duration<double>(system_clock::now().time_since_epoch()).count();
}

double mono_now() {
    if (ClockFn fn = g_mono.load(std::memory_order_relaxed)) return fn();
    using namespace std::chrono;
    return duration<double>(steady_clock::now().time_since_epoch()).count();
}

void set_wall_clock(ClockFn fn) {
    g_wall.store(fn);
}
void set_mono_clock(ClockFn fn) {
    g_mono.store(fn);
}

std::string local_hms() {
    return local_hms(wall_now());
}

std::string log_stamp() {
    return "[" + local_hms() + "] ";
}

std::string local_hms(double wall_seconds) {
    // Floor rounds down before the epoch too: -0.5 becomes -1, where a plain cast would give 0.
    std::time_t t = static_cast<std::time_t>(std::floor(wall_seconds));
    std::tm tm{};
    localtime_r(&t, &tm);
    char buf[16];
    std::snprintf(buf, sizeof buf, "%02d:%02d:%02d", tm.tm_hour, tm.tm_min, tm.tm_sec);
    return buf;
}

}  // namespace echolyte::core

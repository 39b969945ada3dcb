#pragma once

#include <string>

namespace echolyte::core {

/// Wall-clock seconds since the Unix epoch, with fraction.
[[nodiscard]] double wall_now();
/// Monotonic seconds (arbitrary origin), for throttles, uptime and latency.
[[nodiscard]] double mono_now();

/// A clock source for tests; nullptr restores the real clock.
using ClockFn = double (*)();
void set_wall_clock(ClockFn fn);
void set_mono_clock(ClockFn fn);

/// Local time of the wall clock as HH:MM:SS (24-hour).
[[nodiscard]] std::string local_hms();
/// The local time of the given wall-clock seconds as HH:MM:SS.
[[nodiscard]] std::string local_hms(double wall_seconds);
/// "[HH:MM:SS] " of the local time: the prefix of every log line.
[[nodiscard]] std::string log_stamp();

}  // namespace echolyte::core

#pragma once

#include <atomic>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "core/run.hpp"

namespace echolyte::trading {

/// How the order client repeats a signed order that the exchange could not take yet. The
/// cadences (first wait, longest wait, bound, when a repeat counts as late) are in core/config.
struct RetryPolicy {
    /// The run the order belongs to: waits end as soon as it stops, and a stopped run's order
    /// is never sent. Without one, waits end only when the process shuts down.
    core::RunFlag run;
    /// Asked before a repeat that goes out ORDER_LATE_AFTER or more after the first send: a
    /// reason means the order is no longer wanted (the repeat is not sent). Optional.
    std::function<std::optional<std::string>()> still_wanted;
    /// Where the client's lines about this order go (the run's log); without one, the process
    /// log.
    std::function<void(std::string line, bool error)> log;
};

/// Queues a line about a policy's order on its log.
void report(const RetryPolicy& policy, std::string line, bool error = false);

/// The wait a throttled or restarting server asked for, in seconds: the Retry-After header (a
/// number of seconds), else `retry_after_seconds` of a JSON body. nullopt when neither says
/// (an HTML page, a date, nothing).
[[nodiscard]] std::optional<double> server_wait(std::string_view retry_after_header,
                                                std::string_view body);

/// How long the exchange's per-signer limiter says to hold the next order after an answer that
/// carried Poly-RateLimit-Remaining of 0 or less: until Poly-RateLimit-Reset (a Unix time in
/// seconds, or milliseconds when it is that large), at most `cap` seconds. nullopt when tokens
/// remain, a header is missing or unreadable, or the reset time has passed.
[[nodiscard]] std::optional<double> rate_limit_hold(std::string_view remaining,
                                                    std::string_view reset, double wall_now,
                                                    double cap);

/// A back-off shared by every order of one client: the exchange throttles per signer, so after a
/// 429 (or the post-only phase of a restart) no order of the client goes out before the wait
/// the server named. Thread-safe.
class ClientHold {
  public:
    /// No order is sent before `seconds` from now (a longer hold already set stays).
    void extend(double seconds);
    /// Seconds left of the hold; 0 when none.
    [[nodiscard]] double remaining() const;

  private:
    std::atomic<double> m_until{0.0};  // monotonic seconds
};

/// A back-off step with jitter: somewhere in [0.75, 1.25] × step.
[[nodiscard]] double jittered(double step);

/// Sleeps up to `seconds`; false as soon as the run stops or the process shuts down.
[[nodiscard]] bool wait_for_retry(const core::RunFlag& run, double seconds);

/// True when the policy's run has stopped (or the process is shutting down).
[[nodiscard]] bool run_stopped(const RetryPolicy& policy);

}  // namespace echolyte::trading

#pragma once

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
};

/// The wait a throttled or restarting server asked for, in seconds: the Retry-After header (a
/// number of seconds), else `retry_after_seconds` of a JSON body. nullopt when neither says
/// (an HTML page, a date, nothing).
[[nodiscard]] std::optional<double> server_wait(std::string_view retry_after_header,
                                                std::string_view body);

/// A back-off step with jitter: somewhere in [0.75, 1.25] × step.
[[nodiscard]] double jittered(double step);

/// Sleeps up to `seconds`; false as soon as the run stops or the process shuts down.
[[nodiscard]] bool wait_for_retry(const core::RunFlag& run, double seconds);

/// True when the policy's run has stopped (or the process is shutting down).
[[nodiscard]] bool run_stopped(const RetryPolicy& policy);

}  // namespace echolyte::trading

#pragma once

#include "core/run_data.hpp"

namespace echolyte::monitor {

/// Starts the six monitor threads of a run, in this order: chain subscription, activity
/// poller, enrichment worker, cache warm-up, account positions poller, latency probe. Each
/// keeps the run's flag and ends once that run has stopped. Returns at once.
void start_blockchain_monitor(const core::RunRef& run);

}  // namespace echolyte::monitor

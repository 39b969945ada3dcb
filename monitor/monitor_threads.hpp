#pragma once

#include "core/run_data.hpp"

namespace echolyte::monitor {

/// Registers the run in its account's session and, for the first run of the session to get
/// here, starts the six monitor threads of the account, in this order: chain subscription,
/// activity poller, enrichment worker, cache warm-up, account positions poller, latency probe.
/// They serve every run registered in the session and end once the session has ended. True when
/// this call started them. Returns at once.
bool start_blockchain_monitor(const core::RunRef& run);

}  // namespace echolyte::monitor

#include "monitor/monitor_threads.hpp"

#include "monitor/activity.hpp"
#include "monitor/chain_subscription.hpp"
#include "monitor/metadata.hpp"
#include "monitor/pollers.hpp"

namespace echolyte::monitor {

bool start_blockchain_monitor(const core::RunRef& run) {
    const auto& session = run->session();
    session->add(run);
    // One set of threads per session of the account: the first run to get here starts them.
    if (!session->claim_feed()) return false;
    core::start_loop_thread("bc-subscribe", [run] { blockchain_ws_thread(run); });
    core::start_loop_thread("activity-poll", [run] { api_fallback_thread(run); });
    core::start_loop_thread("enrich", [run] { enrich_worker(run); });
    core::start_loop_thread("cache-warmup", [run] { cache_warmup_thread(run); });
    core::start_loop_thread("positions", [run] { fetch_all_positions(run); });
    core::start_loop_thread("node-ping", [run] { http_ping_thread(run); });
    return true;
}

}  // namespace echolyte::monitor

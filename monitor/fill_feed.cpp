/*
 * Handles one subscription message on the caller's thread: a decoded fill is stamped and queued,
 * while a neg-risk log yields just a transaction hash, whose trade is looked up on a thread of its
 * own. An exception from routing, queueing or starting the thread ends here, and the message
 * counts as ignored.
 */
#include "monitor/fill_feed.hpp"

#include "core/clock.hpp"
#include "core/registries.hpp"
#include "core/run.hpp"
#include "core/state.hpp"
#include "monitor/activity.hpp"
#include "monitor/log_router.hpp"

namespace echolyte::monitor {

FeedAction handle_subscription_message(std::string_view text) {
    try {
        RoutedMessage routed = route_message(text);
        switch (routed.kind) {
            case RouteKind::fill:
                // The stamp has to come before the push, which moves the event away.
                routed.event->set("detected_at", core::wall_now());
                core::blockchain_queue().push(std::move(*routed.event));
                return FeedAction::queued;
            case RouteKind::negrisk: {
                const std::string& tx = routed.tx_hash;
                if (tx.empty() || core::state()->is_seen(tx)) return FeedAction::ignored;
                // The lambda copies the hash, because `tx` refers into `routed`, which is gone
                // once this function returns.
                core::start_thread("negrisk-lookup", [tx] { fetch_negrisk_trade(tx); });
                return FeedAction::lookup_started;
            }
            case RouteKind::ignore:
                break;
        }
    } catch (...) {
        // A message that cannot be handled (or a lookup thread that cannot start) is dropped.
    }
    return FeedAction::ignored;
}

}  // namespace echolyte::monitor

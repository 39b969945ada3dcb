#pragma once

#include <string_view>

namespace echolyte::monitor {

/// What the chain subscription did with one message.
enum class FeedAction {
    ignored,         ///< nothing to do (reply, malformed, removed log, no fill, seen neg-risk hash)
    queued,          ///< a decoded fill went on blockchain_queue with detected_at
    lookup_started,  ///< a neg-risk lookup thread was started for the log's transaction
};

/// The subscription's message handler: routes the text, stamps a decoded fill with
/// detected_at and queues it, or starts a neg-risk lookup for an unseen transaction. Never
/// throws.
FeedAction handle_subscription_message(std::string_view text);

}  // namespace echolyte::monitor

#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/trade_event.hpp"

namespace echolyte::monitor {

/// What one message of the chain subscription asks for.
enum class RouteKind {
    ignore,   ///< no log, a reply, a malformed message, a removed log or no fill
    fill,     ///< a decoded fill: queue `event`
    negrisk,  ///< a neg-risk log: look up `tx_hash` in the activity feed
};

struct RoutedMessage {
    RouteKind kind = RouteKind::ignore;
    std::optional<core::TradeEvent> event;  ///< set for `fill`
    std::string tx_hash;                    ///< set for `negrisk` (may be empty)
    /// The log's third topic, the maker's address as a topic (as sent; empty when the log has
    /// none): whose fill it is.
    std::string maker;
};

/// Routes one text message of the subscription. Pure: reads no shared state, never throws.
/// Scans the text in one pass and builds no document; falls back to route_message_full()
/// for anything the scan does not settle (escapes in the fields read, deep nesting, invalid
/// text).
[[nodiscard]] RoutedMessage route_message(std::string_view text);

/// The same routing through a full JSON parse (the reference for route_message()).
[[nodiscard]] RoutedMessage route_message_full(std::string_view text);

/// Routes one log (the `result` of a notification).
[[nodiscard]] RoutedMessage route_log(const nlohmann::json& log);

/// The log of a notification text, or the text itself when it is a bare log object; nothing
/// when the text is no JSON or holds no log object.
[[nodiscard]] std::optional<nlohmann::json> extract_log(std::string_view text);

/// The subscribe requests of the chain subscription for a maker topic, in sending order:
/// fills of the original exchange, neg-risk events of the original neg-risk exchange, and
/// fills of the three current exchanges.
[[nodiscard]] std::vector<std::string> subscribe_requests(const std::string& maker_topic);
/// The same requests for several makers: their topics in the maker position as one OR list
/// (`[event, null, [t1, t2, …]]`); with one topic exactly the requests above.
[[nodiscard]] std::vector<std::string> subscribe_requests(
    const std::vector<std::string>& maker_topics);

}  // namespace echolyte::monitor

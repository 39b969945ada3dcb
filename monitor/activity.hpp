#pragma once

#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "core/run.hpp"

namespace echolyte::monitor {

/// Number of recent activity items the poller asks for.
inline constexpr int FETCH_LIMIT = 5;
/// Number of recent activity items a neg-risk lookup asks for.
inline constexpr int NEGRISK_LOOKUP_LIMIT = 5;
/// A lookup accepts an item of another transaction when it is younger than this (seconds).
inline constexpr double NEGRISK_RECENCY_S = 10.0;
/// Time-out of both activity calls (seconds).
inline constexpr double ACTIVITY_TIMEOUT_S = 4.0;

/// One poll of the copied trader's recent activity: queues every item whose transaction (else
/// its id) is not yet seen, as the exchange sent it with `_source` "api". Silent on failure.
void api_fallback_cycle();

/// Thread body of the activity poller: polls at once, then after every pause, until the run
/// stops.
void api_fallback_thread(const core::RunFlag& run);

/// Body of a one-shot lookup for a neg-risk log's transaction: queues the recent items that
/// belong to it or are less than 10 s old, and caches their names.
void fetch_negrisk_trade(const std::string& tx_hash);

/// The time of an activity item in seconds: `timestamp`, else `createdAt` (a number, a
/// numeric text or an ISO 8601 date), else 0.
[[nodiscard]] double activity_item_time(const nlohmann::ordered_json& item);

/// Seconds since the Unix epoch of an ISO 8601 date-time ("2024-05-01T12:00:00Z", with
/// optional fraction and offset); nothing when the text is no such date.
[[nodiscard]] std::optional<double> parse_iso8601(const std::string& text);

}  // namespace echolyte::monitor

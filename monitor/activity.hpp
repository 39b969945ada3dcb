#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/run_data.hpp"

namespace echolyte::monitor {

/// Activity types the poller and the neg-risk lookup ask for.
inline constexpr const char* POLLED_TYPES = "TRADE,REDEEM";
/// Rows per page of a poll: more than a busy trader makes between two polls; a full page is
/// followed by the next one.
inline constexpr int POLL_PAGE_SIZE = 50;
/// A poll asks for the activity from this many seconds before the newest item seen, so a row
/// the data API lists a little late is still found.
inline constexpr long long POLL_OVERLAP_S = 30;
/// Number of recent activity items a neg-risk lookup asks for.
inline constexpr int NEGRISK_LOOKUP_LIMIT = 5;
/// A lookup accepts an item of another transaction when it is younger than this (seconds).
inline constexpr double NEGRISK_RECENCY_S = 10.0;
/// Time-out of both activity calls (seconds).
inline constexpr double ACTIVITY_TIMEOUT_S = 4.0;
/// Most requests a second the activity poller makes, whatever the number of traders it polls:
/// each trader is polled every max(ACTIVITY_POLL, traders / ACTIVITY_MAX_RATE) seconds (the
/// chain subscription is the fast path).
inline constexpr double ACTIVITY_MAX_RATE = 5.0;

/// What the activity poller keeps between polls: the time of the newest item it has seen, and
/// the transactions (else ids) it queued that the worker has not taken from the queue yet, each
/// with the queue's push count after the answer it came in.
struct ActivityWindow {
    std::optional<long long> newest;
    std::unordered_map<std::string, std::uint64_t> waiting;
    /// Set when the last poll stopped at the most pages one poll reads: the time of the newest
    /// row it read, from which the next poll reads on (instead of from the overlap before the
    /// newest row, which would read the same rows again and never reach the later ones).
    std::optional<long long> resume;
};

/// Spaces requests so that at most `count` of them start within any `window_s` seconds.
class RequestPacer {
  public:
    RequestPacer(int count, double window_s) : m_count(count), m_window(window_s) {}
    /// Seconds to wait from `now` (core::mono_now()) until the next request may start.
    [[nodiscard]] double wait_before(double now);
    /// Notes a request that starts at `now`.
    void note(double now);

  private:
    int m_count;
    double m_window;
    std::deque<double> m_started;
};

/// One poll of the run's copied trader's trades and redeems: the newest page at the first poll,
/// then everything since the window's newest item (less the overlap), page after page. Queues every
/// item whose transaction (else its id) is not yet seen and not still waiting in the queue from
/// an earlier poll, under the record's field names, with `_source` "api" and its place among its
/// transaction's rows. One taken by the worker and still not seen is queued again. A failed
/// poll queues nothing and keeps the window (the data API layer reports the failure). A redeem
/// of the trader is also queued on each of the `others` that holds its token and has not seen
/// it: a resolved market settles every trader's share. Returns the requests it made.
/// `before_request`, when set, is called before every request (the poller's pacing); false
/// ends the poll.
int api_fallback_cycle(core::RunData& run, ActivityWindow& window,
                       const std::vector<core::RunRef>& others = {},
                       const std::function<bool()>& before_request = {});

/// The pause after a poll that made `requests` requests, with `traders` polled in turn: a
/// share of each trader's interval, max(ACTIVITY_POLL, traders / ACTIVITY_MAX_RATE), and never
/// less than the requests' own share of the rate.
[[nodiscard]] double poll_pause(std::size_t traders, int requests);

/// Thread body of the activity poller of the run's session: polls the registered traders in
/// turn (at once, then after every pause) until the session ends; each trader's rows go to its
/// own run. Every request, each page of a poll included, keeps to ACTIVITY_MAX_RATE in any
/// second.
void api_fallback_thread(const core::RunRef& run);

/// Sets each item's place among the items of its transaction (by hash, else id), counted in
/// the order of the answer, under core::FILL_INDEX_KEY.
void index_fills(std::vector<nlohmann::ordered_json>& items);

/// Body of a one-shot lookup for a neg-risk log's transaction: queues the recent items that
/// belong to it or are less than 10 s old, and caches their names.
void fetch_negrisk_trade(core::RunData& run, const std::string& tx_hash);

/// The time of an activity item in seconds: `timestamp`, else `createdAt` (a number, a
/// numeric text or an ISO 8601 date), else 0.
[[nodiscard]] double activity_item_time(const nlohmann::ordered_json& item);

/// Seconds since the Unix epoch of an ISO 8601 date-time ("2024-05-01T12:00:00Z", with
/// optional fraction and offset); nothing when the text is no such date.
[[nodiscard]] std::optional<double> parse_iso8601(const std::string& text);

}  // namespace echolyte::monitor

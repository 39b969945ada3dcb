#pragma once

#include <optional>
#include <string>

#include "core/registries.hpp"
#include "core/run_data.hpp"
#include "core/trade_event.hpp"

namespace echolyte::monitor {

/// Time-out of the markets lookup (seconds).
inline constexpr double MARKETS_TIMEOUT_S = 5.0;
/// Activity items the enrichment worker reads, and its time-out.
inline constexpr int ENRICH_ACTIVITY_LIMIT = 100;
inline constexpr double ENRICH_TIMEOUT_S = 5.0;
/// Activity items the cache warm-up reads, and its time-out.
inline constexpr int WARMUP_ACTIVITY_LIMIT = 200;
inline constexpr double WARMUP_TIMEOUT_S = 6.0;

/// The cached names of a token, else those the data API's token facts give (they name tokens of
/// closed markets too), else those of its market at the markets API or the order book (caching
/// the names and parameters of every token of that market); nothing when no service names the
/// token or the lookups fail. May block for the lookups' requests.
[[nodiscard]] std::optional<core::TokenInfo> enrich_token_cache(const std::string& token_id);

/// The normalised form of a raw event: names from the token cache, else the event's own, else
/// the "Loading..." / "?" placeholder (the token then waits in the pending set for the
/// enrichment worker, `pending`). Never waits on the network. Keeps the chain decoder's `neg_risk`
/// and `exchange_version`. Nothing for an event without `asset`; a `price` or `usdcSize` that is no
/// number reads as 0.
[[nodiscard]] std::optional<core::TradeEvent> normalize_event(const core::TradeEvent& raw,
                                                              core::LockedSet& pending);

/// One enrichment cycle of a run: resolves its pending tokens from the copied trader's recent
/// activity, then the token facts (one request for all of them), then the markets lookup; no
/// request at all while nothing is pending. A token resolved moves from the pending set to the
/// run's named tokens.
void enrich_cycle(core::RunData& run);
/// Thread body of the account's enrichment: pause, then enrich_cycle() of every run of the run's
/// session, until the session ends.
void enrich_worker(const core::RunRef& run);

/// One warm-up cycle of a run: names from its trader's last 200 activity items for tokens without
/// an entry or with a "Loading..." entry; tokens whose rows bring no names are asked of the token
/// facts in one batch.
void cache_warmup_cycle(const core::RunData& run);
/// Thread body of the account's cache warm-up: a pause, then cache_warmup_cycle() of the next
/// trader in turn (each trader once per CACHE_WARMUP_INTERVAL), until the run's session ends.
void cache_warmup_thread(const core::RunRef& run);

/// Stores names for a token when it has no entry or only the "Loading..." title (the rule of
/// every writer that must not replace known names). True when it stored.
bool put_if_unknown(const std::string& token, const core::TokenInfo& info);

}  // namespace echolyte::monitor

#pragma once

#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_set>

#include "core/recent_map.hpp"
#include "trading/result.hpp"

namespace echolyte::trading {

/// Seconds a market-parameter lookup may take.
inline constexpr double MARKET_PARAMS_TIMEOUT_S = 5.0;

/// Tick size and neg-risk flag per token, read from the order book's public endpoints
/// (/tick-size, /neg-risk) and kept for the TOKENS_KEPT tokens used most recently, so that an
/// order for a token in use needs no lookup. Safe to use from many threads.
class MarketParams : public std::enable_shared_from_this<MarketParams> {
  public:
    explicit MarketParams(std::string host);

    /// The token's tick size text ("0.01" …), from the cache or the exchange.
    [[nodiscard]] Result<std::string> tick_size(const std::string& token);
    /// The token's neg-risk flag, from the cache or the exchange.
    [[nodiscard]] Result<bool> neg_risk(const std::string& token);

    [[nodiscard]] std::optional<std::string> cached_tick_size(const std::string& token) const;
    [[nodiscard]] std::optional<bool> cached_neg_risk(const std::string& token) const;
    /// Sets both values (sandbox and tests).
    void put(const std::string& token, const std::string& tick, bool neg_risk);
    /// Sets the tick size (the exchange named it in a refusal).
    void put_tick_size(const std::string& token, const std::string& tick);
    /// Sets the neg-risk flag (known from the exchange contract that emitted a fill).
    void put_neg_risk(const std::string& token, bool neg_risk);
    /// Forgets the tick size (the exchange refused an order on its tick rule).
    void invalidate_tick_size(const std::string& token);

    /// Fills whatever is missing for the token on a background thread; returns at once. A token
    /// already complete or already being fetched starts nothing.
    void prefetch(const std::string& token);
    /// Fetches whatever is missing now, on this thread (the body of prefetch).
    void fetch_missing(const std::string& token);

    [[nodiscard]] const std::string& host() const { return m_host; }

  private:
    /// Waits (bounded) while a prefetch of the token is under way, so that a caller uses its
    /// answer instead of asking the same question a second time.
    void await_prefetch(const std::string& token);
    /// tick_size() and neg_risk() without waiting for a prefetch (the prefetch's own body).
    [[nodiscard]] Result<std::string> lookup_tick_size(const std::string& token);
    [[nodiscard]] Result<bool> lookup_neg_risk(const std::string& token);
    /// The tick size (and neg-risk flag) the market listings cached for the token, taken into
    /// this cache; nullopt when they hold none.
    [[nodiscard]] std::optional<std::string> listed_tick_size(const std::string& token);

    /// What is known of one token; each value stays unknown until a lookup names it.
    struct TokenParams {
        std::optional<std::string> tick;
        std::optional<bool> neg_risk;
    };

    std::string m_host;
    core::LockedRecentMap<TokenParams> m_params{core::TOKENS_KEPT};
    std::mutex m_inflight_mutex;
    std::condition_variable m_inflight_done;
    std::unordered_set<std::string> m_inflight;
};

/// The process-wide cache for an order-book host (one per host).
[[nodiscard]] std::shared_ptr<MarketParams> market_params_for(const std::string& host);
/// Prefetches a token's market parameters from the configured order book.
void prefetch_market_params(const std::string& token);

/// The tick size text of a /tick-size answer value (number or text); nullopt when not a
/// supported tick.
[[nodiscard]] std::optional<std::string> normalize_tick_size(const std::string& text);

}  // namespace echolyte::trading

#pragma once

#include <optional>
#include <string>

#include "core/recent_map.hpp"

namespace echolyte::core {

/// What the exchange's market listings say about the market of a token: the order parameters
/// a buy needs (tick size, minimum size) and which exchange signs its orders.
struct MarketInfo {
    std::string condition_id;
    /// Price increment as the shortest decimal text ("0.01", "0.001"); empty when unknown.
    std::string tick_size;
    /// Smallest order the book takes, in shares; 0 when unknown.
    double min_size = 0.0;
    /// True for a neg-risk market; nullopt when the listing did not say.
    std::optional<bool> neg_risk;
    /// 2: CTF Exchange V2 or Neg Risk CTF Exchange V2; 3: ExchangeV3 (Protocol V2 positions);
    /// 0 when unknown.
    int exchange_version = 0;
    bool closed = false;
    bool accepting_orders = true;
    /// The market's taker fee schedule (the markets API's feeSchedule): a taker pays
    /// shares × fee_rate × (p × (1 − p))^fee_exponent. Makers pay nothing. fee_known is false
    /// when the listing did not say (the order book's own listing has no schedule).
    bool fee_known = false;
    double fee_rate = 0.0;
    double fee_exponent = 1.0;
    /// Which listing answered ("gamma" or "clob").
    std::string source;
};

/// Market parameters per token id, filled by the market lookups, for the TOKENS_KEPT tokens
/// used most recently (a buy of a forgotten token looks its market up again). Thread-safe.
class MarketInfoCache {
  public:
    [[nodiscard]] std::optional<MarketInfo> get(const std::string& token) const;
    void put(const std::string& token, MarketInfo info);
    /// Replaces the tick size of a token already listed (the book announced a finer one);
    /// false when the token has no entry.
    bool set_tick_size(const std::string& token, const std::string& tick);
    [[nodiscard]] std::size_t size() const;

  private:
    LockedRecentMap<MarketInfo> m_map{TOKENS_KEPT};
};

/// The process-wide market parameters per token.
[[nodiscard]] MarketInfoCache& market_info();

}  // namespace echolyte::core

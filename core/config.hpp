#pragma once

#include <string>
#include <vector>

namespace echolyte::core {

// Endpoints. Each has its production value and can be pointed elsewhere (the sandbox and the
// tests use loopback servers) through an environment variable.

inline constexpr const char* DATA_API_DEFAULT = "https://data-api.polymarket.com";
inline constexpr const char* GAMMA_API_DEFAULT = "https://gamma-api.polymarket.com";
inline constexpr const char* CLOB_HOST_DEFAULT = "https://clob.polymarket.com";
inline constexpr const char* CLOB_WS_DEFAULT = "wss://ws-subscriptions-clob.polymarket.com/ws/user";
inline constexpr const char* NODE_WS_DEFAULT = "wss://polygon-mainnet.g.alchemy.com/v2/";
inline constexpr const char* NODE_HTTP_DEFAULT = "https://polygon-mainnet.g.alchemy.com/v2/";
inline constexpr const char* GEOBLOCK_URL_DEFAULT = "https://polymarket.com/api/geoblock";

/// The exchange's public data API (ECHOLYTE_DATA_API).
[[nodiscard]] std::string data_api();
/// The exchange's markets API, "Gamma" (ECHOLYTE_GAMMA_API).
[[nodiscard]] std::string gamma_api();
/// The exchange's order book API (ECHOLYTE_CLOB_HOST).
[[nodiscard]] std::string clob_host();
/// The order book's user channel: updates of the account's own orders (ECHOLYTE_CLOB_WS).
[[nodiscard]] std::string clob_ws();
/// The node provider's WebSocket base, ending in "/v2/" (ECHOLYTE_NODE_WS).
[[nodiscard]] std::string node_ws_base();
/// The node provider's HTTPS JSON-RPC base, ending in "/v2/" (ECHOLYTE_NODE_HTTP).
[[nodiscard]] std::string node_http_base();

/// The exchange's region check, the whole URL (ECHOLYTE_GEOBLOCK_URL).
[[nodiscard]] std::string geoblock_url();

/// A cadence: its default in seconds and the environment variable that can shorten it.
struct Cadence {
    const char* env;
    double seconds;
};

// Every cadence of the program, in one place.
inline constexpr Cadence ACTIVITY_POLL{"ECHOLYTE_ACTIVITY_POLL_S", 2.0};
inline constexpr Cadence ENRICH_INTERVAL{"ECHOLYTE_ENRICH_INTERVAL_S", 3.0};
inline constexpr Cadence CACHE_WARMUP_INTERVAL{"ECHOLYTE_CACHE_WARMUP_S", 30.0};
inline constexpr Cadence POSITIONS_INTERVAL{"ECHOLYTE_POSITIONS_INTERVAL_S", 30.0};
inline constexpr Cadence PING_INTERVAL{"ECHOLYTE_PING_INTERVAL_S", 5.0};
inline constexpr Cadence WS_RECONNECT_DELAY{"ECHOLYTE_WS_RECONNECT_S", 3.0};
inline constexpr Cadence WS_PING_INTERVAL{"ECHOLYTE_WS_PING_S", 30.0};
inline constexpr Cadence WS_PONG_TIMEOUT{"ECHOLYTE_WS_PONG_TIMEOUT_S", 20.0};
inline constexpr Cadence BALANCE_THROTTLE{"ECHOLYTE_BALANCE_THROTTLE_S", 30.0};
inline constexpr Cadence SYNC_INTERVAL{"ECHOLYTE_SYNC_INTERVAL_S", 1.0};
inline constexpr Cadence AUTO_SELL_CHECK{"ECHOLYTE_AUTO_SELL_CHECK_S", 5.0};
inline constexpr Cadence BUY_RETRY_WAIT{"ECHOLYTE_BUY_RETRY_WAIT_S", 3.0};
inline constexpr Cadence WARMUP_STEP{"ECHOLYTE_WARMUP_STEP_S", 1.0};
inline constexpr Cadence LOOP_PERIOD{"ECHOLYTE_LOOP_PERIOD_S", 0.05};
/// How often a run gives the memory its allocator holds free back to the system.
inline constexpr Cadence MEMORY_RELEASE{"ECHOLYTE_MEMORY_RELEASE_S", 60.0};
/// Quiet time the worker waits after a trade arrives, so that the other fills of the same
/// transaction (pushed back to back) are drained with it and copied at the whole size.
inline constexpr Cadence FILL_SETTLE{"ECHOLYTE_FILL_SETTLE_S", 0.002};

// Repeating an order the exchange could not take yet (engine restart 425, 5xx, throttling 429,
// no answer): the same signed order is sent again after a back-off that starts at
// ORDER_RETRY_FIRST and doubles (with jitter) up to ORDER_RETRY_STEP_MAX, until the order is
// placed, refused for good, or ORDER_RETRY_BOUND has passed since the first send. The weekly
// restart answers 425 for about 90 s and then takes only post-only orders for about 2 minutes;
// a copy held up longer than the bound is reported as failed rather than sent that late.
/// First wait before repeating an order.
inline constexpr Cadence ORDER_RETRY_FIRST{"ECHOLYTE_ORDER_RETRY_FIRST_S", 1.0};
/// Longest single wait between two sends of an order.
inline constexpr Cadence ORDER_RETRY_STEP_MAX{"ECHOLYTE_ORDER_RETRY_STEP_MAX_S", 30.0};
/// Time from the first send after which an order is no longer repeated.
inline constexpr Cadence ORDER_RETRY_BOUND{"ECHOLYTE_ORDER_RETRY_BOUND_S", 120.0};
/// A repeat sent this long after the first send is checked again before it goes out (the
/// buy path checks the market's price against the copy's price band).
inline constexpr Cadence ORDER_LATE_AFTER{"ECHOLYTE_ORDER_LATE_AFTER_S", 5.0};

// The order book's user channel: a text PING every CLOB_WS_PING (the server drops a socket that
// stays silent); a connection that sends nothing at all, not even PONG, for CLOB_WS_SILENCE
// counts as dead. After a connection ends the next one is opened CLOB_WS_RECONNECT_FIRST later,
// doubling (with jitter) up to CLOB_WS_RECONNECT_MAX while connections keep failing.
/// Interval of the user channel's PING.
inline constexpr Cadence CLOB_WS_PING{"ECHOLYTE_CLOB_WS_PING_S", 10.0};
/// Time without any frame after which a user channel connection is given up.
inline constexpr Cadence CLOB_WS_SILENCE{"ECHOLYTE_CLOB_WS_SILENCE_S", 20.0};
/// First wait before the user channel reconnects.
inline constexpr Cadence CLOB_WS_RECONNECT_FIRST{"ECHOLYTE_CLOB_WS_RECONNECT_S", 1.0};
/// Longest wait before the user channel reconnects.
inline constexpr Cadence CLOB_WS_RECONNECT_MAX{"ECHOLYTE_CLOB_WS_RECONNECT_MAX_S", 30.0};

/// While copy orders are open, each is looked up at the order book this often (the user
/// channel replays nothing it missed).
inline constexpr Cadence ORDER_RECONCILE{"ECHOLYTE_ORDER_RECONCILE_S", 30.0};

/// Settings of followed copy orders.
inline constexpr const char* COPY_ORDER_TTL_KEY = "COPY_ORDER_TTL_S";
inline constexpr double DEFAULT_COPY_ORDER_TTL_S = 60.0;
inline constexpr const char* MIN_SIZE_POLICY_KEY = "MIN_SIZE_POLICY";

/// Seconds a copy buy may rest on the book before it is cancelled (COPY_ORDER_TTL_S; 0 means
/// never; a value that is not a number of 0 or more gives the default, 60).
[[nodiscard]] double copy_order_ttl_s();
/// Settings of copy sales.
inline constexpr const char* SELL_ORDER_TTL_KEY = "SELL_ORDER_TTL_S";
inline constexpr double DEFAULT_SELL_ORDER_TTL_S = 30.0;
inline constexpr const char* SELL_MAX_SLIPPAGE_KEY = "SELL_MAX_SLIPPAGE";
inline constexpr double DEFAULT_SELL_MAX_SLIPPAGE = 0.05;

/// Seconds a copy sale may rest on the book before it is cancelled and offered again
/// (SELL_ORDER_TTL_S; 0 means never; a value that is not a number of 0 or more gives the
/// default, 30).
[[nodiscard]] double sell_order_ttl_s();
/// How far below the trader's price (in price, 0 to 1) a sale offered again may go to meet the
/// best bid (SELL_MAX_SLIPPAGE; a value that is not a number from 0 to 1 gives the default,
/// 0.05).
[[nodiscard]] double sell_max_slippage();

/// A sale that meets no shares in the account's balance (the exchange's figure lags a fresh
/// fill) is tried again after SELL_BALANCE_RETRY, doubling, until SELL_BALANCE_WAIT has passed
/// since the first such answer; then it is reported and the position kept.
inline constexpr Cadence SELL_BALANCE_RETRY{"ECHOLYTE_SELL_BALANCE_RETRY_S", 1.0};
inline constexpr Cadence SELL_BALANCE_WAIT{"ECHOLYTE_SELL_BALANCE_WAIT_S", 60.0};

/// True when copies below the market's minimum order size are raised to it (MIN_SIZE_POLICY
/// "raise", the default); false for "skip".
[[nodiscard]] bool raise_to_min_size();

/// The oldest trade of the trader that is still copied (MAX_TRADE_AGE_S): a buy found later
/// than this after it happened (a back-fill after an outage, a late poll, a start whose
/// history read failed) is skipped, as its price is no longer the market's.
inline constexpr const char* MAX_TRADE_AGE_KEY = "MAX_TRADE_AGE_S";
inline constexpr double DEFAULT_MAX_TRADE_AGE_S = 120.0;
/// Seconds a trader's buy may be old and still be copied (MAX_TRADE_AGE_S; 0 means no limit; a
/// value that is not a number of 0 or more gives the default, 120).
[[nodiscard]] double max_trade_age_s();

// The chain subscription. The chain makes a block about every 2 s and the subscription hears of
// each: a connection that brings no new block for CHAIN_HEAD_SILENCE counts as dead and is
// replaced. After a reconnect the blocks missed meanwhile are read back over HTTP; a failed
// read is repeated after CHAIN_BACKFILL_RETRY, doubling, a bounded number of times.
/// Time without a new block after which a chain connection is given up.
inline constexpr Cadence CHAIN_HEAD_SILENCE{"ECHOLYTE_CHAIN_HEAD_SILENCE_S", 15.0};
/// First wait before a failed back-fill read is repeated.
inline constexpr Cadence CHAIN_BACKFILL_RETRY{"ECHOLYTE_CHAIN_BACKFILL_RETRY_S", 1.0};

// The price band and the auto-sell. Read from the settings at every use, so a change made
// while a run goes on reaches its next decision.
inline constexpr const char* MIN_PRICE_KEY = "MIN_PRICE";
inline constexpr const char* MAX_PRICE_KEY = "MAX_PRICE";
inline constexpr const char* AUTO_SELL_KEY = "AUTO_SELL";

/// The prices a copy buy may be made at, both ends included.
struct PriceBand {
    double min = 0.0;
    double max = 0.0;
};
/// MIN_PRICE and MAX_PRICE (each a price above 0 and below 1, the lowest below the highest).
/// A value that cannot be taken gives its default (0.03, 0.97); a pair whose lowest is not
/// below its highest gives both defaults.
[[nodiscard]] PriceBand price_band();
/// True while positions at 0.99 with a profit are sold automatically (AUTO_SELL 1, the
/// default); false for AUTO_SELL 0.
[[nodiscard]] bool auto_sell_enabled();

/// One line for each trading setting of the settings file (the price band, MAX_TRADE_AGE_S,
/// COPY_ORDER_TTL_S, SELL_ORDER_TTL_S, SELL_MAX_SLIPPAGE, MIN_SIZE_POLICY, AUTO_SELL) whose value
/// is not taken, saying which value is used instead. Empty when every one is taken.
[[nodiscard]] std::vector<std::string> refused_trading_settings();

/// Requests that find their hosts unreachable, with no answer from any host for this long,
/// mean the machine has no network.
inline constexpr Cadence NO_NETWORK_AFTER{"ECHOLYTE_NO_NETWORK_AFTER_S", 10.0};

/// The cadence in seconds: the environment override when it is a positive number.
[[nodiscard]] double seconds(const Cadence& c);

}  // namespace echolyte::core

#pragma once

#include <string>
#include <string_view>

namespace echolyte::trading {

// Kinds of order failure, named after the exchange's refusal texts (compared as text by the buy
// and sell paths and shown in their error lines).
/// "order 0x… is invalid. Duplicated." — the exchange already holds this very order.
inline constexpr std::string_view KIND_DUPLICATE = "duplicate";
/// "not enough balance / allowance".
inline constexpr std::string_view KIND_INSUFFICIENT_BALANCE = "insufficient_balance";
/// "order 0x… is invalid. Price (…) breaks minimum tick size rule: T" — the market's tick changed.
inline constexpr std::string_view KIND_TICK_SIZE = "tick_size";
/// "order 0x… is invalid. Size (…) lower than the minimum: N".
inline constexpr std::string_view KIND_SIZE_TOO_SMALL = "size_too_small";
/// HTTP 425 or the post-only phase after it: the matching engine is restarting.
inline constexpr std::string_view KIND_ENGINE_RESTART = "engine_restart";
/// HTTP 429: throttled.
inline constexpr std::string_view KIND_RATE_LIMITED = "rate_limited";
/// HTTP 5xx ("could not run the execution", "order timed out" …).
inline constexpr std::string_view KIND_SERVER_ERROR = "server_error";
/// No answer arrived (the order may still have reached the exchange).
inline constexpr std::string_view KIND_NO_ANSWER = "no_answer";
/// 503 "Trading is currently disabled…" / "…cancel-only…".
inline constexpr std::string_view KIND_TRADING_DISABLED = "trading_disabled";
/// "order 0x… crosses the book", "invalid post-only order: order crosses book".
inline constexpr std::string_view KIND_CROSSES_BOOK = "crosses_book";
/// "'0x…' address in closed only mode".
inline constexpr std::string_view KIND_CLOSED_ONLY = "closed_only";
/// "the market is not yet ready to process new orders".
inline constexpr std::string_view KIND_MARKET_NOT_READY = "market_not_ready";
/// The market no longer trades (closed, paused, past its end time, expired).
inline constexpr std::string_view KIND_MARKET_CLOSED = "market_closed";
/// HTTP 401: the API credentials or the request signature were refused.
inline constexpr std::string_view KIND_UNAUTHORIZED = "unauthorized";
/// The order was not sent again because its run stopped.
inline constexpr std::string_view KIND_STOPPED = "stopped";
/// The order was not sent late because the market moved out of the copy's price band.
inline constexpr std::string_view KIND_STALE = "stale";
/// Anything else.
inline constexpr std::string_view KIND_OTHER = "other";

// What a refusal calls for.
/// Stay silent: the true duplicate only.
inline constexpr std::string_view ACTION_SKIP = "skip";
/// Repeat once the cause is dealt with: tick size refreshed, balance/allowance refreshed, or a
/// transient answer waited out.
inline constexpr std::string_view ACTION_RETRY = "retry";
/// Below the market's minimum order size.
inline constexpr std::string_view ACTION_TOO_SMALL = "too_small";
/// Shown as an error line with the exchange's words.
inline constexpr std::string_view ACTION_ERROR = "error";

/// A failure sorted: its kind and what it calls for.
struct Refusal {
    std::string_view kind;
    std::string_view action;
};

// Texts the order client puts at the head of failures it made itself.
/// A repeat given up because the run stopped.
inline constexpr std::string_view STOPPED_PREFIX = "not sent: the run stopped";
/// A repeat given up because the copy was no longer wanted that late.
inline constexpr std::string_view STALE_PREFIX = "not sent late: ";

/// A failure message with this prefix is passed over silently by the copy engine.
inline constexpr std::string_view SKIP_PREFIX = "__skip:";
/// The sell path's result while the account shows no shares of the position yet.
inline constexpr std::string_view SKIP_ZERO_BALANCE_RETRY = "__skip:zero_balance_retry";

/// Sorts an order failure text as the order client reports it ("HTTP {status}: {body}", or a
/// text of its own) by the exchange's words and status. Pure; case does not matter.
[[nodiscard]] Refusal classify_refusal(std::string_view failure_text);
/// The kind of classify_refusal().
[[nodiscard]] std::string_view classify_order_error(std::string_view failure_text);

/// "__skip:{kind}__".
[[nodiscard]] std::string skip_result(std::string_view kind);
/// True when a failure message is a skip result.
[[nodiscard]] bool is_skip_result(std::string_view message);

}  // namespace echolyte::trading

#pragma once

#include <string>
#include <string_view>

namespace echolyte::trading {

/// Kinds of order failure, named after the exchange's refusal texts; kind_name() gives the
/// word shown in error lines and journalled.
enum class FailureKind {
    /// "order 0x… is invalid. Duplicated." — the exchange already holds this very order.
    duplicate,
    /// "not enough balance / allowance".
    insufficient_balance,
    /// "order 0x… is invalid. Price (…) breaks minimum tick size rule: T" — the tick changed.
    tick_size,
    /// "order 0x… is invalid. Size (…) lower than the minimum: N".
    size_too_small,
    /// HTTP 425 or the post-only phase after it: the matching engine is restarting.
    engine_restart,
    /// HTTP 429: throttled.
    rate_limited,
    /// HTTP 5xx ("could not run the execution", "order timed out" …).
    server_error,
    /// No answer arrived (the order may still have reached the exchange).
    no_answer,
    /// 503 "Trading is currently disabled…" / "…cancel-only…".
    trading_disabled,
    /// "order 0x… crosses the book", "invalid post-only order: order crosses book".
    crosses_book,
    /// "'0x…' address in closed only mode".
    closed_only,
    /// "the market is not yet ready to process new orders".
    market_not_ready,
    /// The market no longer trades (closed, paused, past its end time, expired).
    market_closed,
    /// HTTP 401: the API credentials or the request signature were refused.
    unauthorized,
    /// The order was not sent again because its run stopped.
    stopped,
    /// The order was not sent late because the market moved out of the copy's price band.
    stale,
    /// Anything else.
    other,
};

/// What a refusal calls for.
enum class RefusalAction {
    /// Stay silent: the true duplicate only.
    skip,
    /// Repeat once the cause is dealt with: tick size refreshed, balance/allowance refreshed,
    /// or a transient answer waited out.
    retry,
    /// Below the market's minimum order size.
    too_small,
    /// Shown as an error line with the exchange's words.
    error,
};

/// "duplicate", "insufficient_balance", … as shown and journalled.
[[nodiscard]] std::string_view kind_name(FailureKind kind);
/// "skip", "retry", "too_small" or "error".
[[nodiscard]] std::string_view action_name(RefusalAction action);

/// A failure sorted: its kind and what it calls for.
struct Refusal {
    FailureKind kind = FailureKind::other;
    RefusalAction action = RefusalAction::error;
};

/// A failed order as the order client reports it, sorted once where it is made: the kind and
/// what it calls for, the HTTP status of the exchange's answer (0 without one), and the text
/// shown ("HTTP {status}: {body}", or a text of the client's own).
struct OrderFailure {
    FailureKind kind = FailureKind::other;
    RefusalAction action = RefusalAction::error;
    int status = 0;
    std::string text;
};

/// The failure of a text, sorted by classify_refusal().
[[nodiscard]] OrderFailure order_failure(std::string text);

/// The text of a failure, for Result<T, OrderFailure>::error().
[[nodiscard]] inline const std::string& failure_text(const OrderFailure& f) {
    return f.text;
}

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
[[nodiscard]] FailureKind classify_order_error(std::string_view failure_text);

/// "__skip:{kind}__".
[[nodiscard]] std::string skip_result(FailureKind kind);
/// The journalled reason of a skip result: its text without SKIP_PREFIX.
[[nodiscard]] std::string skip_text(std::string_view message);
/// True when a failure message is a skip result.
[[nodiscard]] bool is_skip_result(std::string_view message);

}  // namespace echolyte::trading

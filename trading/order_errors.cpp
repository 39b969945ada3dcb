/*
 * Turns the text of a failed order into a kind and an action by looking for known phrases and an
 * HTTP status. order_failure is the entry for raw text: it has classify_refusal sort it, adds the
 * status and keeps the text itself. classify_refusal tries its rules from top to bottom and the
 * first match wins, so the order of the rules is part of the behaviour. The remaining functions
 * name kinds and actions, and build, recognise and unwrap the "__skip:" messages. No state is kept
 * between calls.
 */
#include "trading/order_errors.hpp"

#include "core/text.hpp"

namespace echolyte::trading {

namespace {

bool contains(std::string_view text, std::string_view word) {
    return text.find(word) != std::string_view::npos;
}

/// The status of the first "http NNN" in a lower-cased text (the order client writes every
/// answer it could not use as "HTTP {status}: {body}"); 0 when there is none.
int http_status(std::string_view t) {
    // An occurrence without a three-digit number after it is passed over: in "http 1.1 http 503:
    // busy" the first one reads "1.1" and fails, and the second gives 503.
    for (std::size_t at = t.find("http "); at != std::string_view::npos;
         at = t.find("http ", at + 1)) {
        const std::size_t d = at + 5;
        // Occurrences are visited from left to right, so when three characters no longer fit here
        // they fit after no later one either. The check also keeps the digit loop inside the text.
        if (d + 3 > t.size()) return 0;
        int status = 0;
        bool digits = true;
        for (std::size_t i = d; i < d + 3; ++i) {
            if (t[i] < '0' || t[i] > '9') digits = false;
            status = status * 10 + (t[i] - '0');
        }
        // A longer number is not a status: "http 5031" fails on the fourth digit, "http 503:"
        // passes. The length is compared first so that t[d + 3] is not read past the end.
        const bool ends = d + 3 == t.size() || t[d + 3] < '0' || t[d + 3] > '9';
        if (digits && ends) return status;
    }
    return 0;
}

Refusal error(FailureKind kind) {
    return {kind, RefusalAction::error};
}
Refusal retry(FailureKind kind) {
    return {kind, RefusalAction::retry};
}

}  // namespace

std::string_view kind_name(FailureKind kind) {
    switch (kind) {
        case FailureKind::duplicate:
            return "duplicate";
        case FailureKind::insufficient_balance:
            return "insufficient_balance";
        case FailureKind::tick_size:
            return "tick_size";
        case FailureKind::size_too_small:
            return "size_too_small";
        case FailureKind::engine_restart:
            return "engine_restart";
        case FailureKind::rate_limited:
            return "rate_limited";
        case FailureKind::server_error:
            return "server_error";
        case FailureKind::no_answer:
            return "no_answer";
        case FailureKind::trading_disabled:
            return "trading_disabled";
        case FailureKind::crosses_book:
            return "crosses_book";
        case FailureKind::closed_only:
            return "closed_only";
        case FailureKind::market_not_ready:
            return "market_not_ready";
        case FailureKind::market_closed:
            return "market_closed";
        case FailureKind::unauthorized:
            return "unauthorized";
        case FailureKind::stopped:
            return "stopped";
        case FailureKind::stale:
            return "stale";
        case FailureKind::other:
            return "other";
    }
    // Reached only by a value outside the enumerators. The switch has no default, so a compiler
    // that warns about unhandled enumerators can point at a newly added kind.
    return "other";
}

std::string_view action_name(RefusalAction action) {
    switch (action) {
        case RefusalAction::skip:
            return "skip";
        case RefusalAction::retry:
            return "retry";
        case RefusalAction::too_small:
            return "too_small";
        case RefusalAction::error:
            return "error";
    }
    return "error";
}

OrderFailure order_failure(std::string text) {
    OrderFailure f;
    // Sorting and the status lookup both read the text, so they come before the move below. The
    // status is kept even when words decided the kind: "HTTP 400: not enough balance" gives
    // insufficient_balance, retry and 400.
    const Refusal r = classify_refusal(text);
    f.kind = r.kind;
    f.action = r.action;
    f.status = http_status(core::to_lower(text));
    f.text = std::move(text);
    return f;
}

Refusal classify_refusal(std::string_view failure_text) {
    // A named local, because the view t points into it for the rest of the function. Every phrase
    // compared below must be written in lower case to match.
    const std::string lower = core::to_lower(failure_text);
    const std::string_view t(lower);
    // Our own texts first: they quote the exchange's last answer after their own words.
    if (t.starts_with(STOPPED_PREFIX)) return error(FailureKind::stopped);
    if (t.starts_with(STALE_PREFIX)) return error(FailureKind::stale);

    // Phrases are tested before the status, since the body says more than the number in front of
    // it.
    if (contains(t, "not enough balance") || contains(t, "not enough allowance"))
        return retry(FailureKind::insufficient_balance);
    // "order 0x… is invalid. Duplicated." is the only refusal that means the exchange holds
    // this very order; every other "order 0x… is invalid. …" names a fault of the order.
    if (contains(t, "is invalid. duplicated")) return {FailureKind::duplicate, RefusalAction::skip};
    if (contains(t, "minimum tick size")) return retry(FailureKind::tick_size);
    // "Size (3) lower than the minimum: 5" matches the first phrase. The action is too_small
    // rather than error, so callers can tell this case apart.
    if (contains(t, "lower than the minimum") || contains(t, "size lower than minimum") ||
        contains(t, "minimum size"))
        return {FailureKind::size_too_small, RefusalAction::too_small};
    if (contains(t, "crosses the book") || contains(t, "crosses book"))
        return error(FailureKind::crosses_book);
    if (contains(t, "closed only mode")) return error(FailureKind::closed_only);
    if (contains(t, "not yet ready to process new orders"))
        return error(FailureKind::market_not_ready);
    // Has to stay ahead of the test for 500 and above: "HTTP 503: Trading is currently disabled"
    // would otherwise become a server_error and be retried.
    if (contains(t, "cancel-only") || contains(t, "trading is currently disabled"))
        return error(FailureKind::trading_disabled);
    if (contains(t, "post_only_mode") || contains(t, "post-only mode"))
        return retry(FailureKind::engine_restart);

    // 0 when the text carries no status, which matches none of the comparisons below, so such
    // texts are sorted by words alone.
    const int status = http_status(t);
    if (status == 425) return retry(FailureKind::engine_restart);
    // "rate limited:" counts only at the head of the text, while the other phrases may stand
    // anywhere in it.
    if (status == 429 || contains(t, "too many requests") || t.starts_with("rate limited:"))
        return retry(FailureKind::rate_limited);
    if (status == 401 || contains(t, "unauthorized") || contains(t, "invalid api key") ||
        contains(t, "invalid l1 request headers"))
        return error(FailureKind::unauthorized);
    if (status >= 500 || contains(t, "could not run the execution") ||
        contains(t, "order timed out"))
        return retry(FailureKind::server_error);
    if (contains(t, "no answer to the order")) return retry(FailureKind::no_answer);
    // These words are broad, so they come last: "HTTP 401: key expired" has already been taken as
    // unauthorized by its status.
    if (contains(t, "market closed") || contains(t, "trading paused") || contains(t, "end-time") ||
        contains(t, "end time") || contains(t, "expired"))
        return error(FailureKind::market_closed);
    // An unrecognised text is shown and not repeated.
    return error(FailureKind::other);
}

FailureKind classify_order_error(std::string_view failure_text) {
    return classify_refusal(failure_text).kind;
}

std::string skip_result(FailureKind kind) {
    std::string out(SKIP_PREFIX);
    out += kind_name(kind);
    out += "__";
    return out;
}

// Removes the prefix only: "__skip:duplicate__" gives "duplicate__" with its closing underscores,
// and a message without the prefix comes back whole.
std::string skip_text(std::string_view message) {
    if (message.starts_with(SKIP_PREFIX)) message.remove_prefix(SKIP_PREFIX.size());
    return std::string(message);
}

bool is_skip_result(std::string_view message) {
    return message.starts_with(SKIP_PREFIX);
}

}  // namespace echolyte::trading

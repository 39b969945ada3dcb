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
    for (std::size_t at = t.find("http "); at != std::string_view::npos;
         at = t.find("http ", at + 1)) {
        const std::size_t d = at + 5;
        if (d + 3 > t.size()) return 0;
        int status = 0;
        bool digits = true;
        for (std::size_t i = d; i < d + 3; ++i) {
            if (t[i] < '0' || t[i] > '9') digits = false;
            status = status * 10 + (t[i] - '0');
        }
        const bool ends = d + 3 == t.size() || t[d + 3] < '0' || t[d + 3] > '9';
        if (digits && ends) return status;
    }
    return 0;
}

Refusal error(std::string_view kind) {
    return {kind, ACTION_ERROR};
}
Refusal retry(std::string_view kind) {
    return {kind, ACTION_RETRY};
}

}  // namespace

Refusal classify_refusal(std::string_view failure_text) {
    const std::string lower = core::to_lower(failure_text);
    const std::string_view t(lower);
    // Our own texts first: they quote the exchange's last answer after their own words.
    if (t.starts_with(STOPPED_PREFIX)) return error(KIND_STOPPED);
    if (t.starts_with(STALE_PREFIX)) return error(KIND_STALE);

    if (contains(t, "not enough balance") || contains(t, "not enough allowance"))
        return retry(KIND_INSUFFICIENT_BALANCE);
    // "order 0x… is invalid. Duplicated." is the only refusal that means the exchange holds
    // this very order; every other "order 0x… is invalid. …" names a fault of the order.
    if (contains(t, "is invalid. duplicated")) return {KIND_DUPLICATE, ACTION_SKIP};
    if (contains(t, "minimum tick size")) return retry(KIND_TICK_SIZE);
    if (contains(t, "lower than the minimum") || contains(t, "size lower than minimum") ||
        contains(t, "minimum size"))
        return {KIND_SIZE_TOO_SMALL, ACTION_TOO_SMALL};
    if (contains(t, "crosses the book") || contains(t, "crosses book"))
        return error(KIND_CROSSES_BOOK);
    if (contains(t, "closed only mode")) return error(KIND_CLOSED_ONLY);
    if (contains(t, "not yet ready to process new orders")) return error(KIND_MARKET_NOT_READY);
    if (contains(t, "cancel-only") || contains(t, "trading is currently disabled"))
        return error(KIND_TRADING_DISABLED);
    if (contains(t, "post_only_mode") || contains(t, "post-only mode"))
        return retry(KIND_ENGINE_RESTART);

    const int status = http_status(t);
    if (status == 425) return retry(KIND_ENGINE_RESTART);
    if (status == 429 || contains(t, "too many requests") || t.starts_with("rate limited:"))
        return retry(KIND_RATE_LIMITED);
    if (status == 401 || contains(t, "unauthorized") || contains(t, "invalid api key") ||
        contains(t, "invalid l1 request headers"))
        return error(KIND_UNAUTHORIZED);
    if (status >= 500 || contains(t, "could not run the execution") ||
        contains(t, "order timed out"))
        return retry(KIND_SERVER_ERROR);
    if (contains(t, "no answer to the order")) return retry(KIND_NO_ANSWER);
    if (contains(t, "market closed") || contains(t, "trading paused") || contains(t, "end-time") ||
        contains(t, "end time") || contains(t, "expired"))
        return error(KIND_MARKET_CLOSED);
    return error(KIND_OTHER);
}

std::string_view classify_order_error(std::string_view failure_text) {
    return classify_refusal(failure_text).kind;
}

std::string skip_result(std::string_view kind) {
    std::string out(SKIP_PREFIX);
    out += kind;
    out += "__";
    return out;
}

bool is_skip_result(std::string_view message) {
    return message.starts_with(SKIP_PREFIX);
}

}  // namespace echolyte::trading

// The order side of the client: building and signing, one POST /order, and the retry policy
// that carries an order through an engine restart, throttling and transient failures.
#include <algorithm>
#include <cctype>
#include <cmath>

#include "core/clock.hpp"
#include "core/config.hpp"
#include "core/numbers.hpp"
#include "core/registries.hpp"
#include "core/text.hpp"
#include "monitor/http_client.hpp"
#include "trading/clob_client.hpp"
#include "trading/order_errors.hpp"

namespace echolyte::trading {

namespace {

using monitor::HttpClient;
using monitor::HttpError;

constexpr std::size_t FAILURE_BODY_CHARS = 300;
constexpr std::string_view TICK_RULE = "minimum tick size rule:";
/// The longest wait taken from the limiter's reset time: a bucket refills within a second or
/// two, so a reset further away says more about the two clocks than about the bucket.
constexpr double RATE_LIMIT_HOLD_MAX_S = 10.0;

std::int64_t unix_seconds() {
    return static_cast<std::int64_t>(std::floor(core::wall_now()));
}

std::uint64_t unix_millis() {
    return static_cast<std::uint64_t>(std::floor(core::wall_now() * 1000.0));
}

std::string text_field(const nlohmann::json& object, const char* key) {
    auto it = object.find(key);
    return it != object.end() && it->is_string() ? it->get<std::string>() : std::string();
}

/// "1.2" (one decimal).
std::string one_decimal(double seconds) {
    const double tenths = std::round(seconds * 10.0) / 10.0;
    std::string text = std::to_string(tenths);
    return text.substr(0, text.find('.') + 2);
}

/// What a repeated order's failure adds: how often it was sent and the exchange's last words.
std::string after_sends(int sends, const std::string& last) {
    return " (after " + std::to_string(sends) + (sends == 1 ? " send" : " sends") +
           "; last answer: " + last + ")";
}

/// Asked once an order would go out ORDER_LATE_AFTER or more after its first send: the reason it
/// is no longer wanted, if any.
std::optional<std::string> late_reason(const RetryPolicy& policy, double started) {
    if (!policy.still_wanted || core::mono_now() - started < core::seconds(core::ORDER_LATE_AFTER))
        return std::nullopt;
    return policy.still_wanted();
}

/// A failure in the client's own words (stopped, stale, held back): sorted where it is made.
PlaceResult client_failure(std::string text) {
    return PlaceResult::fail(order_failure(std::move(text)));
}

// The signed order's amounts (integer texts in millionths) in whole units on an accepted
// order's answer: a buy pays the maker amount in pUSD for the taker amount in shares, a sale the
// other way round.
// An order an earlier send placed, as the exchange's record of it tells.
PlaceResult found_answer(const OrderRecord& record, Side side, int sends) {
    auto answer = answer_from_lookup(record, side);
    if (!answer) return PlaceResult::fail(order_failure(answer.error()));
    answer->sends = sends;
    return PlaceResult::ok(std::move(*answer));
}

PlaceResult with_order_amounts(PlaceResult placed, const SignedOrder& order) {
    if (!placed) return placed;
    const auto units = [](const std::string& text) {
        const auto v = core::parse_double(text);
        return v ? *v / 1e6 : 0.0;
    };
    const bool buy = order.side == Side::buy;
    placed->order_shares = units(buy ? order.taker_amount : order.maker_amount);
    placed->order_usdc = units(buy ? order.maker_amount : order.taker_amount);
    return placed;
}

/// The limit price of a signed order, written with as many decimals as the tick has.
std::string order_price_text(const SignedOrder& order, const std::string& tick) {
    const double maker = core::parse_double(order.maker_amount).value_or(0.0);
    const double taker = core::parse_double(order.taker_amount).value_or(0.0);
    const bool buy = order.side == Side::buy;
    const double shares = buy ? taker : maker;
    const double usdc = buy ? maker : taker;
    const auto dot = tick.find('.');
    const int decimals = dot == std::string::npos ? 2 : static_cast<int>(tick.size() - dot - 1);
    return core::format_fixed(shares > 0 ? usdc / shares : 0.0, decimals);
}

}  // namespace

Result<SignedOrder> ClobClient::create_order(OrderArgs args) {
    using R = Result<SignedOrder>;
    auto tick = m_params->tick_size(args.token_id);
    if (!tick) return R::fail(tick.error());
    args.tick_size = *tick;
    if (args.exchange_version != 3 && !is_protocol_v2_position(args.token_id)) {
        auto neg = m_params->neg_risk(args.token_id);
        if (!neg) return R::fail(neg.error());
        args.neg_risk = *neg;
    }
    return build_signed_order(*m_signer, m_wallet, args, random_salt(), unix_millis());
}

void ClobClient::refresh_tick_size(const std::string& token, std::string_view refusal) {
    // "… Price (0.567) breaks minimum tick size rule: 0.01"
    const auto at = refusal.find(TICK_RULE);
    if (at != std::string_view::npos) {
        auto rest = core::trim(refusal.substr(at + TICK_RULE.size()));
        std::size_t n = 0;
        while (n < rest.size() &&
               (std::isdigit(static_cast<unsigned char>(rest[n])) != 0 || rest[n] == '.'))
            ++n;
        if (auto tick = normalize_tick_size(std::string(rest.substr(0, n)))) {
            m_params->put_tick_size(token, *tick);
            return;
        }
    }
    m_params->invalidate_tick_size(token);
}

ClobClient::PostAttempt ClobClient::send_order(const SignedOrder& order,
                                               std::string_view order_type) {
    PostAttempt out;
    auto c = creds();
    if (!c) {
        out.failure = order_failure("order not sent: no API credentials");
        return out;
    }
    const std::string body = order_post_body(order, c->key, order_type);
    auto headers = l2_headers(address(), *c, unix_seconds(), "POST", "/order", body);
    if (!headers) {
        out.failure = order_failure("order not sent: " + headers.error());
        return out;
    }
    headers->emplace_back("Content-Type", "application/json");
    const auto r = HttpClient::post(m_config.host + "/order", body, *headers,
                                    core::seconds(CLOB_REQUEST_TIMEOUT));
    // The signer's order bucket is empty: the next order of this client waits for its reset.
    if (auto hold = rate_limit_hold(r.rate_limit_remaining, r.rate_limit_reset, core::wall_now(),
                                    RATE_LIMIT_HOLD_MAX_S))
        m_hold.extend(*hold);
    if (r.error != HttpError::none) {
        // The same signed order may be sent again: if this one arrived, the repeat is refused
        // as a duplicate, which then tells that the order is there.
        out.failure = order_failure(
            "no answer to the order (it may still have reached the exchange): " + r.error_text);
        out.retryable = true;
        out.no_answer = true;
        return out;
    }
    const auto j = r.json();
    if (r.ok() && j) {
        if (auto answer = accepted_order_answer(*j)) {
            out.answer = std::move(*answer);
            return out;
        }
    }
    const std::string status = std::to_string(r.status);
    const std::string error_msg = j && j->is_object() ? text_field(*j, "errorMsg") : std::string();
    std::string text;
    if (!r.ok()) {
        text = http_failure_text(r.status, r.body, "");
    } else if (!error_msg.empty()) {
        text = "HTTP " + status + ": " +
               nlohmann::json{{"error", error_msg}}.dump(-1, ' ', false,
                                                         nlohmann::json::error_handler_t::replace);
    } else {
        text = "HTTP " + status + ": order not accepted: " + core::cut(r.body, FAILURE_BODY_CHARS);
    }
    // Sorted once, here: everything above this client reads the kind, not the words.
    out.failure = order_failure(std::move(text));
    out.failure.status = static_cast<int>(r.status);
    const Refusal refusal{out.failure.kind, out.failure.action};
    if (refusal.kind == FailureKind::tick_size) refresh_tick_size(order.token_id, out.failure.text);
    // 503 "cancel-only" / "trading is currently disabled" is no restart: shown at once.
    out.retryable = r.status == 425 || r.status == 429 ||
                    (r.status >= 500 && refusal.kind != FailureKind::trading_disabled);
    if (out.retryable) out.server_wait = server_wait(r.retry_after, r.body);
    // Throttling and the post-only phase concern every order of the account, not this one.
    const bool account_wide =
        refusal.kind == FailureKind::rate_limited ||
        (refusal.kind == FailureKind::engine_restart && r.status == 503 && out.server_wait);
    if (out.retryable && account_wide && out.server_wait) m_hold.extend(*out.server_wait);
    return out;
}

PlaceResult ClobClient::post_order(const SignedOrder& order, std::string_view order_type) {
    auto attempt = send_order(order, order_type);
    if (attempt.answer) return PlaceResult::ok(std::move(*attempt.answer));
    return PlaceResult::fail(std::move(attempt.failure));
}

std::optional<PlaceResult> ClobClient::wait_out_hold(const RetryPolicy& policy, double started,
                                                     double bound, int sends,
                                                     const std::string& last_failure) {
    // Held back by the client's shared back-off (another order's 429, the limiter's reset).
    const double hold = m_hold.remaining();
    if (!(hold > 0)) return std::nullopt;
    const double elapsed = core::mono_now() - started;
    if (elapsed + hold > bound)
        return client_failure("rate limited: the exchange holds this account's orders for " +
                              one_decimal(hold) + " s more, past the retry bound" +
                              (sends > 1 ? after_sends(sends - 1, last_failure) : ""));
    if (!wait_for_retry(policy.run, hold))
        return client_failure(std::string(STOPPED_PREFIX) +
                              (sends > 1 ? after_sends(sends - 1, last_failure) : ""));
    if (auto reason = late_reason(policy, started))
        return client_failure(std::string(STALE_PREFIX) + *reason +
                              (sends > 1 ? after_sends(sends - 1, last_failure) : ""));
    return std::nullopt;
}

std::optional<PlaceResult> ClobClient::placed_by_earlier_send(const SignedOrder& order,
                                                              const PostAttempt& attempt,
                                                              int sends) {
    if (attempt.failure.kind == FailureKind::duplicate && sends > 1) {
        // An earlier send that got no usable answer placed it.
        OrderAnswer found;
        found.order_id = to_hex(order.digest);
        found.sends = sends;
        found.found_by_repeat = true;
        return PlaceResult::ok(std::move(found));
    }
    if (!attempt.retryable && sends > 1 &&
        attempt.failure.kind == FailureKind::insufficient_balance) {
        // An earlier send may have placed the order and taken the money it needs: the
        // book's record of the order's id tells, before anyone signs a new order for it.
        auto found = look_up_sent(order);
        if (found && *found) {
            return found_answer(**found, order.side, sends);
        }
    }
    return std::nullopt;
}

PlaceResult ClobClient::send_with_retry(const SignedOrder& order, const RetryPolicy& policy,
                                        double started) {
    using R = PlaceResult;
    const double bound = core::seconds(core::ORDER_RETRY_BOUND);
    const double step_max = core::seconds(core::ORDER_RETRY_STEP_MAX);
    double step = std::min(core::seconds(core::ORDER_RETRY_FIRST), step_max);
    bool resent_unfound = false;
    std::string last_failure;
    for (int sends = 1;; ++sends) {
        if (auto ended = wait_out_hold(policy, started, bound, sends, last_failure))
            return std::move(*ended);
        auto attempt = send_order(order, "GTC");
        last_failure = attempt.failure.text;
        if (attempt.answer) {
            attempt.answer->sends = sends;
            return R::ok(std::move(*attempt.answer));
        }
        if (auto earlier = placed_by_earlier_send(order, attempt, sends))
            return std::move(*earlier);
        if (!attempt.retryable) return R::fail(std::move(attempt.failure));
        bool at_once = false;
        if (attempt.no_answer) {
            // The order's id is its hash: ask the exchange whether this send arrived.
            auto found = look_up_sent(order);
            if (found && *found) {
                return found_answer(**found, order.side, sends);
            }
            // Not there: the same signed order goes out again at once (a duplicate refusal of
            // it then tells that it arrived after all). A failed lookup leaves the back-off.
            if (found && !resent_unfound) at_once = resent_unfound = true;
        }
        double wait = at_once ? 0.0 : attempt.server_wait ? *attempt.server_wait : jittered(step);
        if (!at_once && !attempt.server_wait) step = std::min(step * 2.0, step_max);
        const double elapsed = core::mono_now() - started;
        if (elapsed + wait > bound) {
            // Still the exchange's refusal, with how long it was tried.
            OrderFailure gave_up = std::move(attempt.failure);
            gave_up.text += " (gave up after " + std::to_string(sends) +
                            (sends == 1 ? " send" : " sends") + " in " + one_decimal(elapsed) +
                            " s)";
            return R::fail(std::move(gave_up));
        }
        // Every send the exchange did not take shows, with the wait before the next one.
        report(
            policy, "[" + core::local_hms() + "] ORDER send " + std::to_string(sends) +
                " not taken: " + core::cut(core::scrub_secrets(attempt.failure.text), 120) +
                (wait > 0 ? " - sending again in " + one_decimal(wait) + " s"
                          : std::string(" - sending again now")),
            true);
        if (!wait_for_retry(policy.run, wait))
            return client_failure(std::string(STOPPED_PREFIX) +
                                  after_sends(sends, attempt.failure.text));
        if (auto reason = late_reason(policy, started))
            return client_failure(std::string(STALE_PREFIX) + *reason +
                                  after_sends(sends, attempt.failure.text));
    }
}

PlaceResult ClobClient::place_order(const OrderArgs& args, const RetryPolicy& policy) {
    using R = PlaceResult;
    const auto fail = [](std::string text) { return R::fail(order_failure(std::move(text))); };
    const double started = core::mono_now();
    if (run_stopped(policy)) return fail(std::string(STOPPED_PREFIX));
    auto order = create_order(args);
    if (!order) return fail(order.error());
    auto placed = send_with_retry(*order, policy, started);
    if (placed) return with_order_amounts(std::move(placed), *order);
    if (placed.failure().kind != FailureKind::tick_size) return placed;
    // The market's tick changed since it was cached (send_order took the new one): sign the
    // order for it and send it once more.
    if (run_stopped(policy)) return fail(std::string(STOPPED_PREFIX));
    auto resigned = create_order(args);
    if (!resigned) return fail(placed.error() + "; " + resigned.error());
    auto again = send_with_retry(*resigned, policy, started);
    if (again) {
        // Mended without the user: one line says what changed, no error.
        const std::string tick = m_params->cached_tick_size(args.token_id).value_or("?");
        report(policy, core::log_stamp() + "tick size changed to " + tick +
                           ": order sent again at " + order_price_text(*resigned, tick));
    }
    return with_order_amounts(std::move(again), *resigned);
}

PlaceResult ClobClient::create_and_post_order(const OrderArgs& args) {
    return place_order(args, {});
}

}  // namespace echolyte::trading

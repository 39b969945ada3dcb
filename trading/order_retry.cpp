/*
 * Turns what a server's answer says about waiting into seconds, and carries out the waits between
 * sends of an order. Unreadable, negative or non-finite figures become nullopt rather than zero,
 * so a caller can tell "not stated" from "no wait". rate_limit_hold compares wall-clock times but
 * returns a duration, which ClientHold.extend can add to the monotonic clock it keeps its deadline
 * on. Waiting and stop checks use one process-wide flag when an order has no run.
 */
#include "trading/order_retry.hpp"

#include <algorithm>
#include <cmath>
#include <random>

#include <nlohmann/json.hpp>

#include "core/clock.hpp"
#include "core/numbers.hpp"
#include "core/registries.hpp"
#include "core/text.hpp"

namespace echolyte::trading {

namespace {

/// A stated wait that reads as a number of seconds (0 or more, finite).
std::optional<double> seconds_of(const nlohmann::json& v) {
    std::optional<double> s;
    if (v.is_number()) s = v.get<double>();
    // Covers the header, which server_wait wraps as a JSON string, and a body that quotes its
    // number.
    if (v.is_string()) s = core::parse_double(v.get<std::string>());
    if (s && std::isfinite(*s) && *s >= 0) return s;
    return std::nullopt;
}

/// A run flag that never stops: waits of an order without a run end only at shutdown.
const core::RunFlag& process_run() {
    static const core::RunFlag flag = core::make_run_flag();
    return flag;
}

}  // namespace

std::optional<double> server_wait(std::string_view retry_after_header, std::string_view body) {
    const auto header = core::trim(retry_after_header);
    if (!header.empty()) {
        // Retry-After may also be an HTTP date; only the number of seconds is used.
        if (auto s = seconds_of(nlohmann::json(std::string(header)))) return s;
    }
    // With exceptions off, a body that is not JSON parses to a discarded value, which fails the
    // is_object test below.
    const auto j = nlohmann::json::parse(body, nullptr, false);
    if (j.is_object()) {
        if (auto it = j.find("retry_after_seconds"); it != j.end()) return seconds_of(*it);
    }
    return std::nullopt;
}

std::optional<double> rate_limit_hold(std::string_view remaining, std::string_view reset,
                                      double wall_now, double cap) {
    const auto left = core::parse_double(std::string(core::trim(remaining)));
    if (!left || !std::isfinite(*left) || *left > 0) return std::nullopt;
    auto at = core::parse_double(std::string(core::trim(reset)));
    if (!at || !std::isfinite(*at) || *at <= 0) return std::nullopt;
    // A reset of 1700000030000 becomes 1700000030; with wall_now at 1700000000 the wait is 30 s,
    // or 10 s under a cap of 10.
    if (*at > 1e11) *at /= 1000.0;  // milliseconds
    const double wait = *at - wall_now;
    if (!(wait > 0)) return std::nullopt;
    return std::min(wait, cap);
}

void ClientHold::extend(double seconds) {
    if (!(seconds > 0) || !std::isfinite(seconds)) return;
    const double until = core::mono_now() + seconds;
    double current = m_until.load();
    // A failed exchange reloads `current`, so the loop ends once another thread has stored a
    // deadline at least as late.
    while (current < until && !m_until.compare_exchange_weak(current, until)) {
    }
}

double ClientHold::remaining() const {
    return std::max(0.0, m_until.load() - core::mono_now());
}

double jittered(double step) {
    // One generator per thread, so concurrent callers need no lock.
    thread_local std::mt19937_64 rng{std::random_device{}()};
    std::uniform_real_distribution<double> spread(0.75, 1.25);
    return step * spread(rng);
}

bool wait_for_retry(const core::RunFlag& run, double seconds) {
    return core::sleep_while_running(run ? run : process_run(), seconds);
}

void report(const RetryPolicy& policy, std::string line, bool error) {
    if (policy.log)
        policy.log(std::move(line), error);
    else
        core::post_process_log(std::move(line), error);
}

bool run_stopped(const RetryPolicy& policy) {
    return !core::is_running(policy.run ? policy.run : process_run());
}

}  // namespace echolyte::trading

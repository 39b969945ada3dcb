#include "trading/order_retry.hpp"

#include <cmath>
#include <random>

#include <nlohmann/json.hpp>

#include "core/numbers.hpp"
#include "core/text.hpp"

namespace echolyte::trading {

namespace {

/// A stated wait that reads as a number of seconds (0 or more, finite).
std::optional<double> seconds_of(const nlohmann::json& v) {
    std::optional<double> s;
    if (v.is_number()) s = v.get<double>();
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
    const auto j = nlohmann::json::parse(body, nullptr, false);
    if (j.is_object()) {
        if (auto it = j.find("retry_after_seconds"); it != j.end()) return seconds_of(*it);
    }
    return std::nullopt;
}

double jittered(double step) {
    thread_local std::mt19937_64 rng{std::random_device{}()};
    std::uniform_real_distribution<double> spread(0.75, 1.25);
    return step * spread(rng);
}

bool wait_for_retry(const core::RunFlag& run, double seconds) {
    return core::sleep_while_running(run ? run : process_run(), seconds);
}

bool run_stopped(const RetryPolicy& policy) {
    return !core::is_running(policy.run ? policy.run : process_run());
}

}  // namespace echolyte::trading

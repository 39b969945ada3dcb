/*
 * Holds the process-wide copy parameters as separate atomics, which the setters replace and
 * copy_params() gathers for a run, and builds the maker topic from an address.
 */
#include "core/params.hpp"

#include <atomic>

#include "core/text.hpp"

namespace echolyte::core {

namespace {
struct Params {
    std::atomic<double> bet_ratio{DEFAULT_BET_RATIO};
    std::atomic<double> min_orig_bet{DEFAULT_MIN_ORIG_BET};
    std::atomic<double> max_hourly_pct{DEFAULT_MAX_HOURLY_PCT};
    std::atomic<double> dry_run_balance{DEFAULT_DRY_RUN_BALANCE};
};
Params& params() {
    // Never destroyed, so a thread still running while the process exits can go on reading it.
    static auto* p = new Params();
    return *p;
}
}  // namespace

double bet_ratio() {
    return params().bet_ratio.load();
}
void set_bet_ratio(double v) {
    params().bet_ratio.store(v);
}
double min_orig_bet() {
    return params().min_orig_bet.load();
}
void set_min_orig_bet(double v) {
    params().min_orig_bet.store(v);
}
double max_hourly_pct() {
    return params().max_hourly_pct.load();
}
void set_max_hourly_pct(double v) {
    params().max_hourly_pct.store(v);
}

double dry_run_balance() {
    return params().dry_run_balance.load();
}
void set_dry_run_balance(double v) {
    params().dry_run_balance.store(v);
}

CopyParams copy_params() {
    // Four separate loads: a setter running meanwhile can leave old and new values side by side.
    return {bet_ratio(), min_orig_bet(), max_hourly_pct(), dry_run_balance()};
}

std::string make_maker_topic(const std::string& address) {
    // The first two characters are dropped unchecked. With 40 digits after them the topic has 24 +
    // 40 = 64 digits, or 32 bytes.
    std::string rest = address.size() >= 2 ? address.substr(2) : std::string();
    return "0x" + std::string(24, '0') + to_lower(rest);
}

void reset_params() {
    auto& p = params();
    p.bet_ratio = DEFAULT_BET_RATIO;
    p.min_orig_bet = DEFAULT_MIN_ORIG_BET;
    p.max_hourly_pct = DEFAULT_MAX_HOURLY_PCT;
    p.dry_run_balance = DEFAULT_DRY_RUN_BALANCE;
}

}  // namespace echolyte::core

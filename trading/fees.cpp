#include "trading/fees.hpp"

#include <cmath>

#include "core/market_info.hpp"

namespace echolyte::trading {

double fee_per_share(double price, const FeeSchedule& schedule) {
    if (!(price > 0 && price < 1) || !(schedule.rate > 0) || !std::isfinite(schedule.rate))
        return 0.0;
    const double exponent =
        std::isfinite(schedule.exponent) && schedule.exponent > 0 ? schedule.exponent : 1.0;
    return schedule.rate * std::pow(price * (1.0 - price), exponent);
}

double taker_fee(double shares, double price, const FeeSchedule& schedule) {
    if (!(shares > 0) || !std::isfinite(shares)) return 0.0;
    const double raw = shares * fee_per_share(price, schedule);
    const double scale = std::pow(10.0, FEE_DECIMALS);
    // Floored in whole 0.00001; the tiny nudge keeps an exact figure (0.1575 written as
    // 0.15749999…) from losing its last unit.
    return std::floor(raw * scale + 1e-7) / scale;
}

FeeSchedule fee_schedule_of(const std::string& token) {
    FeeSchedule s;
    if (auto info = core::market_info().get(token); info && info->fee_known) {
        s.rate = info->fee_rate;
        s.exponent = info->fee_exponent;
    }
    return s;
}

double shares_within(double budget, double price, const FeeSchedule& schedule, int decimals) {
    if (!(budget > 0) || !(price > 0)) return 0.0;
    const double scale = std::pow(10.0, decimals);
    double shares =
        std::floor(budget / (price + fee_per_share(price, schedule)) * scale + 1e-7) / scale;
    // The floor of the fee can only make the total smaller; the rounding of the division larger.
    while (shares > 0 && shares * price + taker_fee(shares, price, schedule) > budget + 1e-9)
        shares = std::floor(shares * scale - 1.0 + 1e-7) / scale;
    return std::max(0.0, shares);
}

FeeSchedule applied_schedule(double fee_rate_bps, const FeeSchedule& market) {
    return {fee_rate_bps / 10000.0, market.exponent};
}

}  // namespace echolyte::trading

#pragma once

#include <optional>
#include <string>

namespace echolyte::trading {

/// A market's taker fee schedule: fee = shares × rate × (p × (1 − p))^exponent, floored to
/// FEE_DECIMALS. Makers pay nothing.
struct FeeSchedule {
    double rate = 0.0;
    double exponent = 1.0;
};

/// The fee is charged in whole 0.00001 pUSD, rounded down.
inline constexpr int FEE_DECIMALS = 5;

/// The taker fee of `shares` at `price` under a schedule (0 for a price outside (0, 1), no
/// shares or no rate).
[[nodiscard]] double taker_fee(double shares, double price, const FeeSchedule& schedule);

/// The fee per share at `price` before the floor (what sizing adds to the price).
[[nodiscard]] double fee_per_share(double price, const FeeSchedule& schedule);

/// The schedule of a token's market from the market cache; a rate of 0 when the cache does not
/// know one (the listing came from the order book, or the market is not listed yet).
[[nodiscard]] FeeSchedule fee_schedule_of(const std::string& token);

/// The shares a budget buys at `price` when a taker fee comes on top: the most shares, to
/// `decimals`, whose price plus fee stays within the budget.
[[nodiscard]] double shares_within(double budget, double price, const FeeSchedule& schedule,
                                   int decimals);

/// A schedule whose rate is a trade's fee_rate_bps (the rate the exchange applied) and whose
/// exponent is the market's.
[[nodiscard]] FeeSchedule applied_schedule(double fee_rate_bps, const FeeSchedule& market);

}  // namespace echolyte::trading

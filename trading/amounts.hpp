#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "trading/order_types.hpp"

namespace echolyte::trading {

// Limit-order amounts as the exchange's official client computes them: arithmetic on doubles
// with decimal-place rules, then an exact decimal scaling to 6-decimal base units. Orders must
// match it to the last unit, so these helpers follow it rather than exact decimal arithmetic.

/// Decimal places for the price, the size and the amounts of one tick size.
struct RoundConfig {
    int price = 0;
    int size = 0;
    int amount = 0;
};

/// The rounding of a tick size given as text ("0.1", "0.01", "0.005", "0.0025", "0.001",
/// "0.0001"); nullopt for any other tick.
[[nodiscard]] std::optional<RoundConfig> round_config(std::string_view tick);

/// Digits after the point in the shortest round-trip text of x.
[[nodiscard]] int amount_decimals(double x);
/// Round half up of (x + DBL_EPSILON) at d decimals; x itself when it has at most d decimals.
[[nodiscard]] double round_normal(double x, int d);
/// floor at d decimals; x itself when it has at most d decimals.
[[nodiscard]] double round_down(double x, int d);
/// ceil at d decimals; x itself when it has at most d decimals.
[[nodiscard]] double round_up(double x, int d);

/// The shortest round-trip text of x without exponent ("0.1", "10", "10.001000000000001").
[[nodiscard]] std::string shortest_text(double x);
/// x scaled by 10^decimals as an exact integer text, from the digits of its shortest text
/// (half-up on digits beyond `decimals`); nullopt for a negative or non-finite x.
[[nodiscard]] std::optional<std::string> to_base_units(double x, int decimals = 6);

/// The amounts of an order before scaling.
struct RawAmounts {
    double price = 0.0;    // the rounded price
    double product = 0.0;  // size × price before the amount rounding
    double maker = 0.0;    // what the maker gives: pUSD on a buy, shares on a sell
    double taker = 0.0;    // what the maker gets
};

/// A limit order: price rounded to the tick's decimals, size rounded down to 2 decimals.
[[nodiscard]] RawAmounts limit_order_raw_amounts(Side side, double price, double size,
                                                 const RoundConfig& rc);
/// A market order for `amount` (pUSD on a buy, shares on a sell) at a worst price.
[[nodiscard]] RawAmounts market_order_raw_amounts(Side side, double amount, double price,
                                                  const RoundConfig& rc);

}  // namespace echolyte::trading

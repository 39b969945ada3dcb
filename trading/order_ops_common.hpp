#pragma once

#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "trading/clob_client.hpp"
#include "trading/order_builder.hpp"
#include "trading/result.hpp"
#include "trading/run_scope.hpp"

namespace echolyte::trading::detail {

/// An order the exchange accepted, with the amounts its signed form carries (the builder rounds
/// the size to the tick's precision, so they can differ from what was asked for).
struct PlacedOrder {
    nlohmann::json answer;
    double shares = 0.0;  ///< outcome tokens the order trades
    double usdc = 0.0;    ///< collateral it pays (buy) or asks (sell)
};

/// Builds, signs and posts a GTC limit order with the client.
[[nodiscard]] Result<PlacedOrder> place_limit_order(ClobClient& client, const std::string& token_id,
                                                    Side side, double price, double size);

/// place_limit_order() with the run's client, unless the run is over: nullopt then, and nothing
/// was sent. A failure to get the client is a failure like a refused order.
[[nodiscard]] std::optional<Result<PlacedOrder>> place_for_run(const RunScope& run,
                                                               const std::string& token_id,
                                                               Side side, double price,
                                                               double size);

/// The first 16 characters of the answer's "orderID", or "?".
[[nodiscard]] std::string order_id_of(const nlohmann::json& answer);

}  // namespace echolyte::trading::detail

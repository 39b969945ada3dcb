#pragma once

#include <string>

#include <nlohmann/json.hpp>

#include "trading/order_builder.hpp"
#include "trading/result.hpp"

namespace echolyte::trading::detail {

/// Gets the shared client, then builds, signs and posts a GTC limit order. A failure to get the
/// client is a failure like a refused order.
[[nodiscard]] Result<nlohmann::json> place_limit_order(const std::string& token_id, Side side,
                                                       double price, double size);

/// The first 16 characters of the answer's "orderID", or "?".
[[nodiscard]] std::string order_id_of(const nlohmann::json& answer);

}  // namespace echolyte::trading::detail

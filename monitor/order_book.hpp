#pragma once

#include <optional>
#include <string>

#include <nlohmann/json.hpp>

namespace echolyte::monitor {

/// The highest bid of an order book answer (GET /book): the largest price among `bids` with a
/// size above 0, whatever order the levels come in. Nothing when the book has no usable bid.
[[nodiscard]] std::optional<double> best_bid_of(const nlohmann::ordered_json& book);

/// GET CLOB_HOST/book?token_id=...: the token's best bid; nothing on failure or without bids.
[[nodiscard]] std::optional<double> fetch_best_bid(const std::string& token_id, double timeout_s);

}  // namespace echolyte::monitor

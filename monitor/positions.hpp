#pragma once

#include <optional>
#include <string>

#include <nlohmann/json.hpp>

namespace echolyte::monitor {

// The account's positions as the data API's /v2/positions lists them. Its row is not the v1
// row in snake_case: the holding is `current_size` (`total_size` is every share ever bought,
// never the holding), the mark is `current_price`, costs come fee-exclusive (`entry_cost_usdc`)
// and with fees (`total_cost_usdc`), and `status` tells OPEN, REDEEMABLE or CLOSED. Amounts
// come as numbers or as decimal text. This is the one place that reads that row.

/// Position states of the data API.
inline constexpr const char* POSITION_OPEN = "OPEN";
inline constexpr const char* POSITION_REDEEMABLE = "REDEEMABLE";
inline constexpr const char* POSITION_CLOSED = "CLOSED";

/// One row of /v2/positions as the program reads it.
struct PositionRecord {
    std::string token_id;
    std::string condition_id;
    /// Shares held now (`current_size`).
    double current_size = 0.0;
    /// The data API's mark of one share (`current_price`); nothing when it sent none.
    std::optional<double> current_price;
    double avg_price = 0.0;
    /// What the shares cost, fees included (`total_cost_usdc`, else `entry_cost_usdc` plus
    /// `entry_fees_usdc`); 0 when the row gives no cost.
    double cost = 0.0;
    /// OPEN, REDEEMABLE or CLOSED (upper case, as sent; OPEN when absent).
    std::string status = POSITION_OPEN;
    /// The market resolved and the shares can be redeemed (the flag or the status says so).
    bool redeemable = false;
    std::string title;
    std::string outcome;

    /// The row as one JSON object for a listing: token_id, title, outcome, current_size,
    /// current_price (null when unknown) and status.
    [[nodiscard]] nlohmann::ordered_json listing_json() const;
};

/// Reads one /v2/positions row. Nothing for a row that is no object, has no `token_id`, or
/// whose `current_size` is absent or no finite number of at least 0; a price or cost that
/// cannot be read counts as not given.
[[nodiscard]] std::optional<PositionRecord> position_of_row(const nlohmann::ordered_json& row);

/// The token id of a /v2/positions row ("" when it has none), to find a token's row before
/// reading it.
[[nodiscard]] std::string position_token_of(const nlohmann::ordered_json& row);

}  // namespace echolyte::monitor

#pragma once

#include <optional>
#include <string>

#include <nlohmann/json.hpp>

namespace echolyte::sim {

/// A complete /v2/positions row as the data API sends it, built from the fields a test gives.
/// Every field of the real row is present: proxy_wallet, token_id, condition_id, current_size,
/// avg_price, entry_cost_usdc, entry_fees_usdc, total_cost_usdc, current_price, current_value,
/// total_size, realized_pnl, unrealized_pnl, total_pnl, percent_pnl, percent_realized_pnl,
/// status, redeemable, mergeable, negative_risk, archived, title, slug, icon, event_id,
/// event_slug, outcome, outcome_index, opposite_outcome, opposite_token_id, end_date,
/// last_event_at, name, profile_image, verified. Amounts are decimal text unless the test gave
/// a number. Older names a test may use are taken for the real field (size and shares for
/// current_size, cur_price / curPrice for current_price, initial_value / initialValue / cost
/// for entry_cost_usdc, asset / tokenId for token_id, ...); no name the real row lacks is sent.
/// The status is REDEEMABLE when the test says the row is redeemable, CLOSED when nothing is
/// held, else OPEN, unless the test names it. A row given without a wallet is served as the
/// asking wallet's.
[[nodiscard]] nlohmann::json position_row(const nlohmann::json& given);

/// Whether a row of that status is listed for the `status` parameter of /v2/positions (empty:
/// the default, OPEN, which also lists REDEEMABLE rows). Nothing for a parameter the data API
/// refuses.
[[nodiscard]] std::optional<bool> position_listed(const std::string& status_param,
                                                  const std::string& row_status);

}  // namespace echolyte::sim

/*
 * Turns one loosely typed JSON row into a PositionRecord and a record back into a listing object.
 * A row is rejected only for its shape, its token id or its size; the other fields fall back to a
 * default. Amounts pass through one helper that treats absent, blank and non-finite values alike,
 * so the callers choose the fallback.
 */
#include "monitor/positions.hpp"

#include <algorithm>
#include <cmath>

#include "core/text.hpp"
#include "monitor/endpoints.hpp"

namespace echolyte::monitor {

namespace {

using ojson = nlohmann::ordered_json;

/// A finite amount sent as a number or decimal text; nothing when absent, null, "" or unreadable.
std::optional<double> amount_of(const ojson& row, const char* key) {
    auto it = row.find(key);
    if (it == row.end() || it->is_null()) return std::nullopt;
    // Blank text such as "  " is settled here as not given, before json_number has to interpret
    // it.
    if (it->is_string() && core::trim(it->get_ref<const std::string&>()).empty())
        return std::nullopt;
    auto v = json_number(*it);
    if (!v || !std::isfinite(*v)) return std::nullopt;
    return v;
}

}  // namespace

std::string position_token_of(const ojson& row) {
    return json_text(row, "token_id");
}

std::optional<PositionRecord> position_of_row(const ojson& row) {
    if (!row.is_object()) return std::nullopt;
    PositionRecord p;
    p.token_id = position_token_of(row);
    if (p.token_id.empty()) return std::nullopt;
    const auto size = amount_of(row, "current_size");
    // A size of 0 is a valid row here; the positions poller drops it later through its own
    // threshold.
    if (!size || *size < 0) return std::nullopt;
    p.current_size = *size;
    p.condition_id = json_text(row, "condition_id");
    if (auto price = amount_of(row, "current_price"); price && *price >= 0) p.current_price = price;
    p.avg_price = amount_of(row, "avg_price").value_or(0.0);
    // A positive total wins. Otherwise an entry cost of 4.0 with fees of 0.05 gives 4.05, and
    // negative fees count as 0. Fees without an entry cost give 0, which lets
    // read_account_positions estimate the cost instead.
    if (auto total = amount_of(row, "total_cost_usdc"); total && *total > 0) {
        p.cost = *total;
    } else {
        const double entry = amount_of(row, "entry_cost_usdc").value_or(0.0);
        const double fees = amount_of(row, "entry_fees_usdc").value_or(0.0);
        p.cost = entry > 0 ? entry + std::max(fees, 0.0) : 0.0;
    }
    if (const std::string status = core::to_upper(core::trim(json_text(row, "status")));
        !status.empty())
        p.status = status;
    auto flag = row.find("redeemable");
    // Only a JSON boolean counts as the flag; the text "true" does not.
    p.redeemable = p.status == POSITION_REDEEMABLE ||
                   (flag != row.end() && flag->is_boolean() && flag->get<bool>());
    // An OPEN row with the flag set becomes REDEEMABLE, so status and flag agree. A CLOSED row
    // keeps its status even when the flag is set.
    if (p.redeemable && p.status == POSITION_OPEN) p.status = POSITION_REDEEMABLE;
    p.title = json_text(row, "title");
    p.outcome = json_text(row, "outcome");
    return p;
}

// Both branches of the price are wrapped in ojson because the conditional operator needs one
// common type for a number and null.
ojson PositionRecord::listing_json() const {
    return ojson{{"token_id", token_id},
                 {"title", title},
                 {"outcome", outcome},
                 {"current_size", current_size},
                 {"current_price", current_price ? ojson(*current_price) : ojson(nullptr)},
                 {"status", status}};
}

}  // namespace echolyte::monitor

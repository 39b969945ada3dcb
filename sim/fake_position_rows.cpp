/*
 * Turns the few fields a test gives into a full positions row, and decides which rows a status
 * parameter lists. position_row looks each field up under its accepted names, reads the amounts as
 * numbers, derives cost, value and profit from them, and writes the row. A given amount is passed
 * on exactly as sent, while a missing one is computed and written as decimal text. The status
 * settled there is what position_listed later compares with the request's parameter. Nothing here
 * keeps state, so the functions can be called in any order.
 */
#include "sim/fake_position_rows.hpp"

#include <cmath>
#include <initializer_list>
#include <sstream>

namespace echolyte::sim {

namespace {

using nlohmann::json;

/// The first of the names the test gave; nullptr when none.
const json* given_value(const json& given, std::initializer_list<const char*> names) {
    // The order of the names is the priority: if a test gives both current_size and size, the one
    // listed first wins. A key holding null counts as given. The pointer refers into `given` and
    // must not outlive it.
    for (const char* n : names)
        if (auto it = given.find(n); it != given.end()) return &*it;
    return nullptr;
}

// Serves the arithmetic only, so anything unreadable counts as 0 instead of failing.
double as_number(const json* v) {
    if (v == nullptr) return 0.0;
    if (v->is_number()) return v->get<double>();
    if (v->is_string()) {
        try {
            // std::stod throws on text without a leading number or out of range, and the empty
            // catch turns both into 0. It stops at the first foreign character, so "12abc" reads
            // as 12.
            return std::stod(v->get<std::string>());
        } catch (...) {
        }
    }
    return 0.0;
}

/// Decimal text as the data API writes it (no trailing zeros).
std::string decimal(double x) {
    // Infinity and NaN have no decimal form.
    if (!std::isfinite(x)) return "0";
    std::ostringstream out;
    out.precision(6);
    // Six fixed decimals guarantee a point in the text, so stripping zeros cannot eat into the
    // whole part: 10 becomes "10.000000", then "10.", then "10".
    out << std::fixed << x;
    std::string t = out.str();
    while (!t.empty() && t.back() == '0') t.pop_back();
    if (!t.empty() && t.back() == '.') t.pop_back();
    // A tiny negative such as -0.0000001 rounds to "-0.000000" and strips to "-0", which is
    // written as "0".
    return t == "-0" || t.empty() ? "0" : t;
}

/// The test's value as sent (any type) when it gave one, else the computed amount as text.
json amount(const json* v, double computed) {
    return v != nullptr ? *v : json(decimal(computed));
}

std::string text(const json* v, const char* fallback = "") {
    return v != nullptr && v->is_string() ? v->get<std::string>() : std::string(fallback);
}

}  // namespace

// Anything but an object passes through unchanged, so a test can serve a malformed row.
json position_row(const json& given) {
    if (!given.is_object()) return given;
    const json* size = given_value(given, {"current_size", "size", "shares"});
    const json* price = given_value(given, {"current_price", "cur_price", "curPrice"});
    const json* avg = given_value(given, {"avg_price", "avgPrice", "price"});
    const json* entry =
        given_value(given, {"entry_cost_usdc", "initial_value", "initialValue", "cost"});
    const json* fees = given_value(given, {"entry_fees_usdc"});
    const json* total_cost = given_value(given, {"total_cost_usdc"});
    const json* redeemable = given_value(given, {"redeemable"});
    const json* status = given_value(given, {"status"});

    const double shares = as_number(size);
    // Without a current price the position is valued at its average price. With 10 shares at 0.4
    // and no other field, cost and value are both 4 and the profit is 0.
    const double mark = price != nullptr ? as_number(price) : as_number(avg);
    const double avg_price = as_number(avg);
    const double entry_cost = entry != nullptr ? as_number(entry) : shares * avg_price;
    const double entry_fees = as_number(fees);
    const double value = shares * mark;
    const bool is_redeemable =
        redeemable != nullptr && redeemable->is_boolean() && redeemable->get<bool>();
    std::string state = text(status);
    // CLOSED only for a holding that reads as nothing; an unreadable one stays listed.
    const bool nothing_held =
        size == nullptr || ((size->is_number() || size->is_string()) && shares == 0.0 &&
                            (size->is_number() || size->get<std::string>().find_first_not_of(
                                                      "0.") == std::string::npos));
    // A status from the test wins, then redeemable, then the holding. A size of "0.00" is CLOSED,
    // while "abc" also reads as 0 but has characters other than zeros and points, so it is OPEN.
    if (state.empty()) state = is_redeemable ? "REDEEMABLE" : nothing_held ? "CLOSED" : "OPEN";

    json row = json::object();
    // Without a wallet of its own the row is the asking wallet's (filled in when served).
    row["proxy_wallet"] = text(given_value(given, {"proxy_wallet", "proxyWallet"}));
    // Copied with whatever type the test used, unlike condition_id, where a value that is not text
    // becomes the fallback.
    row["token_id"] = given_value(given, {"token_id", "asset", "tokenId"})
                          ? *given_value(given, {"token_id", "asset", "tokenId"})
                          : json("");
    row["condition_id"] = text(given_value(given, {"condition_id", "conditionId"}));
    row["current_size"] = amount(size, shares);
    row["avg_price"] = amount(avg, avg_price);
    row["entry_cost_usdc"] = amount(entry, entry_cost);
    row["entry_fees_usdc"] = amount(fees, entry_fees);
    row["total_cost_usdc"] = amount(total_cost, entry_cost + entry_fees);
    row["current_price"] = amount(price, mark);
    // Computed even if the test supplies a current_value, so it agrees with the size and price
    // read above.
    row["current_value"] = decimal(value);
    row["total_size"] = amount(given_value(given, {"total_size", "totalBought"}), shares);
    row["realized_pnl"] = "0";
    // Fees are left out: the profit is measured against entry_cost, not the total cost.
    row["unrealized_pnl"] = decimal(value - entry_cost);
    row["total_pnl"] = decimal(value - entry_cost);
    // 10 shares bought at 0.4 and now at 0.5 give (5 - 4) / 4 * 100 = 25. The guard avoids
    // dividing by a zero cost.
    row["percent_pnl"] = decimal(entry_cost > 0 ? (value - entry_cost) / entry_cost * 100 : 0);
    row["percent_realized_pnl"] = "0";
    row["status"] = state;
    // Naming the status REDEEMABLE is enough to set the flag. The reverse does not hold when the
    // test gives another status along with redeemable true.
    row["redeemable"] = is_redeemable || state == "REDEEMABLE";
    row["mergeable"] = false;
    const json* neg = given_value(given, {"negative_risk", "negativeRisk"});
    row["negative_risk"] = neg != nullptr && neg->is_boolean() && neg->get<bool>();
    row["archived"] = false;
    row["title"] = text(given_value(given, {"title"}));
    row["slug"] = text(given_value(given, {"slug"}));
    row["icon"] = "";
    row["event_id"] = "";
    row["event_slug"] = text(given_value(given, {"event_slug", "eventSlug"}));
    row["outcome"] = text(given_value(given, {"outcome"}));
    const json* index = given_value(given, {"outcome_index", "outcomeIndex"});
    row["outcome_index"] = index != nullptr ? *index : json(999);
    row["opposite_outcome"] = text(given_value(given, {"opposite_outcome"}));
    row["opposite_token_id"] = text(given_value(given, {"opposite_token_id"}));
    row["end_date"] = "";
    row["last_event_at"] = 1765843200;
    row["name"] = "";
    row["profile_image"] = "";
    row["verified"] = false;
    return row;
}

// A REDEEMABLE row is listed under both OPEN and REDEEMABLE, a CLOSED one under CLOSED alone. The
// parameter is matched in exact case, and any other value gives nothing, which is distinct from
// false.
std::optional<bool> position_listed(const std::string& status_param,
                                    const std::string& row_status) {
    if (status_param.empty() || status_param == "OPEN")
        return row_status == "OPEN" || row_status == "REDEEMABLE";
    if (status_param == "REDEEMABLE" || status_param == "CLOSED") return row_status == status_param;
    return std::nullopt;
}

}  // namespace echolyte::sim

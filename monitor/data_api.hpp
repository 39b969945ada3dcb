#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "monitor/http_client.hpp"
#include "monitor/positions.hpp"

namespace echolyte::monitor {

// The exchange's public data API, version 2: list routes answer
// {"data": [row, ...], "pagination": {"limit", "offset", "has_more", "next_cursor"}} with
// snake_case rows and page only by cursor. The v1 routes are retired (HTTP 410).

/// The activity route: a wallet's trades, redeems and other account activity.
inline constexpr const char* ACTIVITY_ROUTE = "/v2/activity";
/// The positions route: a wallet's open positions.
inline constexpr const char* POSITIONS_ROUTE = "/v2/positions";
/// Largest page the data API serves; a larger `limit` is refused, not clamped.
inline constexpr int DATA_PAGE_MAX = 1000;
/// Pages one walk through a list follows at most.
inline constexpr int DATA_MAX_PAGES = 20;
/// A failing route is reported at most this often (seconds).
inline constexpr double DATA_ERROR_INTERVAL_S = 60.0;

/// One page of a list route: its rows (objects, as sent) and the cursor of the next page
/// (empty at the end).
struct DataPage {
    std::vector<nlohmann::ordered_json> rows;
    std::string next_cursor;
};

/// Reads a list answer: `data` a list of objects (or null for none) and, when present,
/// `pagination` an object whose `next_cursor` is text or null. Nothing for any other shape.
/// The rows are moved out of `body`.
[[nodiscard]] std::optional<DataPage> data_page_of(nlohmann::ordered_json body);

/// GET DATA_API + route with the query and, when not empty, `cursor`. Nothing on a transport
/// error, a time-out, a status of 400 or above, or a body that is no list answer; each such
/// failure is also reported as an error line (see report_data_api_failure). The first good
/// answer after such a failure says "Data API {route}: answering again" (not an error).
[[nodiscard]] std::optional<DataPage> fetch_data_page(const std::string& route,
                                                      const HttpQuery& query,
                                                      const std::string& cursor, double timeout_s);

/// Puts an error line "Data API {route}: {what}" on the log queue, at most once per
/// DATA_ERROR_INTERVAL_S for each route; true when it did.
bool report_data_api_failure(const std::string& route, const std::string& what);

/// The v2 field names and the names the program reads them by (the trade event record's own:
/// transaction_hash is transactionHash, token_id is asset ...). The one table of the mapping.
[[nodiscard]] const std::vector<std::pair<std::string_view, std::string_view>>& data_field_names();

/// An activity row of the data API under the program's own field names; keys not in the table
/// stay as sent, in their place. (Position rows are read by position_of_row.)
[[nodiscard]] nlohmann::ordered_json record_of_row(nlohmann::ordered_json row);

/// A request for the activity of a wallet, newest first.
struct ActivityRequest {
    std::string user;
    /// Rows per page (1..DATA_PAGE_MAX).
    int page_size = 100;
    /// Rows wanted in all; further pages are followed until this many arrived or the list
    /// ends (bounded by DATA_MAX_PAGES).
    int max_rows = 100;
    /// Comma list of activity types ("TRADE,REDEEM"); empty for every type.
    std::string types;
    /// Only activity from this time on (epoch seconds), when set.
    std::optional<long long> start;
    /// Adds `_t` (wall-clock milliseconds), so no cache between us and the API answers.
    bool fresh = false;
    /// Walks from `start` toward the newest row (sort_direction=ASC). Newest first, a row that
    /// arrives during a walk of several pages pushes the rows already read onto the next page,
    /// where they would be read again and taken for further fills of their transaction; oldest
    /// first, it joins the end of the list.
    bool oldest_first = false;
    /// When set, counts every page requested (a failed one included).
    int* requests_made = nullptr;
    /// When set, called before every page is requested (a caller that paces its requests waits
    /// in it); false ends the walk without an answer.
    std::function<bool()> before_page;
};

/// The rows of an activity walk, as items under the program's field names.
struct ActivityRows {
    std::vector<nlohmann::ordered_json> items;
    /// The walk stopped at DATA_MAX_PAGES with more rows left.
    bool truncated = false;
};

/// Walks the activity list. Nothing when a page failed (reported by fetch_data_page).
[[nodiscard]] std::optional<ActivityRows> fetch_activity_rows(const ActivityRequest& request,
                                                              double timeout_s);

/// The open positions of a wallet (OPEN and REDEEMABLE rows), every page, read by
/// position_of_row; rows that cannot be read are left out. Nothing when a page failed or the
/// list runs past DATA_MAX_PAGES.
[[nodiscard]] std::optional<std::vector<PositionRecord>> fetch_account_positions(
    const std::string& user, double timeout_s);

/// The open position of one token in a wallet, read from its positions (narrowed to the
/// token's market when `condition_id` is given): an empty optional when the wallet holds none.
/// Nothing when the lookup failed: a page failed, the list ran past DATA_MAX_PAGES, or the
/// token's row cannot be read.
[[nodiscard]] std::optional<std::optional<PositionRecord>> fetch_position_of_token(
    const std::string& user, const std::string& token_id, const std::string& condition_id,
    double timeout_s);

/// The shares of one token a wallet holds now (its row's `current_size`; 0 when it holds
/// none). Nothing when the lookup failed (see fetch_position_of_token).
[[nodiscard]] std::optional<double> fetch_position_size(const std::string& user,
                                                        const std::string& token_id,
                                                        const std::string& condition_id,
                                                        double timeout_s);

}  // namespace echolyte::monitor

#pragma once

#include <map>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace echolyte::monitor {

// The exchange's public, unauthenticated HTTP endpoints. A call fails (nothing) on a transport
// error, a time-out, a status of 400 or above or a body that is no JSON. The data API's own
// failures (also a body of the wrong shape) are reported as error lines by monitor/data_api;
// the order book's price endpoints log nothing.

/// An activity row of the data API under the trade event record's field names (a JSON object).
using ActivityItem = nlohmann::ordered_json;

/// The `limit` most recent activity items of a wallet (every type), newest first, read from
/// /v2/activity page by page; with `fresh`, each request carries `_t` = wall-clock
/// milliseconds. Nothing when a page failed.
[[nodiscard]] std::optional<std::vector<ActivityItem>> fetch_activity(const std::string& user,
                                                                      int limit, double timeout_s,
                                                                      bool fresh);

/// Outcome of a `/midpoints` request.
struct MidpointsResult {
    enum class Kind {
        prices,    ///< a usable map: `prices` holds its non-empty entries
        fallback,  ///< a status of 400 or above, a body or `mid` value that is no map
        failed,    ///< transport error, time-out, invalid JSON, a value that is no number
    };
    Kind kind = Kind::failed;
    std::map<std::string, double> prices;
};

/// GET CLOB_HOST/midpoints?token_ids=a,b,c.
[[nodiscard]] MidpointsResult fetch_midpoints(const std::vector<std::string>& token_ids,
                                              double timeout_s);
/// Reads a decoded `/midpoints` body (kind `prices`, `fallback` or `failed`).
[[nodiscard]] MidpointsResult midpoints_from_body(const nlohmann::ordered_json& body);

/// GET CLOB_HOST/midpoint?token_id=...: the body's `mid` as a double (0 when absent);
/// nothing on failure or when `mid` is no number.
[[nodiscard]] std::optional<double> fetch_midpoint(const std::string& token_id, double timeout_s);

/// A JSON number or numeric string as a double; nothing otherwise.
[[nodiscard]] std::optional<double> json_number(const nlohmann::ordered_json& v);
/// True when a value counts as absent: null, "", 0, false, an empty list or map.
[[nodiscard]] bool json_falsy(const nlohmann::ordered_json& v);
/// The value under key when present and not falsy; nullptr otherwise (for "key, else other").
[[nodiscard]] const nlohmann::ordered_json* json_truthy(const nlohmann::ordered_json& obj,
                                                        const char* key);
/// The text of a string value (or the decimal text of an integer) under key; "" otherwise.
[[nodiscard]] std::string json_text(const nlohmann::ordered_json& obj, const char* key);

}  // namespace echolyte::monitor

#pragma once

#include <map>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace echolyte::monitor {

// The exchange's public, unauthenticated HTTP endpoints. A call fails (nothing) on a transport
// error, a time-out, a status of 400 or above or a body that is no JSON; a body of the wrong
// shape is no failure and simply yields no items. Nothing here logs.

/// An element of the `/activity` list (a JSON object, kept as sent).
using ActivityItem = nlohmann::ordered_json;
/// An element of the `/positions` list.
using PositionItem = nlohmann::ordered_json;
/// An element of the `/markets` result: `question` (else `title`) and `tokens`.
using MarketItem = nlohmann::ordered_json;

/// GET DATA_API/activity: user, limit and, when `fresh`, `_t` = wall-clock milliseconds.
/// The items of a list body (objects only); no items for any other shape.
[[nodiscard]] std::optional<std::vector<ActivityItem>> fetch_activity(const std::string& user,
                                                                      int limit, double timeout_s,
                                                                      bool fresh);

/// GET DATA_API/positions with user and sizeThreshold; the decoded body.
[[nodiscard]] std::optional<nlohmann::ordered_json> fetch_positions_by_size(const std::string& user,
                                                                            double size_threshold,
                                                                            double timeout_s);

/// GET DATA_API/positions with user and asset; the decoded body.
[[nodiscard]] std::optional<nlohmann::ordered_json> fetch_positions_of_asset(
    const std::string& user, const std::string& asset, double timeout_s);

/// The position list of a `/positions` body read leniently: the body when it is a list, the
/// list under `positions` of a map (empty when absent); nothing for any other shape.
[[nodiscard]] std::optional<std::vector<PositionItem>> positions_list(
    const nlohmann::ordered_json& body);

/// GET CLOB_HOST/markets?clob_token_ids=...; the markets by the response rules: a list, the
/// list under `data`, a map whose `data` is no list as one market, a map without `data` as
/// none; nothing for any other body.
[[nodiscard]] std::optional<std::vector<MarketItem>> fetch_markets(const std::string& token_id,
                                                                   double timeout_s);
/// The market list of a decoded `/markets` body (see fetch_markets).
[[nodiscard]] std::optional<std::vector<MarketItem>> markets_list(
    const nlohmann::ordered_json& body);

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

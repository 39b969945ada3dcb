#pragma once

#include <string>

#include <nlohmann/json.hpp>

#include "core/region.hpp"

namespace echolyte::trading {

/// Seconds the region check may take.
inline constexpr double GEOBLOCK_TIMEOUT_S = 5.0;

/// What one region check found.
struct GeoCheck {
    core::RegionStatus status;
    /// Why the check failed (status.access is then unknown); "" otherwise.
    std::string error;
};

/// The status of a geoblock answer `{"blocked": bool, "ip": "…", "country": "US", "region": "NY"}`:
/// a close-only country (the exchange lets it close positions but open none) is close-only
/// whatever `blocked` says, any other `blocked: true` is blocked, `blocked: false` is open.
/// Anything else is a failed check.
[[nodiscard]] GeoCheck parse_geoblock(const nlohmann::json& answer);

/// Asks the exchange's geoblock endpoint (core::geoblock_url()) once and stores the result as the
/// process's region status (a failed read as unknown).
[[nodiscard]] GeoCheck check_region();

/// The line a run writes about a check: "" for an open region.
[[nodiscard]] std::string region_line(const GeoCheck& check);

/// The error line of a live run that stays in dry-run because its region is blocked.
[[nodiscard]] std::string blocked_line(const core::RegionStatus& status);

}  // namespace echolyte::trading

/*
 * Turns the answer of a geoblock endpoint into a region status and the text shown about it.
 * check_region fetches the answer, lets parse_geoblock judge it and stores the status for the
 * process, while the reason for a failure travels only in the returned GeoCheck. region_line then
 * words that result, using blocked_line for a blocked region.
 */
#include "trading/geoblock.hpp"

#include <algorithm>
#include <array>
#include <string_view>

#include "core/config.hpp"
#include "core/text.hpp"
#include "monitor/http_client.hpp"

namespace echolyte::trading {

namespace {

/// Countries whose users may close positions but open none, on the exchange's API as well as
/// its site (the exchange's geoblock page).
constexpr std::array<std::string_view, 4> CLOSE_ONLY_COUNTRIES = {"PL", "SG", "TH", "TW"};

std::string code_of(const nlohmann::json& answer, const char* key) {
    auto it = answer.find(key);
    if (it == answer.end() || !it->is_string()) return {};
    std::string code = it->get<std::string>();
    // A country or region code is a few letters, digits and dashes; anything else is not shown.
    if (code.size() > 8) return {};
    // Letters are raised to upper case before the test, so "pl" still matches "PL" in the
    // close-only list. One character outside the set drops the whole code.
    for (char& c : code) {
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
        const bool ok = (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-';
        if (!ok) return {};
    }
    return code;
}

GeoCheck failed(std::string why) {
    GeoCheck out;
    out.status.access = core::RegionAccess::unknown;
    out.error = std::move(why);
    return out;
}

// Gives "US-NY" with a region and "US" without one; a region without a country is not shown.
std::string where(const core::RegionStatus& s) {
    if (s.country.empty()) return "unknown country";
    return s.region.empty() ? s.country : s.country + "-" + s.region;
}

}  // namespace

GeoCheck parse_geoblock(const nlohmann::json& answer) {
    if (!answer.is_object()) return failed("unexpected answer");
    auto blocked = answer.find("blocked");
    // This comes before the country is looked at, so even a close-only country yields a failed
    // check when the flag is missing or not a boolean.
    if (blocked == answer.end() || !blocked->is_boolean())
        return failed("the answer does not say whether trading is blocked");
    GeoCheck out;
    out.status.country = code_of(answer, "country");
    out.status.region = code_of(answer, "region");
    const bool close_only = std::find(CLOSE_ONLY_COUNTRIES.begin(), CLOSE_ONLY_COUNTRIES.end(),
                                      out.status.country) != CLOSE_ONLY_COUNTRIES.end();
    if (close_only)
        out.status.access = core::RegionAccess::close_only;
    else
        out.status.access =
            blocked->get<bool>() ? core::RegionAccess::blocked : core::RegionAccess::open;
    return out;
}

GeoCheck check_region() {
    const auto r = monitor::HttpClient::get(core::geoblock_url(), {}, GEOBLOCK_TIMEOUT_S);
    GeoCheck out;
    if (!r.ok()) {
        out = failed(r.describe());
    } else if (auto j = r.json()) {
        out = parse_geoblock(*j);
    } else {
        out = failed("unexpected answer");
    }
    // Runs on the failure paths too, so a failed check replaces the status of an earlier
    // successful one with unknown.
    core::set_region_status(out.status);
    return out;
}

std::string region_line(const GeoCheck& check) {
    using core::RegionAccess;
    switch (check.status.access) {
        case RegionAccess::blocked:
            return blocked_line(check.status);
        case RegionAccess::close_only:
            return "Region " + where(check.status) +
                   " is close-only: copy buys are skipped, sales go on";
        case RegionAccess::unknown:
            // Secrets are scrubbed from the full text before it is cut to 120, so the scrubber
            // does not have to recognise a fragment.
            return "Region check failed (" + core::cut(core::scrub_secrets(check.error), 120) +
                   "); trading goes on";
        case RegionAccess::open:
        case RegionAccess::unchecked:
            break;
    }
    return {};
}

std::string blocked_line(const core::RegionStatus& status) {
    return "Trading is not available from your region (" +
           (status.country.empty() ? std::string("unknown") : status.country) + ")";
}

}  // namespace echolyte::trading

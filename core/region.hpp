#pragma once

#include <string>
#include <string_view>

namespace echolyte::core {

/// What the exchange allows from the region this program runs in.
enum class RegionAccess {
    unchecked,   ///< no live run has asked yet
    open,        ///< trading as usual
    close_only,  ///< existing positions may be closed; nothing new may be bought
    blocked,     ///< no orders at all
    unknown,     ///< the last check failed (trading goes on)
};

/// The region as the last check found it: its access and the country (and region) it named.
struct RegionStatus {
    RegionAccess access = RegionAccess::unchecked;
    std::string country;  ///< ISO 3166-1 alpha-2, "" when unknown
    std::string region;   ///< the sub-national code, "" when unknown
};

/// "unchecked", "open", "close_only", "blocked", "unknown".
[[nodiscard]] std::string_view region_access_name(RegionAccess access);

/// The process-wide result of the last region check (the exchange judges by the address the
/// requests come from, which all runs of the process share). Thread-safe.
[[nodiscard]] RegionStatus region_status();
void set_region_status(RegionStatus status);

}  // namespace echolyte::core

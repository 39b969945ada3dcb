/*
 * Holds one process-wide region status behind a mutex, handed out and replaced as a whole, and
 * turns access values into fixed names.
 */
#include "core/region.hpp"

#include <mutex>
#include <utility>

namespace echolyte::core {

namespace {

std::mutex& region_mutex() {
    static std::mutex m;
    return m;
}

RegionStatus& region_slot() {
    static RegionStatus status;
    return status;
}

}  // namespace

std::string_view region_access_name(RegionAccess access) {
    switch (access) {
        case RegionAccess::unchecked:
            return "unchecked";
        case RegionAccess::open:
            return "open";
        case RegionAccess::close_only:
            return "close_only";
        case RegionAccess::blocked:
            return "blocked";
        case RegionAccess::unknown:
            return "unknown";
    }
    // Reached only by a value outside the enumerators, since each of them returns above.
    return "unknown";
}

RegionStatus region_status() {
    std::lock_guard lock(region_mutex());
    // The copy is made before the lock is released, so access and country come from the same
    // check.
    return region_slot();
}

void set_region_status(RegionStatus status) {
    std::lock_guard lock(region_mutex());
    region_slot() = std::move(status);
}

}  // namespace echolyte::core

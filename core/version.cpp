/*
 * Supplies the program's version text, taken from ECHOLYTE_VERSION.
 */
#include "core/version.hpp"

namespace echolyte::core {

std::string_view program_version() {
    return ECHOLYTE_VERSION;
}

}  // namespace echolyte::core

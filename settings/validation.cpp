/*
 * Judges a setting's text by its key alone, with plain character ranges, so the C library's locale
 * has no influence on what counts as a digit or letter.
 */
#include "settings/validation.hpp"

#include <algorithm>

namespace echolyte::settings {

namespace {

bool is_hex_digit(char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

bool all_hex(std::string_view s) {
    return std::all_of(s.begin(), s.end(), is_hex_digit);
}

bool is_alchemy_char(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' ||
           c == '-';
}

}  // namespace

std::optional<ValueError> check_value(std::string_view key, std::string_view value) {
    if (key == "PRIVATE_KEY") {
        std::string_view hex = value;
        // The prefix is optional, so 66 characters with it and 64 without both pass.
        if (hex.substr(0, 2) == "0x") hex.remove_prefix(2);
        if (hex.size() != 64 || !all_hex(hex)) return ValueError::invalid_private_key;
    } else if (key == "ALCHEMY_KEY") {
        if (value.size() < 10 || !std::all_of(value.begin(), value.end(), is_alchemy_char))
            return ValueError::invalid_alchemy_key;
    } else if (key == "WALLET_ADDRESS" || key == "TARGET_WALLET") {
        // The length test must come first, because substr(2) throws on a text shorter than two
        // characters. 42 is "0x" plus 40 digits.
        if (value.size() != 42 || value.substr(0, 2) != "0x" || !all_hex(value.substr(2)))
            return ValueError::invalid_address;
    }
    return std::nullopt;
}

}  // namespace echolyte::settings

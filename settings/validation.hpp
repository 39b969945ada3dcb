#pragma once

#include <optional>
#include <string_view>

namespace echolyte::settings {

// The forms the settings must have before the program trades with them (the setup window and
// the headless start check the same rules).

/// Why a trimmed, non-empty value of a setting is refused.
enum class ValueError { invalid_private_key, invalid_alchemy_key, invalid_address };

/// Checks a trimmed, non-empty value: PRIVATE_KEY is 64 hexadecimal digits after an optional
/// "0x" (lower-case x); ALCHEMY_KEY is at least 10 letters, digits, '_' or '-'; WALLET_ADDRESS
/// and TARGET_WALLET are "0x" and 40 hexadecimal digits. nullopt when the value is valid; keys
/// without a rule are always valid.
[[nodiscard]] std::optional<ValueError> check_value(std::string_view key, std::string_view value);

}  // namespace echolyte::settings

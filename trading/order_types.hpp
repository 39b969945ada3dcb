#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace echolyte::trading {

/// Order side; the number is what the signed struct carries.
enum class Side : std::uint8_t { buy = 0, sell = 1 };

/// "BUY" / "SELL".
[[nodiscard]] constexpr std::string_view side_text(Side s) {
    return s == Side::buy ? "BUY" : "SELL";
}
/// Side from "BUY"/"SELL" (any case); nullopt otherwise.
[[nodiscard]] std::optional<Side> parse_side(std::string_view text);

/// How the exchange checks an order's signature.
enum class SignatureType : std::uint8_t {
    eoa = 0,               // the key's own address is the maker
    poly_proxy = 1,        // the exchange's proxy wallet
    poly_gnosis_safe = 2,  // a Safe owned by the key (the usual browser-wallet account)
    poly_1271 = 3,         // a deposit wallet contract (ERC-1271 envelope)
};

/// The default when the SIGNATURE_TYPE setting is absent.
inline constexpr SignatureType DEFAULT_SIGNATURE_TYPE = SignatureType::poly_gnosis_safe;

/// Parses "0".."3"; nullopt for anything else.
[[nodiscard]] std::optional<SignatureType> parse_signature_type(std::string_view text);

}  // namespace echolyte::trading

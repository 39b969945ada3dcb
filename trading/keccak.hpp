#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace echolyte::trading {

using Bytes32 = std::array<std::uint8_t, 32>;
using Address = std::array<std::uint8_t, 20>;

/// Keccak-256 (the Ethereum hash, not SHA3-256) of a byte range.
[[nodiscard]] Bytes32 keccak256(std::span<const std::uint8_t> data);
/// Keccak-256 of the bytes of a text.
[[nodiscard]] Bytes32 keccak256(std::string_view text);

/// Lower-case hex of the bytes, with a "0x" prefix when asked.
[[nodiscard]] std::string to_hex(std::span<const std::uint8_t> data, bool prefix = true);
/// Bytes of a hex text (optional "0x", either case, even length); nullopt when malformed.
[[nodiscard]] std::optional<std::vector<std::uint8_t>> from_hex(std::string_view text);

/// Parses "0x" + 40 hex digits (any case; the checksum is not enforced).
[[nodiscard]] std::optional<Address> parse_address(std::string_view text);
/// The EIP-55 mixed-case form of an address, with "0x".
[[nodiscard]] std::string checksum_address(const Address& address);

}  // namespace echolyte::trading

#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "trading/keccak.hpp"

namespace echolyte::trading {

/// Polygon mainnet.
inline constexpr std::uint64_t POLYGON_CHAIN_ID = 137;

/// Appends 32-byte ABI words and hashes them (the body of an EIP-712 struct hash).
class WordWriter {
  public:
    explicit WordWriter(std::size_t words) { m_buffer.reserve(words * 32); }
    void word(const Bytes32& w) { m_buffer.insert(m_buffer.end(), w.begin(), w.end()); }
    void uint(std::uint64_t v);
    void address(const Address& a);
    /// keccak256 of the text (EIP-712 encoding of `string` values).
    void text(std::string_view s) { word(keccak256(s)); }
    [[nodiscard]] Bytes32 hash() const { return keccak256(m_buffer); }

  private:
    std::vector<std::uint8_t> m_buffer;
};

/// A uint256 word from a decimal text (digits only, no sign); nullopt when malformed or too big.
[[nodiscard]] std::optional<Bytes32> uint256_from_decimal(std::string_view digits);

/// EIP-712 domain separator; with a verifying contract the domain type includes it.
[[nodiscard]] Bytes32 domain_separator(std::string_view name, std::string_view version,
                                       std::uint64_t chain_id,
                                       const std::optional<Address>& verifying_contract);

/// keccak256(0x19 0x01 ‖ domain separator ‖ struct hash).
[[nodiscard]] Bytes32 typed_data_digest(const Bytes32& domain_sep, const Bytes32& struct_hash);

}  // namespace echolyte::trading

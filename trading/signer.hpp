#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "trading/keccak.hpp"
#include "trading/result.hpp"

namespace echolyte::trading {

/// r ‖ s ‖ v with v = 27 or 28.
using Signature65 = std::array<std::uint8_t, 65>;

/// Holds one secp256k1 private key and signs digests with it (RFC 6979, low s). The key never
/// leaves the object: no accessor returns it, no text built here contains it, and it is wiped
/// when the object is destroyed. Signing is safe from several threads at once.
class Signer {
  public:
    /// A signer for a key of 64 hex digits with an optional "0x". The error text never
    /// repeats the key.
    [[nodiscard]] static Result<std::unique_ptr<Signer>> from_hex(std::string_view key_hex);
    ~Signer();
    Signer(const Signer&) = delete;
    Signer& operator=(const Signer&) = delete;

    /// The key's address, EIP-55 checksummed.
    [[nodiscard]] const std::string& address() const { return m_address_text; }
    [[nodiscard]] const Address& address_bytes() const { return m_address; }
    /// Signs a 32-byte digest.
    [[nodiscard]] Signature65 sign(const Bytes32& digest) const;

  private:
    Signer() = default;
    std::array<std::uint8_t, 32> m_key{};
    Address m_address{};
    std::string m_address_text;
};

/// The address whose key made a 65-byte r‖s‖v signature (v = 27/28 or 0/1) of the digest;
/// nullopt when the signature is malformed.
[[nodiscard]] std::optional<Address> recover_signer(const Bytes32& digest,
                                                    std::span<const std::uint8_t> signature);

/// Overwrites a buffer that held secret bytes (not optimised away).
void wipe(void* data, std::size_t size);
/// Overwrites and clears a text that held a secret.
void wipe(std::string& text);

}  // namespace echolyte::trading

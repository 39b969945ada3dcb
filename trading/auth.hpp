#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "trading/eip712.hpp"
#include "trading/result.hpp"
#include "trading/signer.hpp"

namespace echolyte::trading {

using Headers = std::vector<std::pair<std::string, std::string>>;

/// The fixed text of the L1 attestation.
inline constexpr std::string_view CLOB_AUTH_MESSAGE =
    "This message attests that I control the given wallet";

/// API credentials of the order interface. The secret and the passphrase are credentials:
/// never log or show them.
struct ApiCreds {
    std::string key;
    std::string secret;  // base64url
    std::string passphrase;
};

/// EIP-712 digest of ClobAuth(address, timestamp text, nonce, message) in the ClobAuthDomain.
[[nodiscard]] Bytes32 clob_auth_digest(const Address& address, std::int64_t timestamp,
                                       std::uint64_t nonce,
                                       std::uint64_t chain_id = POLYGON_CHAIN_ID);
/// The ClobAuthDomain separator for a chain.
[[nodiscard]] Bytes32 clob_auth_domain_separator(std::uint64_t chain_id = POLYGON_CHAIN_ID);
/// The ClobAuth struct hash.
[[nodiscard]] Bytes32 clob_auth_struct_hash(const Address& address, std::int64_t timestamp,
                                            std::uint64_t nonce);

/// L1 headers: POLY_ADDRESS, POLY_SIGNATURE, POLY_TIMESTAMP, POLY_NONCE.
[[nodiscard]] Headers l1_headers(const Signer& signer, std::int64_t timestamp,
                                 std::uint64_t nonce = 0,
                                 std::uint64_t chain_id = POLYGON_CHAIN_ID);

/// Decodes a base64url (or standard base64) secret, padding optional; nullopt when malformed.
[[nodiscard]] std::optional<std::string> decode_secret(std::string_view secret);
/// base64url (with '=' padding kept) of HMAC-SHA256(secret, timestamp + method + path + body).
/// The method is used as given; the path carries no query string. nullopt for a bad secret.
[[nodiscard]] std::optional<std::string> l2_signature(std::string_view secret,
                                                      std::int64_t timestamp,
                                                      std::string_view method,
                                                      std::string_view path, std::string_view body);
/// L2 headers: POLY_ADDRESS, POLY_SIGNATURE, POLY_TIMESTAMP, POLY_API_KEY, POLY_PASSPHRASE.
[[nodiscard]] Result<Headers> l2_headers(std::string_view address, const ApiCreds& creds,
                                         std::int64_t timestamp, std::string_view method,
                                         std::string_view path, std::string_view body = {});

/// Standard base64 with padding.
[[nodiscard]] std::string base64_encode(std::string_view data);

}  // namespace echolyte::trading

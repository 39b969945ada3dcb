/*
 * Builds the authentication headers for the order interface at its two levels. For L1, an EIP-712
 * ClobAuth message is hashed into a digest that the signer signs. For L2, the API secret is
 * decoded and keys an HMAC-SHA256 over timestamp, method, path and body. In both, the timestamp
 * that was signed is also sent as a header, so one value must serve both uses. Apart from a type
 * hash computed once, nothing is kept between calls.
 */
#include "trading/auth.hpp"

#include <array>

#include <openssl/evp.h>
#include <openssl/hmac.h>

namespace echolyte::trading {

namespace {

constexpr std::string_view B64 = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// Inverse of B64 that also takes the base64url characters, so '+' and '-' both give 62. Anything
// else gives -1, including '=' and whitespace, which makes decode_secret refuse the whole text.
int b64_value(char c) {
    if (c >= 'A' && c <= 'Z') return c - 'A';
    if (c >= 'a' && c <= 'z') return c - 'a' + 26;
    if (c >= '0' && c <= '9') return c - '0' + 52;
    if (c == '+' || c == '-') return 62;
    if (c == '/' || c == '_') return 63;
    return -1;
}

}  // namespace

Bytes32 clob_auth_domain_separator(std::uint64_t chain_id) {
    return domain_separator("ClobAuthDomain", "1", chain_id, std::nullopt);
}

Bytes32 clob_auth_struct_hash(const Address& address, std::int64_t timestamp, std::uint64_t nonce) {
    // The type string itself is hashed, so changing a name, a type or even a space in it changes
    // every digest.
    static const Bytes32 TYPE_HASH = keccak256(std::string_view(
        "ClobAuth(address address,string timestamp,uint256 nonce,string message)"));
    // Five words: the type hash, then the four fields in the order the type string lists them. The
    // timestamp goes in as decimal text because the type declares it a string.
    WordWriter w(5);
    w.word(TYPE_HASH);
    w.address(address);
    w.text(std::to_string(timestamp));
    w.uint(nonce);
    w.text(CLOB_AUTH_MESSAGE);
    return w.hash();
}

Bytes32 clob_auth_digest(const Address& address, std::int64_t timestamp, std::uint64_t nonce,
                         std::uint64_t chain_id) {
    return typed_data_digest(clob_auth_domain_separator(chain_id),
                             clob_auth_struct_hash(address, timestamp, nonce));
}

Headers l1_headers(const Signer& signer, std::int64_t timestamp, std::uint64_t nonce,
                   std::uint64_t chain_id) {
    const Bytes32 digest = clob_auth_digest(signer.address_bytes(), timestamp, nonce, chain_id);
    return {{"POLY_ADDRESS", signer.address()},
            {"POLY_SIGNATURE", to_hex(signer.sign(digest))},
            {"POLY_TIMESTAMP", std::to_string(timestamp)},
            {"POLY_NONCE", std::to_string(nonce)}};
}

std::string base64_encode(std::string_view data) {
    std::string out;
    out.reserve((data.size() + 2) / 3 * 4);
    std::size_t i = 0;
    for (; i + 2 < data.size(); i += 3) {
        // Each byte goes through unsigned char first; a negative char would otherwise sign-extend
        // and overwrite the higher bits of the group.
        const unsigned v = (static_cast<unsigned char>(data[i]) << 16) |
                           (static_cast<unsigned char>(data[i + 1]) << 8) |
                           static_cast<unsigned char>(data[i + 2]);
        out += B64[(v >> 18) & 63];
        out += B64[(v >> 12) & 63];
        out += B64[(v >> 6) & 63];
        out += B64[v & 63];
    }
    // One or two bytes are left over. The single byte "M" (0x4D) gives v = 0x4D0000, sextets 19
    // and 16, and so "TQ=="; two bytes give three characters and one '='.
    if (i < data.size()) {
        unsigned v = static_cast<unsigned char>(data[i]) << 16;
        if (i + 1 < data.size()) v |= static_cast<unsigned char>(data[i + 1]) << 8;
        out += B64[(v >> 18) & 63];
        out += B64[(v >> 12) & 63];
        out += (i + 1 < data.size()) ? B64[(v >> 6) & 63] : '=';
        out += '=';
    }
    return out;
}

std::optional<std::string> decode_secret(std::string_view secret) {
    while (!secret.empty() && secret.back() == '=') secret.remove_suffix(1);
    // A remainder of one character carries only 6 bits, too few for a byte, so such a length
    // cannot be valid.
    if (secret.empty() || secret.size() % 4 == 1) return std::nullopt;
    std::string out;
    out.reserve(secret.size() * 3 / 4);
    unsigned acc = 0;
    int bits = 0;
    for (char c : secret) {
        const int v = b64_value(c);
        if (v < 0) return std::nullopt;
        // Old bits are never cleared: they shift out of the unsigned value, and the mask below
        // picks the 8 wanted. The count runs 6, 12, 10, 8 before each output check, so it never
        // exceeds 12.
        acc = (acc << 6) | static_cast<unsigned>(v);
        bits += 6;
        if (bits >= 8) {
            bits -= 8;
            out.push_back(static_cast<char>((acc >> bits) & 0xff));
        }
    }
    return out;
}

std::optional<std::string> l2_signature(std::string_view secret, std::int64_t timestamp,
                                        std::string_view method, std::string_view path,
                                        std::string_view body) {
    auto key = decode_secret(secret);
    if (!key) return std::nullopt;
    std::string message = std::to_string(timestamp);
    message.append(method);
    message.append(path);
    message.append(body);
    std::array<unsigned char, EVP_MAX_MD_SIZE> mac{};
    unsigned int mac_len = 0;
    const unsigned char* ok = HMAC(EVP_sha256(), key->data(), static_cast<int>(key->size()),
                                   reinterpret_cast<const unsigned char*>(message.data()),
                                   message.size(), mac.data(), &mac_len);
    // Wiped before the result is tested, so the failure return leaves no decoded key behind
    // either.
    wipe(*key);
    if (ok == nullptr) return std::nullopt;
    std::string sig =
        base64_encode(std::string_view(reinterpret_cast<const char*>(mac.data()), mac_len));
    for (char& c : sig) {
        if (c == '+') c = '-';
        if (c == '/') c = '_';
    }
    return sig;
}

Result<Headers> l2_headers(std::string_view address, const ApiCreds& creds, std::int64_t timestamp,
                           std::string_view method, std::string_view path, std::string_view body) {
    auto sig = l2_signature(creds.secret, timestamp, method, path, body);
    if (!sig) return Result<Headers>::fail("invalid API secret (not base64)");
    return Result<Headers>::ok(Headers{{"POLY_ADDRESS", std::string(address)},
                                       {"POLY_SIGNATURE", std::move(*sig)},
                                       {"POLY_TIMESTAMP", std::to_string(timestamp)},
                                       {"POLY_API_KEY", creds.key},
                                       {"POLY_PASSPHRASE", creds.passphrase}});
}

}  // namespace echolyte::trading

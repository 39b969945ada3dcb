/*
 * Hashes with Keccak-256 through Crypto++ and converts between raw bytes, hex text and 20-byte
 * addresses. parse_address builds on from_hex, and checksum_address combines to_hex with the hash
 * to choose the case of its letters.
 */
#include "trading/keccak.hpp"

#include <cryptopp/keccak.h>

namespace echolyte::trading {

namespace {

int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    // No digit has a negative value, so from_hex can test for bad characters after converting both
    // halves of a byte.
    return -1;
}

}  // namespace

Bytes32 keccak256(std::span<const std::uint8_t> data) {
    CryptoPP::Keccak_256 hash;
    hash.Update(data.data(), data.size());
    Bytes32 out{};
    hash.Final(out.data());
    return out;
}

Bytes32 keccak256(std::string_view text) {
    return keccak256(std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
}

std::string to_hex(std::span<const std::uint8_t> data, bool prefix) {
    static constexpr char DIGITS[] = "0123456789abcdef";
    std::string out;
    out.reserve(data.size() * 2 + 2);
    if (prefix) out = "0x";
    for (std::uint8_t b : data) {
        out.push_back(DIGITS[b >> 4]);
        out.push_back(DIGITS[b & 0x0f]);
    }
    return out;
}

std::optional<std::vector<std::uint8_t>> from_hex(std::string_view text) {
    if (text.size() >= 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X'))
        text.remove_prefix(2);
    // Measured after the prefix is gone; a bare "0x" passes and gives an empty vector, not
    // nullopt.
    if (text.size() % 2 != 0) return std::nullopt;
    std::vector<std::uint8_t> out(text.size() / 2);
    for (std::size_t i = 0; i < out.size(); ++i) {
        int hi = hex_value(text[2 * i]);
        int lo = hex_value(text[2 * i + 1]);
        if (hi < 0 || lo < 0) return std::nullopt;
        out[i] = static_cast<std::uint8_t>(hi * 16 + lo);
    }
    return out;
}

std::optional<Address> parse_address(std::string_view text) {
    // from_hex takes text without a prefix, so 42 plain hex digits would decode to 21 bytes; the
    // prefix is required here.
    if (text.size() != 42 || text[0] != '0' || (text[1] != 'x' && text[1] != 'X'))
        return std::nullopt;
    auto bytes = from_hex(text);
    if (!bytes || bytes->size() != 20) return std::nullopt;
    Address out{};
    std::copy(bytes->begin(), bytes->end(), out.begin());
    return out;
}

std::string checksum_address(const Address& address) {
    const std::string lower = to_hex(address, false);
    // The hash covers the 40 lower-case characters without "0x", not the 20 address bytes.
    const Bytes32 h = keccak256(std::string_view(lower));
    std::string out = "0x";
    out.reserve(42);
    for (std::size_t i = 0; i < lower.size(); ++i) {
        char c = lower[i];
        // Character i is paired with hex digit i of the hash, high half first: a first hash byte
        // of 0x93 raises a letter at index 0 (9) but not at index 1 (3).
        const int nibble = (i % 2 == 0) ? (h[i / 2] >> 4) : (h[i / 2] & 0x0f);
        if (c >= 'a' && c <= 'f' && nibble >= 8) c = static_cast<char>(c - 'a' + 'A');
        out.push_back(c);
    }
    return out;
}

}  // namespace echolyte::trading

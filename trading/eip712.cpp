/*
 * Builds the byte strings that EIP-712 hashes. Callers append 32-byte big-endian words to a
 * WordWriter, whose hash covers the whole buffer, so the order of the appends is part of the
 * result. domain_separator fills such a buffer itself, and typed_data_digest joins its result with
 * a struct hash into the final digest.
 */
#include "trading/eip712.hpp"

namespace echolyte::trading {

void WordWriter::uint(std::uint64_t v) {
    // The low byte goes to index 31 and the rest follow leftwards, so 137 becomes 31 zero bytes
    // and then 0x89.
    Bytes32 w{};
    for (int i = 31; i >= 24; --i) {
        w[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(v & 0xff);
        v >>= 8;
    }
    word(w);
}

void WordWriter::address(const Address& a) {
    Bytes32 w{};
    // The 20 bytes are right-aligned: 12 zero bytes stay in front.
    std::copy(a.begin(), a.end(), w.begin() + 12);
    word(w);
}

std::optional<Bytes32> uint256_from_decimal(std::string_view digits) {
    // 2^256 has 78 digits; anything longer cannot fit.
    if (digits.empty() || digits.size() > 78) return std::nullopt;
    for (char c : digits)
        if (c < '0' || c > '9') return std::nullopt;
    Bytes32 out{};
    if (digits.size() <= 19) {  // fits in 64 bits: the common short case without bignum
        std::uint64_t v = 0;
        for (char c : digits) v = v * 10 + static_cast<std::uint64_t>(c - '0');
        for (int i = 31; i >= 24; --i) {
            out[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(v & 0xff);
            v >>= 8;
        }
        return out;
    }
    // Schoolbook base-10 accumulation into 32 big-endian bytes, with overflow detection.
    for (char c : digits) {
        // A byte step yields at most 255 * 10 + 9 = 2559, so the carry never exceeds 9.
        unsigned carry = static_cast<unsigned>(c - '0');
        for (int i = 31; i >= 0; --i) {
            const unsigned v = out[static_cast<std::size_t>(i)] * 10u + carry;
            out[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(v & 0xff);
            carry = v >> 8;
        }
        // A carry out of the top byte means the value reached 2^256, which a 78-digit text can
        // still do.
        if (carry != 0) return std::nullopt;
    }
    return out;
}

Bytes32 domain_separator(std::string_view name, std::string_view version, std::uint64_t chain_id,
                         const std::optional<Address>& verifying_contract) {
    static const Bytes32 WITH_CONTRACT = keccak256(std::string_view(
        "EIP712Domain(string name,string version,uint256 chainId,address verifyingContract)"));
    static const Bytes32 WITHOUT_CONTRACT =
        keccak256(std::string_view("EIP712Domain(string name,string version,uint256 chainId)"));
    WordWriter w(5);
    // The type hash must name exactly the fields appended below, so both depend on
    // verifying_contract.
    w.word(verifying_contract ? WITH_CONTRACT : WITHOUT_CONTRACT);
    w.text(name);
    w.text(version);
    w.uint(chain_id);
    if (verifying_contract) w.address(*verifying_contract);
    return w.hash();
}

Bytes32 typed_data_digest(const Bytes32& domain_sep, const Bytes32& struct_hash) {
    std::array<std::uint8_t, 66> buf{};
    buf[0] = 0x19;
    buf[1] = 0x01;
    std::copy(domain_sep.begin(), domain_sep.end(), buf.begin() + 2);
    std::copy(struct_hash.begin(), struct_hash.end(), buf.begin() + 34);
    return keccak256(buf);
}

}  // namespace echolyte::trading

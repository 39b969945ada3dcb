/*
 * Turns a hex private key into a signer, signs digests, and recovers the signing address from a
 * signature. Keys enter through Signer::from_hex, which checks them before handing out an object,
 * so sign() can rely on a valid key. Both creation and recovery derive the address through
 * address_of(), which makes their results directly comparable. The libsecp256k1 calls share one
 * lazily made context, and wipe() clears key and seed bytes.
 */
#include "trading/signer.hpp"

#include <openssl/crypto.h>
#include <openssl/rand.h>
#include <secp256k1.h>
#include <secp256k1_recovery.h>

namespace echolyte::trading {

namespace {

// One context for the process: signing and recovery only read it, so threads share it.
const secp256k1_context* context() {
    // A function-local static is initialised once even when several threads arrive together, so
    // the blinding below is finished before another thread sees the context.
    static const secp256k1_context* ctx = [] {
        // (Both flags are one value in current libsecp256k1.)
        secp256k1_context* c =  // NOLINTNEXTLINE(misc-redundant-expression)
            secp256k1_context_create(SECP256K1_CONTEXT_SIGN | SECP256K1_CONTEXT_VERIFY);
        std::array<unsigned char, 32> seed{};
        // Blinding only hardens against side channels; signing works without it.
        if (RAND_bytes(seed.data(), static_cast<int>(seed.size())) == 1 &&
            secp256k1_context_randomize(c, seed.data()) != 1) {
            seed.fill(0);
        }
        wipe(seed.data(), seed.size());
        return c;
    }();
    return ctx;
}

// The uncompressed form is one prefix byte and then the 64 bytes of the two coordinates. Ethereum
// hashes only those 64, hence raw.data() + 1, and keeps the last 20 of the 32 hash bytes, hence
// begin() + 12.
Address address_of(const secp256k1_pubkey& pub) {
    std::array<unsigned char, 65> raw{};
    std::size_t len = raw.size();
    secp256k1_ec_pubkey_serialize(context(), raw.data(), &len, &pub, SECP256K1_EC_UNCOMPRESSED);
    const Bytes32 h = keccak256(std::span<const std::uint8_t>(raw.data() + 1, 64));
    Address a{};
    std::copy(h.begin() + 12, h.end(), a.begin());
    return a;
}

int hex_digit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

}  // namespace

void wipe(void* data, std::size_t size) {
    if (data != nullptr && size > 0) OPENSSL_cleanse(data, size);
}

void wipe(std::string& text) {
    // Must come before clear(), which sets the size to zero and would leave nothing to overwrite.
    wipe(text.data(), text.size());
    text.clear();
}

Result<std::unique_ptr<Signer>> Signer::from_hex(std::string_view key_hex) {
    using R = Result<std::unique_ptr<Signer>>;
    if (key_hex.size() >= 2 && key_hex[0] == '0' && (key_hex[1] == 'x' || key_hex[1] == 'X'))
        key_hex.remove_prefix(2);
    if (key_hex.size() != 64)
        return R::fail("invalid private key: expected 64 hex digits, got " +
                       std::to_string(key_hex.size()) + " characters");
    // Made before the digits are read, so they are decoded straight into m_key; each failing
    // return below destroys the object, and its destructor wipes what was decoded so far.
    std::unique_ptr<Signer> s(new Signer());
    for (std::size_t i = 0; i < 32; ++i) {
        const int hi = hex_digit(key_hex[2 * i]);
        const int lo = hex_digit(key_hex[2 * i + 1]);
        if (hi < 0 || lo < 0) return R::fail("invalid private key: not a hex number");
        s->m_key[i] = static_cast<std::uint8_t>(hi * 16 + lo);
    }
    // Rejects zero and numbers not below the order of the curve, which 64 hex digits can still
    // express.
    if (secp256k1_ec_seckey_verify(context(), s->m_key.data()) != 1)
        return R::fail("invalid private key: out of range for secp256k1");
    secp256k1_pubkey pub;
    if (secp256k1_ec_pubkey_create(context(), &pub, s->m_key.data()) != 1)
        return R::fail("invalid private key: no public key");
    s->m_address = address_of(pub);
    s->m_address_text = checksum_address(s->m_address);
    return R::ok(std::move(s));
}

Signer::~Signer() {
    wipe(m_key.data(), m_key.size());
}

Signature65 Signer::sign(const Bytes32& digest) const {
    secp256k1_ecdsa_recoverable_signature sig;
    // The default nonce function is RFC 6979; the result has a low s, as Ethereum requires.
    secp256k1_ecdsa_sign_recoverable(context(), &sig, digest.data(), m_key.data(), nullptr,
                                     nullptr);
    Signature65 out{};
    int recid = 0;
    secp256k1_ecdsa_recoverable_signature_serialize_compact(context(), out.data(), &recid, &sig);
    // The compact form fills bytes 0 to 63 and reports the recovery id apart; id 1 becomes v = 28.
    out[64] = static_cast<std::uint8_t>(27 + recid);
    return out;
}

std::optional<Address> recover_signer(const Bytes32& digest,
                                      std::span<const std::uint8_t> signature) {
    if (signature.size() != 65) return std::nullopt;
    int v = signature[64];
    // Brings both conventions to a recovery id: 28 becomes 1, and 1 stays 1. Values such as 26 or
    // 31 (which becomes 4) fail the range check below.
    if (v >= 27) v -= 27;
    if (v < 0 || v > 3) return std::nullopt;
    secp256k1_ecdsa_recoverable_signature sig;
    if (secp256k1_ecdsa_recoverable_signature_parse_compact(context(), &sig, signature.data(), v) !=
        1)
        return std::nullopt;
    secp256k1_pubkey pub;
    if (secp256k1_ecdsa_recover(context(), &pub, &sig, digest.data()) != 1) return std::nullopt;
    return address_of(pub);
}

}  // namespace echolyte::trading

/*
 * Turns a trade request into a signed exchange order and the JSON text that posts it.
 * build_signed_order rounds and checks the price, converts the amounts, picks the exchange domain,
 * maker and signer, then hashes and signs; order_post_body writes the result out. The hash is
 * computed from the texts stored in SignedOrder, so a signed field changed afterwards no longer
 * matches digest or signature. Shared state is limited to cached hashes and domain separators,
 * plus per-thread storage for an unusual domain and the salt generator.
 */
#include "trading/order_builder.hpp"

#include <array>
#include <charconv>
#include <cmath>
#include <random>

#include "trading/amounts.hpp"
#include "trading/eip712.hpp"

namespace echolyte::trading {

namespace {

// Hashed as is, so spelling, spacing and field order are part of what is signed; order_struct_hash
// must write its words in this same order. The 186 characters also travel inside deposit-wallet
// signatures.
constexpr std::string_view ORDER_TYPE =
    "Order(uint256 salt,address maker,address signer,uint256 tokenId,uint256 makerAmount,"
    "uint256 takerAmount,uint8 side,uint8 signatureType,uint256 timestamp,bytes32 metadata,"
    "bytes32 builder)";
constexpr std::string_view EXCHANGE_NAME = "Polymarket CTF Exchange";

const Bytes32& order_type_hash() {
    static const Bytes32 h = keccak256(ORDER_TYPE);
    return h;
}

// For the contract constants: the parse result is dereferenced unchecked, so other text needs
// parse_address and a test.
Address const_address(std::string_view text) {
    return *parse_address(text);
}

std::optional<Bytes32> parse_bytes32(std::string_view text) {
    if (text.size() != 66) return std::nullopt;
    auto bytes = from_hex(text);
    if (!bytes || bytes->size() != 32) return std::nullopt;
    Bytes32 out{};
    std::copy(bytes->begin(), bytes->end(), out.begin());
    return out;
}

std::string u64_text(std::uint64_t v) {
    std::array<char, 24> buf{};
    auto res = std::to_chars(buf.data(), buf.data() + buf.size(), v);
    return {buf.data(), res.ptr};
}

/// The price moved onto the tick's grid when the tick is coarser than its decimal places
/// (0.005, 0.0025): the exchange refuses an off-tick price outright.
double snap_to_tick(double p, double tick, int price_decimals) {
    const double scale = std::pow(10.0, price_decimals);
    // Whole units avoid binary fractions. With tick 0.005 and 3 decimals, 0.013 is 13 units and
    // the step 5: (13 + 2) / 5 = 3, so 15 units or 0.015, while 0.012 gives 0.010. With tick 0.01
    // and 2 decimals the step is 1 and the price returns unchanged.
    const long long units = std::llround(p * scale);
    const long long step = std::llround(tick * scale);
    if (step <= 1 || units % step == 0) return p;
    const long long snapped = ((units + step / 2) / step) * step;
    return static_cast<double>(snapped) / scale;
}

}  // namespace

bool is_protocol_v2_position(std::string_view token_id) {
    const auto word = uint256_from_decimal(token_id);
    if (!word) return false;
    // Bits 40..103 of the big-endian word are bytes 19..26.
    for (std::size_t i = 19; i <= 26; ++i)
        if ((*word)[i] != 0) return false;
    return true;
}

ExchangeDomain select_exchange(std::string_view token_id, bool neg_risk, int version_override) {
    // An override of 2 wins even over a Protocol V2 position id, since the token is examined for 0
    // alone.
    if (version_override == 3 || (version_override == 0 && is_protocol_v2_position(token_id)))
        return {3, EXCHANGE_V3};
    return {2, neg_risk ? NEG_RISK_CTF_EXCHANGE_V2 : CTF_EXCHANGE_V2};
}

const Bytes32& exchange_domain_separator(const ExchangeDomain& domain) {
    // Computed once, on the first call, with thread-safe initialisation. The contract is compared
    // as text, so the same address in other letter case misses these three and is computed below.
    static const Bytes32 CTF =
        domain_separator(EXCHANGE_NAME, "2", POLYGON_CHAIN_ID, const_address(CTF_EXCHANGE_V2));
    static const Bytes32 NEG = domain_separator(EXCHANGE_NAME, "2", POLYGON_CHAIN_ID,
                                                const_address(NEG_RISK_CTF_EXCHANGE_V2));
    static const Bytes32 V3 =
        domain_separator(EXCHANGE_NAME, "3", POLYGON_CHAIN_ID, const_address(EXCHANGE_V3));
    if (domain.version == 3 && domain.contract == EXCHANGE_V3) return V3;
    if (domain.version == 2 && domain.contract == NEG_RISK_CTF_EXCHANGE_V2) return NEG;
    if (domain.version == 2 && domain.contract == CTF_EXCHANGE_V2) return CTF;
    // Any other pairing (only reachable by hand-made orders): computed on the spot.
    thread_local Bytes32 other{};
    // Overwrites this thread's previous unusual domain, so a caller must copy that value before
    // asking for another.
    other = domain_separator(EXCHANGE_NAME, domain.version == 3 ? "3" : "2", POLYGON_CHAIN_ID,
                             parse_address(domain.contract));
    return other;
}

Result<Bytes32> order_struct_hash(const SignedOrder& o) {
    using R = Result<Bytes32>;
    const auto maker = parse_address(o.maker);
    const auto signer = parse_address(o.signer);
    const auto token = uint256_from_decimal(o.token_id);
    const auto maker_amount = uint256_from_decimal(o.maker_amount);
    const auto taker_amount = uint256_from_decimal(o.taker_amount);
    const auto timestamp = uint256_from_decimal(o.timestamp_ms);
    const auto metadata = parse_bytes32(o.metadata);
    const auto builder = parse_bytes32(o.builder);
    if (!maker) return R::fail("invalid maker address");
    if (!signer) return R::fail("invalid signer address");
    if (!token) return R::fail("invalid token id");
    if (!maker_amount || !taker_amount) return R::fail("invalid order amounts");
    if (!timestamp) return R::fail("invalid order timestamp");
    if (!metadata || !builder) return R::fail("invalid metadata or builder");
    // The type hash plus the eleven fields of ORDER_TYPE. Expiration is not among them, so the
    // signature does not cover it; the side is hashed as a number although the posted body spells
    // it as text.
    WordWriter w(12);
    w.word(order_type_hash());
    w.uint(o.salt);
    w.address(*maker);
    w.address(*signer);
    w.word(*token);
    w.word(*maker_amount);
    w.word(*taker_amount);
    w.uint(static_cast<std::uint64_t>(o.side));
    w.uint(static_cast<std::uint64_t>(o.signature_type));
    w.word(*timestamp);
    w.word(*metadata);
    w.word(*builder);
    return R::ok(w.hash());
}

Result<Bytes32> order_digest(const SignedOrder& o) {
    auto sh = order_struct_hash(o);
    if (!sh) return sh;
    return Result<Bytes32>::ok(typed_data_digest(exchange_domain_separator(o.domain), *sh));
}

Bytes32 deposit_wallet_digest(const Bytes32& domain_sep, const Bytes32& struct_hash,
                              const Address& wallet) {
    // EIP-712 appends the definition of a referenced struct to the type that uses it, hence
    // ORDER_TYPE at the end; the order itself enters as its struct hash.
    static const Bytes32 TYPE_HASH = keccak256(
        std::string("TypedDataSign(Order contents,string name,string version,uint256 chainId,"
                    "address verifyingContract,bytes32 salt)") +
        std::string(ORDER_TYPE));
    WordWriter w(7);
    w.word(TYPE_HASH);
    w.word(struct_hash);
    w.text("DepositWallet");
    w.text("1");
    w.uint(POLYGON_CHAIN_ID);
    w.address(wallet);
    w.word(Bytes32{});
    return typed_data_digest(domain_sep, w.hash());
}

Result<SignedOrder> build_signed_order(const Signer& signer, const Wallet& wallet,
                                       const OrderArgs& args, std::uint64_t salt,
                                       std::uint64_t timestamp_ms) {
    using R = Result<SignedOrder>;
    const auto rc = round_config(args.tick_size);
    if (!rc) return R::fail("invalid tick size (" + args.tick_size + ")");
    // NaN would slip past the range check below, as both of its comparisons are false.
    if (!std::isfinite(args.price) || !std::isfinite(args.size))
        return R::fail("invalid price or size");
    const double tick = std::strtod(args.tick_size.c_str(), nullptr);
    // The snapped price is what gets checked and signed, while the error text quotes the price
    // asked for.
    const double price = snap_to_tick(round_normal(args.price, rc->price), tick, rc->price);
    if (price < tick || price > 1.0 - tick)
        return R::fail("invalid price (" + shortest_text(args.price) + "), min: " + args.tick_size +
                       " - max: " + shortest_text(1.0 - tick));
    if (!uint256_from_decimal(args.token_id)) return R::fail("invalid token id");

    const RawAmounts raw = limit_order_raw_amounts(args.side, price, args.size, *rc);
    auto maker_amount = to_base_units(raw.maker);
    auto taker_amount = to_base_units(raw.taker);
    // A size so small that either amount becomes zero is refused here, before anything is signed.
    if (!maker_amount || !taker_amount || *maker_amount == "0" || *taker_amount == "0")
        return R::fail("invalid order size (" + shortest_text(args.size) + ")");

    SignedOrder o;
    o.salt = salt;
    o.token_id = args.token_id;
    o.maker_amount = std::move(*maker_amount);
    o.taker_amount = std::move(*taker_amount);
    o.side = args.side;
    o.signature_type = wallet.signature_type;
    o.timestamp_ms = u64_text(timestamp_ms);
    o.expiration = u64_text(args.expiration);
    o.domain = select_exchange(args.token_id, args.neg_risk, args.exchange_version);

    // Stays empty for an EOA order; the cases below that dereference it are reached only after the
    // parse succeeded.
    std::optional<Address> funder;
    if (wallet.signature_type != SignatureType::eoa) {
        funder = parse_address(wallet.funder);
        if (!funder) return R::fail("invalid funder address");
    }
    switch (wallet.signature_type) {
        case SignatureType::eoa:
            o.maker = signer.address();
            o.signer = signer.address();
            break;
        case SignatureType::poly_proxy:
        case SignatureType::poly_gnosis_safe:
            o.maker = checksum_address(*funder);
            o.signer = signer.address();
            break;
        // The wallet contract is named as signer because it validates the signature itself
        // (EIP-1271), though the owner's key still signs. Proxy and Safe orders name the key's own
        // address instead.
        case SignatureType::poly_1271:
            o.maker = checksum_address(*funder);
            o.signer = o.maker;
            break;
        default:
            return R::fail("invalid signature type");
    }

    auto struct_hash = order_struct_hash(o);
    if (!struct_hash) return R::fail(struct_hash.error());
    const Bytes32& domain_sep = exchange_domain_separator(o.domain);
    // Kept as the order's hash for all signature types, although a deposit wallet's key signs a
    // different digest.
    o.digest = typed_data_digest(domain_sep, *struct_hash);
    if (wallet.signature_type != SignatureType::poly_1271) {
        o.signature = to_hex(signer.sign(o.digest));
        return R::ok(std::move(o));
    }
    // Deposit wallet: inner signature ‖ domain separator ‖ contents hash ‖ type ‖ uint16 length.
    const Signature65 inner = signer.sign(deposit_wallet_digest(domain_sep, *struct_hash, *funder));
    // With the 186-character type text this comes to 65 + 32 + 32 + 186 + 2 = 317 bytes. The
    // length is written high byte first, 0x00 then 0xba.
    std::vector<std::uint8_t> env;
    env.reserve(65 + 32 + 32 + ORDER_TYPE.size() + 2);
    env.insert(env.end(), inner.begin(), inner.end());
    env.insert(env.end(), domain_sep.begin(), domain_sep.end());
    env.insert(env.end(), struct_hash->begin(), struct_hash->end());
    env.insert(env.end(), ORDER_TYPE.begin(), ORDER_TYPE.end());
    env.push_back(static_cast<std::uint8_t>(ORDER_TYPE.size() >> 8));
    env.push_back(static_cast<std::uint8_t>(ORDER_TYPE.size() & 0xff));
    o.signature = to_hex(env);
    return R::ok(std::move(o));
}

std::string order_post_body(const SignedOrder& o, std::string_view owner,
                            std::string_view order_type, bool post_only, bool defer_exec) {
    // Key order as the exchange's official client writes it; every value but `owner` and
    // `orderType` is digits or hex, so only those two need escaping.
    auto quoted = [](std::string_view s) {
        std::string out = "\"";
        for (char c : s) {
            const auto u = static_cast<unsigned char>(c);
            if (c == '"' || c == '\\') {
                out += '\\';
                out += c;
            } else if (u < 0x20) {
                static constexpr char HEX[] = "0123456789abcdef";
                out += "\\u00";
                out += HEX[u >> 4];
                out += HEX[u & 0x0f];
            } else {
                out += c;
            }
        }
        out += '"';
        return out;
    };
    std::string b;
    b.reserve(1024 + o.signature.size());
    b += "{\"deferExec\":";
    b += defer_exec ? "true" : "false";
    b += ",\"postOnly\":";
    b += post_only ? "true" : "false";
    // Salt and signature type are bare JSON numbers, while amounts and times are quoted text.
    b += ",\"order\":{\"salt\":" + u64_text(o.salt);
    b += ",\"maker\":\"" + o.maker;
    b += "\",\"signer\":\"" + o.signer;
    b += "\",\"tokenId\":\"" + o.token_id;
    b += "\",\"makerAmount\":\"" + o.maker_amount;
    b += "\",\"takerAmount\":\"" + o.taker_amount;
    b += "\",\"side\":\"";
    b += side_text(o.side);
    b += "\",\"signatureType\":" + std::to_string(static_cast<int>(o.signature_type));
    b += ",\"timestamp\":\"" + o.timestamp_ms;
    b += "\",\"expiration\":\"" + o.expiration;
    b += "\",\"metadata\":\"" + o.metadata;
    b += "\",\"builder\":\"" + o.builder;
    b += "\",\"signature\":\"" + o.signature;
    b += "\"},\"owner\":" + quoted(owner);
    b += ",\"orderType\":" + quoted(order_type);
    b += "}";
    return b;
}

std::uint64_t random_salt() {
    thread_local std::mt19937_64 gen{std::random_device{}()};
    // One generator per thread, seeded once, needs no lock. The mask keeps the low 53 bits, 0 to
    // 9007199254740991.
    return gen() & ((std::uint64_t{1} << 53) - 1);
}

}  // namespace echolyte::trading

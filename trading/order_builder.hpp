#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "trading/keccak.hpp"
#include "trading/order_types.hpp"
#include "trading/result.hpp"
#include "trading/signer.hpp"

namespace echolyte::trading {

// Exchange contracts on Polygon (CLOB V2 and Protocol V2).
inline constexpr std::string_view CTF_EXCHANGE_V2 = "0xE111180000d2663C0091e4f400237545B87B996B";
inline constexpr std::string_view NEG_RISK_CTF_EXCHANGE_V2 =
    "0xe2222d279d744050d28e00520010520000310F59";
inline constexpr std::string_view EXCHANGE_V3 = "0xe3333700cA9d93003F00f0F71f8515005F6c00Aa";
inline constexpr std::string_view ZERO_BYTES32 =
    "0x0000000000000000000000000000000000000000000000000000000000000000";

/// The EIP-712 domain an order is signed for.
struct ExchangeDomain {
    int version = 2;                              // "2" CTF tokens, "3" Protocol V2 positions
    std::string_view contract = CTF_EXCHANGE_V2;  // verifyingContract
};

/// True when the token id is a Protocol V2 position id (bits 40..103 all zero), which trades
/// on ExchangeV3. False for CTF token ids and for text that is not a uint256.
[[nodiscard]] bool is_protocol_v2_position(std::string_view token_id);

/// The domain for a token: ExchangeV3 / "3" for a Protocol V2 position (neg-risk ignored);
/// otherwise "2" on the neg-risk or the plain CTF exchange. version_override 2 or 3 forces the
/// version (3 → ExchangeV3; 2 → by neg_risk); 0 routes by token.
[[nodiscard]] ExchangeDomain select_exchange(std::string_view token_id, bool neg_risk,
                                             int version_override = 0);

/// What the caller wants to trade.
struct OrderArgs {
    std::string token_id;
    Side side = Side::buy;
    double price = 0.0;  // pUSD per share
    double size = 0.0;   // shares
    std::string tick_size = "0.01";
    bool neg_risk = false;
    int exchange_version = 0;      // 0 = by token, 2 or 3 = forced
    std::uint64_t expiration = 0;  // Unix seconds, 0 = none (GTC)
};

/// The account an order is made for.
struct Wallet {
    SignatureType signature_type = DEFAULT_SIGNATURE_TYPE;
    std::string funder;  // the wallet holding the funds; ignored for EOA orders
};

/// A signed order with every field in its wire form.
struct SignedOrder {
    std::uint64_t salt = 0;
    std::string maker;
    std::string signer;
    std::string token_id;
    std::string maker_amount;  // 6-decimal base units
    std::string taker_amount;
    Side side = Side::buy;
    SignatureType signature_type = SignatureType::eoa;
    std::string timestamp_ms;
    std::string expiration = "0";
    std::string metadata = std::string(ZERO_BYTES32);
    std::string builder = std::string(ZERO_BYTES32);
    std::string signature;  // "0x" + hex
    ExchangeDomain domain;
    Bytes32 digest{};  // the order's EIP-712 digest (its hash)
};

/// The EIP-712 struct hash of the order's signed fields.
[[nodiscard]] Result<Bytes32> order_struct_hash(const SignedOrder& order);
/// The order's EIP-712 digest for its domain, recomputed from its fields.
[[nodiscard]] Result<Bytes32> order_digest(const SignedOrder& order);
/// The domain separator of an exchange domain (cached per domain).
[[nodiscard]] const Bytes32& exchange_domain_separator(const ExchangeDomain& domain);

/// The digest that a deposit-wallet (type 3) owner signs: the ERC-7739 TypedDataSign wrapper of
/// the order's struct hash for the wallet contract.
[[nodiscard]] Bytes32 deposit_wallet_digest(const Bytes32& domain_sep, const Bytes32& struct_hash,
                                            const Address& wallet);

/// Builds and signs a limit order: amounts by the tick's rounding, the price checked against the
/// tick (tick ≤ price ≤ 1 − tick), signer/maker by signature type. Pure: salt and time given.
[[nodiscard]] Result<SignedOrder> build_signed_order(const Signer& signer, const Wallet& wallet,
                                                     const OrderArgs& args, std::uint64_t salt,
                                                     std::uint64_t timestamp_ms);

/// The exact POST /order body.
[[nodiscard]] std::string order_post_body(const SignedOrder& order, std::string_view owner,
                                          std::string_view order_type = "GTC",
                                          bool post_only = false, bool defer_exec = false);

/// A random salt below 2^53 (a JSON number any client reads exactly).
[[nodiscard]] std::uint64_t random_salt();

}  // namespace echolyte::trading

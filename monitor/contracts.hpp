#pragma once

#include <array>
#include <string_view>

namespace echolyte::monitor {

// Public identifiers of the exchange on Polygon mainnet (chain id 137).

/// The original exchange contract (fills of markets created before the V2 exchanges).
inline constexpr std::string_view CTF_CONTRACT = "0x4bFb41d5B3570DeFd03C39a9A4D8dE6Bd8B8982E";
/// The original neg-risk exchange contract.
inline constexpr std::string_view NEGRISK_CONTRACT = "0xC5d563A36AE78145C45a50134d48A1215220f80a";
/// OrderFilled of the original exchange: maker asset id, taker asset id, amounts, fee.
inline constexpr std::string_view ORDER_FILLED_TOPIC =
    "0xd0a08e8c493f9c94f29311604c9de1b4e8c8d4c06bd0c789af57f2d65bfec0f6";
/// The neg-risk event whose transaction is looked up in the activity feed.
inline constexpr std::string_view NEGRISK_TOPIC =
    "0xb608d2bf25d8b4b744ba23ce2ea9802ea955e216c064a62f42152fbf98958d24";

/// The exchanges that carry every new fill: CTF Exchange V2, Neg Risk CTF Exchange V2 and
/// ExchangeV3 (Protocol V2 positions).
inline constexpr std::array<std::string_view, 3> CURRENT_EXCHANGES = {
    "0xE111180000d2663C0091e4f400237545B87B996B",
    "0xe2222d279d744050d28e00520010520000310F59",
    "0xe3333700cA9d93003F00f0F71f8515005F6c00Aa",
};
/// OrderFilled of the current exchanges: side, token id, maker and taker amounts, fee, ...
inline constexpr std::string_view ORDER_FILLED_V2_TOPIC =
    "0xd543adfd945773f1a62f74f0ee55a5e3b9b1a28262980ba90b1a89f2ea84d8ee";

}  // namespace echolyte::monitor

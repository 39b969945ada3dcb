#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/market_info.hpp"

namespace echolyte::monitor {

// Market names and order parameters of a token, from the markets API ("Gamma",
// GET /markets/keyset?clob_token_ids=ID (position_ids=ID for a Protocol V2 position)&closed=any)
// and, when Gamma does not answer with the token, from the order book
// (GET /markets-by-token/{id}, then GET /markets/{condition_id}).

/// The markets API's route for a lookup by token: it lists closed markets when asked
/// (`closed=any`), where the deprecated /markets leaves them out by default.
inline constexpr const char* GAMMA_MARKETS_ROUTE = "/markets/keyset";

/// Which service answers a lookup.
inline constexpr const char* SOURCE_GAMMA = "gamma";
inline constexpr const char* SOURCE_CLOB = "clob";

/// One market as a listing describes it.
struct MarketListing {
    std::string question;
    /// Every outcome token of the market with its outcome name, in the listing's order.
    std::vector<std::pair<std::string, std::string>> tokens;
    /// The parameters shared by every token of the market.
    core::MarketInfo info;
    /// The taker fee rate of the markets API's fee schedule (0 when fees are off); nothing when
    /// the listing does not say (the order book's listing never does).
    std::optional<double> fee_rate;

    /// The outcome name of a token of this market; nothing when the market does not list it.
    [[nodiscard]] std::optional<std::string> outcome_of(const std::string& token_id) const;
};

/// The answer of one lookup.
struct MarketLookup {
    enum class Status {
        found,    ///< `market` lists the token
        unknown,  ///< the services answered, and none lists the token
        failed,   ///< a service could not be asked or gave an unreadable answer
    };
    Status status = Status::failed;
    std::optional<MarketListing> market;
    /// What failed, for status `failed`.
    std::string error;
};

/// The market of a token in a Gamma answer ({markets: [...]} of /markets/keyset, or a list of
/// markets): the first market whose
/// token ids (`clobTokenIds` for version v1, `positionIds` for v2; JSON text or a list) hold the
/// token. Outcomes (`outcomes`, JSON text or a list) pair with the ids by position.
[[nodiscard]] std::optional<MarketListing> gamma_listing(const nlohmann::ordered_json& body,
                                                         const std::string& token_id);
/// The market of an order book GET /markets/{condition_id} answer, when it lists the token.
[[nodiscard]] std::optional<MarketListing> clob_listing(const nlohmann::ordered_json& market,
                                                        const std::string& token_id);

/// Asks Gamma for the token's market.
[[nodiscard]] MarketLookup lookup_gamma(const std::string& token_id, double timeout_s);
/// Asks the order book for the token's market (two requests).
[[nodiscard]] MarketLookup lookup_clob(const std::string& token_id, double timeout_s);
/// Gamma first; the order book when Gamma does not list the token or could not be asked. Makes
/// no request for an empty token id (status unknown).
[[nodiscard]] MarketLookup lookup_market(const std::string& token_id, double timeout_s);

/// Stores a listing: the names of every token of the market in the token cache (replacing any
/// entry) and the market's parameters for every token in the market info cache.
void cache_listing(const MarketListing& market);

/// The exchange a token's orders are signed for, known from the id alone: 3 (ExchangeV3) for a
/// Protocol V2 position id (bits 40..103 zero), else 2. 0 for text that is no token id.
[[nodiscard]] int exchange_version_of_token(std::string_view token_id);

/// The tick size text of a listing's value (a number or numeric text): its shortest decimal
/// form ("0.01"); empty when it is no positive number below 1.
[[nodiscard]] std::string tick_text(const nlohmann::ordered_json& value);

}  // namespace echolyte::monitor

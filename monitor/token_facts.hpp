#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/trade_event.hpp"

namespace echolyte::monitor {

// What the data API's GET /v2/tokens?token_id=ID[,ID...] says about outcome tokens: the name of
// the token (market title and outcome), its neg-risk flag, the contract family that issued it
// (`module`), and whether its market closed or resolved and at what price. It names tokens of
// closed and resolved markets too, which the markets API's default listing leaves out. Labels
// and the closed/resolved state may lag by up to a minute.

/// The route, and the most ids one request may carry.
inline constexpr const char* TOKENS_ROUTE = "/v2/tokens";
inline constexpr std::size_t TOKEN_FACTS_BATCH = 50;
/// Time-out of one request (seconds).
inline constexpr double TOKEN_FACTS_TIMEOUT_S = 5.0;

/// The `module` values: CTF tokens, and the Protocol V2 position families.
inline constexpr std::string_view MODULE_V1_CTF = "v1_ctf";
inline constexpr std::string_view MODULE_BINARY = "binary";
inline constexpr std::string_view MODULE_NEG_RISK = "neg_risk";
inline constexpr std::string_view MODULE_COMBO = "combo";

/// The facts of one token.
struct TokenFacts {
    std::string token_id;
    std::string condition_id;
    std::string module;
    /// Market title and outcome name; empty when the data API has none (yet).
    std::string title;
    std::string outcome;
    std::string opposite_token_id;
    std::optional<bool> neg_risk;
    std::optional<bool> closed;
    bool resolved = false;
    /// Payout of one share once resolved (fractional for a split payout); nothing before.
    std::optional<double> final_price;
};

/// Reads one row of a /v2/tokens answer; nothing for a row without a token id.
[[nodiscard]] std::optional<TokenFacts> token_facts_of_row(const nlohmann::ordered_json& row);

/// Asks /v2/tokens about the ids (empty ones and repeats dropped), TOKEN_FACTS_BATCH per
/// request, and caches what it learns (see cache_token_facts). The facts by token id; ids the
/// data API does not know are missing. Nothing when a request failed (reported as an error line
/// by the data API layer).
[[nodiscard]] std::optional<std::unordered_map<std::string, TokenFacts>> fetch_token_facts(
    const std::vector<std::string>& token_ids, double timeout_s = TOKEN_FACTS_TIMEOUT_S);

/// Keeps the facts of a token for later readers (token_facts) and, when they name it, stores
/// its names in the token cache (replacing a placeholder or older names).
void cache_token_facts(const TokenFacts& facts);

/// The facts last learnt of a token; never a request.
[[nodiscard]] std::optional<TokenFacts> token_facts(const std::string& token_id);

/// The contract family of a Protocol V2 position id, from its leading byte (1 binary, 2
/// neg-risk, 3 combo); empty for a CTF token id or text that is no token id.
[[nodiscard]] std::string position_module_of(std::string_view token_id);

/// True when a trade of the copied trader is of a Combo position: the activity row says so
/// (`isCombo`), the token id is a combo position id, or the token's cached facts name the combo
/// module. Combos trade by request for quote, never on the order book. Never a request.
[[nodiscard]] bool is_combo_trade(const core::TradeEvent& event);

/// The key under which an event carries the activity row's combo flag.
inline constexpr std::string_view COMBO_KEY = "isCombo";

}  // namespace echolyte::monitor

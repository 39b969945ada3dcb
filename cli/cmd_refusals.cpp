// echolyte-cli checks of the order side: how a refusal text is treated, and the account's share
// balance of one token as the order book sees it.
#include <iostream>

#include <nlohmann/json.hpp>

#include "cli/command.hpp"
#include "core/text.hpp"
#include "trading/client_registry.hpp"
#include "trading/eip712.hpp"
#include "trading/order_errors.hpp"

namespace echolyte::cli {

namespace {

using nlohmann::ordered_json;

// Code 2 means the arguments were unusable; code 1 comes only from position, when the client or
// its answer fails.
constexpr int EXIT_OK = 0;
constexpr int EXIT_FAILED = 1;
constexpr int EXIT_USAGE = 2;

// Works on the text alone and needs no client or account, so a refusal copied from a log can be
// tried offline.
int classify(const std::vector<std::string>& args) {
    if (args.empty()) {
        std::cerr << "classify: give the refusal text as one argument\n";
        return EXIT_USAGE;
    }
    // Words given apart are read as one text.
    std::string text;
    // The space is added only once text has content: "not" "enough" "balance" becomes "not enough
    // balance", with no leading space.
    for (const auto& a : args) text += (text.empty() ? "" : " ") + a;
    const auto refusal = trading::classify_refusal(text);
    std::cout << ordered_json{{"kind", trading::kind_name(refusal.kind)},
                              {"action", trading::action_name(refusal.action)}}
                     .dump()
              << "\n";
    return EXIT_OK;
}

// Asks for the same balance-allowance record as the collateral balance, but with the asset type
// and id of one token.
int position(const std::vector<std::string>& args) {
    // The id must parse as a decimal number that fits 256 bits; hexadecimal ids are refused before
    // a client is requested.
    if (args.size() != 1 || !trading::uint256_from_decimal(args[0])) {
        std::cerr << "position: give one token id (a decimal number)\n";
        return EXIT_USAGE;
    }
    const std::string& token = args[0];
    auto client = trading::get_clob_client();
    if (!client) {
        std::cerr << "position: " << core::scrub_secrets(client.error()) << "\n";
        return EXIT_FAILED;
    }
    // The asset type depends on the token, so it is worked out per call and printed with the
    // result.
    const std::string_view asset = trading::conditional_asset_type(token);
    auto r = (*client)->get_balance_allowance(asset, token);
    const auto shares = r ? trading::balance_usdc_of(*r) : std::nullopt;
    // The order of the tests matters: r is checked before it is dereferenced, and is_object before
    // contains. An answer that arrived but lacks a readable balance is printed whole; a failed
    // call prints its error.
    if (!r || !r->is_object() || !r->contains("balance") || !shares) {
        std::cerr << "position: "
                  << (r ? std::string("unexpected answer: ") + r->dump()
                        : core::scrub_secrets(r.error()))
                  << "\n";
        return EXIT_FAILED;
    }
    // The raw balance is printed as a JSON string either way: "1500000" and 1500000 both come out
    // as "1500000". Calling dump on a string would add a second pair of quotes.
    const auto& balance = (*r)["balance"];
    std::cout << ordered_json{{"token_id", token},
                              {"asset_type", asset},
                              {"balance",
                               balance.is_string() ? balance.get<std::string>() : balance.dump()},
                              {"shares", *shares},
                              {"funder", (*client)->funder()}}
                     .dump()
              << "\n";
    return EXIT_OK;
}

// The braces build a Command in member order: name, usage, function.
const Registrar g_classify{
    {"classify",
     "TEXT: how the order path treats a refusal text: {\"kind\": …, \"action\": "
     "skip|retry|too_small|error}",
     classify}};
const Registrar g_position{
    {"position",
     "TOKEN_ID: (live) the account's share balance of the token at the order book "
     "(balance-allowance, CONDITIONAL or CONDITIONAL-V2)",
     position}};

}  // namespace

}  // namespace echolyte::cli

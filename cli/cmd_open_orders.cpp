// echolyte-cli open-orders [--token TOKEN_ID]: the account's open orders as the exchange keeps
// them (live, with the account in PRIVATE_KEY / WALLET_ADDRESS / SIGNATURE_TYPE).
#include <iostream>

#include "cli/command.hpp"
#include "core/text.hpp"
#include "monitor/markets.hpp"
#include "monitor/token_facts.hpp"
#include "trading/client_registry.hpp"

namespace echolyte::cli {

namespace {

constexpr int EXIT_OK = 0;
constexpr int EXIT_FAILED = 1;
constexpr int EXIT_USAGE = 2;
constexpr double LOOKUP_TIMEOUT_S = 10.0;

/// The condition id of a token's market: from the token facts, else the market listings; ""
/// when neither knows it.
std::string market_of(const std::string& token) {
    if (auto facts = monitor::fetch_token_facts({token}, LOOKUP_TIMEOUT_S)) {
        if (auto it = facts->find(token); it != facts->end() && !it->second.condition_id.empty())
            return it->second.condition_id;
    }
    const auto lookup = monitor::lookup_market(token, LOOKUP_TIMEOUT_S);
    return lookup.market ? lookup.market->info.condition_id : std::string();
}

int open_orders(const std::vector<std::string>& args) {
    std::string error;
    const auto opts = Options::parse(args, {}, error);
    if (!opts || !opts->positional().empty()) {
        std::cerr << "usage: echolyte-cli open-orders [--token TOKEN_ID]"
                  << (error.empty() ? "" : "  (" + error + ")") << "\n";
        return EXIT_USAGE;
    }
    const std::string token = opts->get("token").value_or("");
    // The exchange takes a token filter only together with the token's market.
    std::string market;
    if (!token.empty()) {
        market = market_of(token);
        if (market.empty()) {
            std::cerr << "open-orders: the market of token " << core::cut(token, 80)
                      << " could not be found\n";
            return EXIT_FAILED;
        }
    }
    auto client = trading::get_clob_client();
    if (!client) {
        std::cerr << "open-orders: " << core::scrub_secrets(client.error()) << "\n";
        return EXIT_FAILED;
    }
    auto orders = (*client)->get_open_orders(market, token);
    if (!orders) {
        std::cerr << "open-orders: " << core::scrub_secrets(orders.error()) << "\n";
        return EXIT_FAILED;
    }
    for (const auto& o : *orders) std::cout << trading::order_record_json(o).dump() << "\n";
    return EXIT_OK;
}

const Registrar registrar{Command{
    "open-orders",
    "[--token TOKEN_ID]  (live) the account's open orders (of one token's market and token), "
    "one JSON line each as `order` prints them",
    open_orders,
}};

}  // namespace

}  // namespace echolyte::cli

// echolyte-cli market TOKEN_ID: the market of a token as the program finds it (the markets API,
// else the order book), with the parameters a buy needs.
#include <iostream>

#include <nlohmann/json.hpp>

#include "cli/command.hpp"
#include "core/numbers.hpp"
#include "monitor/markets.hpp"

namespace echolyte::cli {

namespace {

constexpr int EXIT_OK = 0;
constexpr int EXIT_FAILED = 1;
constexpr int EXIT_USAGE = 2;
constexpr double LOOKUP_TIMEOUT_S = 10.0;

int market(const std::vector<std::string>& args) {
    if (args.size() != 1 || args[0].empty() || args[0].rfind("--", 0) == 0) {
        std::cerr << "usage: echolyte-cli market TOKEN_ID\n";
        return EXIT_USAGE;
    }
    const std::string& token = args[0];
    const monitor::MarketLookup lookup = monitor::lookup_market(token, LOOKUP_TIMEOUT_S);
    if (lookup.status == monitor::MarketLookup::Status::failed) {
        std::cerr << "market: lookup failed: " << lookup.error << "\n";
        return EXIT_FAILED;
    }
    if (lookup.status == monitor::MarketLookup::Status::unknown || !lookup.market) {
        std::cerr << "market: no market lists token " << token
                  << " (neither the markets API nor the order book knows it)\n";
        return EXIT_FAILED;
    }
    const monitor::MarketListing& m = *lookup.market;
    const core::MarketInfo& info = m.info;
    nlohmann::ordered_json out;
    out["title"] = m.question;
    out["outcome"] = m.outcome_of(token).value_or("");
    if (auto tick = core::parse_double(info.tick_size))
        out["tick_size"] = *tick;
    else
        out["tick_size"] = nullptr;
    out["min_size"] = info.min_size > 0 ? nlohmann::ordered_json(info.min_size) : nullptr;
    out["neg_risk"] = info.neg_risk ? nlohmann::ordered_json(*info.neg_risk) : nullptr;
    out["exchange_version"] = info.exchange_version;
    out["source"] = info.source;
    std::cout << out.dump() << "\n";
    return EXIT_OK;
}

const Registrar registrar{Command{
    "market",
    "TOKEN_ID  the token's market: title, outcome, tick_size, min_size, neg_risk, "
    "exchange_version, source (exit 1: no service knows the token or the lookup failed)",
    market,
}};

}  // namespace

}  // namespace echolyte::cli

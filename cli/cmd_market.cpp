// echolyte-cli market TOKEN_ID: the market of a token as the program finds it (the data API's
// token facts, the markets API, else the order book), with the parameters a buy needs.
#include <iostream>

#include <nlohmann/json.hpp>

#include "cli/command.hpp"
#include "core/numbers.hpp"
#include "core/registries.hpp"
#include "monitor/markets.hpp"
#include "monitor/token_facts.hpp"

namespace echolyte::cli {

namespace {

using ojson = nlohmann::ordered_json;

constexpr int EXIT_OK = 0;
constexpr int EXIT_FAILED = 1;
constexpr int EXIT_USAGE = 2;
constexpr double LOOKUP_TIMEOUT_S = 10.0;

// Keeps a key in the output with null when the value is unknown. Both branches are spelled as
// ojson because the conditional needs one common type.
template <class T>
ojson or_null(const std::optional<T>& v) {
    return v ? ojson(*v) : ojson(nullptr);
}

/// The last error line the lookups left on the log queue ("" when none).
std::string last_error_line() {
    // Later errors overwrite earlier ones, so the text belongs to the most recent failure on the
    // queue.
    std::string why;
    for (const auto& entry : core::process_log().take_all())
        if (entry.error) why = entry.text;
    return why;
}

// Asks two sources in turn and merges them; it fails only when neither knows the token.
int market(const std::vector<std::string>& args) {
    // Anything starting with "--" is refused, so --help also prints the usage, with exit 2.
    if (args.size() != 1 || args[0].empty() || args[0].rfind("--", 0) == 0) {
        std::cerr << "usage: echolyte-cli market TOKEN_ID\n";
        return EXIT_USAGE;
    }
    const std::string& token = args[0];
    // The token facts name tokens of closed and resolved markets too; the listings give the
    // order parameters.
    const auto all_facts = monitor::fetch_token_facts({token}, LOOKUP_TIMEOUT_S);
    // Read before the second lookup runs, so that an error logged by that one cannot be taken for
    // this one's. A null result means the lookup failed; a map without the token means it was
    // answered but the token is not in it.
    const std::string facts_error = all_facts ? "" : last_error_line();
    std::optional<monitor::TokenFacts> facts;
    if (all_facts)
        if (auto it = all_facts->find(token); it != all_facts->end()) facts = it->second;
    const monitor::MarketLookup lookup = monitor::lookup_market(token, LOOKUP_TIMEOUT_S);
    // Both conditions are needed, because the code below dereferences lookup.market whenever
    // listed is true.
    const bool listed = lookup.status == monitor::MarketLookup::Status::found && lookup.market;
    if (!listed && !facts) {
        // "No market" is claimed only if both lookups were answered. If either failed, the token
        // may still exist, so the failure is reported, the listing's error first.
        if (lookup.status == monitor::MarketLookup::Status::failed || !all_facts) {
            std::cerr << "market: lookup failed: "
                      << (lookup.status == monitor::MarketLookup::Status::failed ? lookup.error
                                                                                 : facts_error)
                      << "\n";
        } else {
            std::cerr << "market: no market lists token " << token
                      << " (neither the data API, the markets API nor the order book knows it)\n";
        }
        return EXIT_FAILED;
    }
    // The ordered JSON type prints keys in the order they are assigned below.
    ojson out;
    if (listed) {
        const monitor::MarketListing& m = *lookup.market;
        const core::MarketInfo& info = m.info;
        out["title"] = m.question.empty() && facts ? facts->title : m.question;
        out["outcome"] = m.outcome_of(token).value_or(facts ? facts->outcome : "");
        // The tick size is held as text; one that does not parse becomes null.
        out["tick_size"] = or_null(core::parse_double(info.tick_size));
        out["min_size"] = info.min_size > 0 ? ojson(info.min_size) : nullptr;
        // The listing's value wins and the facts only fill a gap.
        std::optional<bool> neg_risk = info.neg_risk;
        if (!neg_risk && facts) neg_risk = facts->neg_risk;
        out["neg_risk"] = or_null(neg_risk);
        out["exchange_version"] = info.exchange_version;
        out["source"] = info.source;
    } else {
        // Without a listing, facts must hold a value, or the function would have returned above.
        // The order parameters stay null.
        out["title"] = facts->title;
        out["outcome"] = facts->outcome;
        out["tick_size"] = nullptr;
        out["min_size"] = nullptr;
        out["neg_risk"] = or_null(facts->neg_risk);
        out["exchange_version"] = monitor::exchange_version_of_token(token);
        out["source"] = "data";
    }
    // An empty module falls back to v1_ctf only when the token's exchange version is 2; otherwise
    // it is printed as null.
    std::string module = facts ? facts->module : monitor::position_module_of(token);
    if (module.empty() && monitor::exchange_version_of_token(token) == 2)
        module = std::string(monitor::MODULE_V1_CTF);
    out["module"] = module.empty() ? ojson(nullptr) : ojson(module);
    // Here the facts come first and the listing fills the gap, the reverse of neg_risk.
    std::optional<bool> closed = facts ? facts->closed : std::nullopt;
    if (!closed && listed) closed = lookup.market->info.closed;
    out["closed"] = or_null(closed);
    // Null means that the source was not available, which is different from false.
    out["resolved"] = facts ? ojson(facts->resolved) : ojson(nullptr);
    out["final_price"] = facts ? or_null(facts->final_price) : ojson(nullptr);
    out["fee_rate"] = listed ? or_null(lookup.market->fee_rate) : ojson(nullptr);
    std::cout << out.dump() << "\n";
    return EXIT_OK;
}

const Registrar registrar{Command{
    "market",
    "TOKEN_ID  the token's market: title, outcome, tick_size, min_size, neg_risk, "
    "exchange_version, source, module (v1_ctf, binary, neg_risk, combo), closed, resolved, "
    "final_price, fee_rate (exit 1: no service knows the token or the lookups failed)",
    market,
}};

}  // namespace

}  // namespace echolyte::cli

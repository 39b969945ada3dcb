// echolyte-cli positions [--user ADDR]: the open positions of a wallet as the data API lists
// them, one JSON object a line.
#include <cctype>
#include <iostream>

#include "cli/command.hpp"
#include "core/env.hpp"
#include "core/registries.hpp"
#include "core/text.hpp"
#include "monitor/data_api.hpp"

namespace echolyte::cli {

namespace {

constexpr int EXIT_OK = 0;
constexpr int EXIT_FAILED = 1;
constexpr int EXIT_USAGE = 2;
constexpr double LOOKUP_TIMEOUT_S = 10.0;

/// "0x" and 40 hexadecimal digits.
bool is_address(const std::string& text) {
    if (text.size() != 42 || text[0] != '0' || (text[1] != 'x' && text[1] != 'X')) return false;
    for (std::size_t i = 2; i < text.size(); ++i)
        if (std::isxdigit(static_cast<unsigned char>(text[i])) == 0) return false;
    return true;
}

int positions(const std::vector<std::string>& args) {
    std::string error;
    const auto opts = Options::parse(args, {}, error);
    if (!opts || !opts->positional().empty()) {
        std::cerr << "usage: echolyte-cli positions [--user ADDR]"
                  << (error.empty() ? "" : "  (" + error + ")") << "\n";
        return EXIT_USAGE;
    }
    // The account's wallet (the funder) unless another one is named.
    const std::string user =
        core::strip_quotes(opts->get("user").value_or(core::env_or_empty("WALLET_ADDRESS")));
    if (user.empty()) {
        std::cerr << "positions: no wallet: give --user ADDR or set WALLET_ADDRESS\n";
        return EXIT_USAGE;
    }
    if (!is_address(user)) {
        std::cerr << "positions: not a wallet address (0x and 40 hexadecimal digits): "
                  << core::cut(user, 60) << "\n";
        return EXIT_USAGE;
    }
    const auto records = monitor::fetch_account_positions(core::to_lower(user), LOOKUP_TIMEOUT_S);
    if (!records) {
        // The data API layer put the reason on the log queue.
        std::string why;
        for (const auto& entry : core::process_log().take_all())
            if (entry.error) why = entry.text;
        std::cerr << "positions: the data API could not list the positions of " << user
                  << (why.empty() ? "" : ": " + why) << "\n";
        return EXIT_FAILED;
    }
    for (const auto& r : *records) std::cout << r.listing_json().dump() << "\n";
    return EXIT_OK;
}

const Registrar registrar{Command{
    "positions",
    "[--user ADDR]  the open positions of a wallet (default: WALLET_ADDRESS) from the data API, "
    "one JSON object a line: token_id, title, outcome, current_size, current_price, status "
    "(OPEN or REDEEMABLE)",
    positions,
}};

}  // namespace

}  // namespace echolyte::cli

// echolyte-cli order / cancel: one of the account's orders as the exchange keeps it, and the
// cancel of a resting one (live, with the account in PRIVATE_KEY / WALLET_ADDRESS /
// SIGNATURE_TYPE).
#include <iostream>

#include <nlohmann/json.hpp>

#include "cli/command.hpp"
#include "core/text.hpp"
#include "trading/client_registry.hpp"

namespace echolyte::cli {

namespace {

// For a cancel, code 1 also covers an answer that arrived but does not list the order as
// cancelled.
constexpr int EXIT_OK = 0;
constexpr int EXIT_FAILED = 1;
constexpr int EXIT_USAGE = 2;

/// The one argument, an order id; nullopt (with the usage on stderr) otherwise.
std::optional<std::string> order_id_arg(const std::string& cmd,
                                        const std::vector<std::string>& args) {
    // The count is tested first, so args[0] is not touched when the list is empty.
    if (args.size() != 1 || !trading::is_order_id(args[0])) {
        std::cerr << "usage: echolyte-cli " << cmd << " ORDER_ID  (0x and 64 hexadecimal digits)\n";
        return std::nullopt;
    }
    return args[0];
}

// Prints the reason itself and returns null, leaving the caller only the exit code to choose.
std::shared_ptr<trading::ClobClient> client_for(const std::string& cmd) {
    auto client = trading::get_clob_client();
    if (!client) {
        std::cerr << cmd << ": " << core::scrub_secrets(client.error()) << "\n";
        return nullptr;
    }
    return *client;
}

// The id is checked before a client is requested, so a mistyped id costs no account setup or
// network call.
int order(const std::vector<std::string>& args) {
    const auto id = order_id_arg("order", args);
    if (!id) return EXIT_USAGE;
    auto client = client_for("order");
    if (!client) return EXIT_FAILED;
    auto found = client->get_order(*id);
    if (!found) {
        std::cerr << "order: " << core::scrub_secrets(found.error()) << "\n";
        return EXIT_FAILED;
    }
    // Two layers are unwrapped here: the outer result says whether the lookup worked, the inner
    // one whether an order was found. Both failures exit with 1 but print different messages.
    if (!*found) {
        std::cerr << "order: the exchange holds no order " << *id << " of this account\n";
        return EXIT_FAILED;
    }
    std::cout << trading::order_record_json(**found).dump() << "\n";
    return EXIT_OK;
}

// A successful call is not yet a successful cancel: the exchange can answer and still refuse. The
// exit code therefore comes from the answer's content.
int cancel(const std::vector<std::string>& args) {
    const auto id = order_id_arg("cancel", args);
    if (!id) return EXIT_USAGE;
    auto client = client_for("cancel");
    if (!client) return EXIT_FAILED;
    auto answer = client->cancel_order(*id);
    if (!answer) {
        std::cerr << "cancel: " << core::scrub_secrets(answer.error()) << "\n";
        return EXIT_FAILED;
    }
    // Printed before the verdict, so the reasons in not_canceled reach stdout even when the
    // command exits with 1.
    nlohmann::ordered_json out{{"canceled", answer->canceled},
                               {"not_canceled", answer->not_canceled}};
    std::cout << out.dump() << "\n";
    // Stays false if the list is empty or names other ids. Both sides are lowered because
    // hexadecimal digits may differ in case: an id typed with 0xAB matches an answer with 0xab.
    bool canceled = false;
    for (const auto& c : answer->canceled)
        canceled = canceled || core::to_lower(c) == core::to_lower(*id);
    return canceled ? EXIT_OK : EXIT_FAILED;
}

// Constructed at static initialisation, which makes the command known to main without main naming
// it.
const Registrar g_order{Command{
    "order",
    "ORDER_ID  (live) one of the account's orders as the exchange keeps it, as one JSON line: "
    "id, status, asset_id, side, market, outcome, order_type, original_size, size_matched, "
    "price, created_at (exit 1: no such order or the lookup failed)",
    order,
}};
const Registrar g_cancel{Command{
    "cancel",
    "ORDER_ID  (live) cancels a resting order of the account; prints the exchange's answer "
    "{canceled, not_canceled} (exit 1: not cancelled)",
    cancel,
}};

}  // namespace

}  // namespace echolyte::cli

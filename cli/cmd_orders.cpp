// echolyte-cli order commands: sign an order or build auth headers offline (byte-for-byte what
// the program sends), and check the saved account settings against the exchange.
#include <charconv>
#include <cmath>
#include <iostream>

#include <nlohmann/json.hpp>

#include "cli/command.hpp"
#include "core/env.hpp"
#include "core/text.hpp"
#include "trading/auth.hpp"
#include "trading/client_registry.hpp"
#include "trading/order_builder.hpp"
#include "trading/signer.hpp"

namespace echolyte::cli {

namespace {

using nlohmann::ordered_json;

// Code 2 also covers a key that yields no signer and an order that fails to build, since both go
// through usage_error. Code 1 is left for the live commands, when there is no client or a call
// fails.
constexpr int EXIT_OK = 0;
constexpr int EXIT_FAILED = 1;
constexpr int EXIT_USAGE = 2;

// Writes to stderr, so stdout carries nothing but JSON, and returns EXIT_USAGE so that a caller
// can report and leave in one statement.
int usage_error(const std::string& command, const std::string& message) {
    std::cerr << command << ": " << core::scrub_secrets(message) << "\n";
    return EXIT_USAGE;
}

// The whole text must be digits: "12x" stops at the x and is refused by the pointer check. Empty
// text, a sign or a leading space fails in from_chars, as does 18446744073709551616, one past the
// largest 64-bit value.
std::optional<std::uint64_t> to_u64(const std::string& text) {
    std::uint64_t v = 0;
    auto res = std::from_chars(text.data(), text.data() + text.size(), v);
    if (res.ec != std::errc() || res.ptr != text.data() + text.size()) return std::nullopt;
    return v;
}

std::optional<double> to_double(const std::string& text) {
    // Needed because strtod on empty text returns 0 with end at the start, which the check below
    // would take for a complete parse.
    if (text.empty()) return std::nullopt;
    char* end = nullptr;
    const double v = std::strtod(text.c_str(), &end);
    // Refuses trailing characters ("0.5x") as well as "nan", "inf" and overflow such as "1e999",
    // which strtod turns into infinity.
    if (end != text.c_str() + text.size() || !std::isfinite(v)) return std::nullopt;
    return v;
}

// Ignores case. Other text, including an empty value, gives nullopt, so "--post-only=" is reported
// as invalid and not read as false.
std::optional<bool> to_bool(const std::string& text) {
    const auto t = core::to_lower(text);
    if (t == "true" || t == "1" || t == "yes") return true;
    if (t == "false" || t == "0" || t == "no") return false;
    return std::nullopt;
}

/// Reads the options or reports the first problem.
struct Reader {
    const std::string command;
    // Held by reference, so the Options must outlive the Reader; the commands declare theirs
    // first.
    const Options& opts;
    // Keeps the first problem only. Reads go on after a failure, so a command can fetch its
    // options in a row and test this once before it uses them.
    std::string error;

    std::optional<std::string> text(const std::string& name, bool required = true) {
        auto v = opts.get(name);
        if (!v && required && error.empty()) error = "missing --" + name;
        return v;
    }
    // Optional here means the option may be absent, not that it may be wrong: a missing optional
    // one gives nullopt silently, while a malformed one sets the error even with required false.
    // Callers can therefore supply defaults with value_or without hiding a typing mistake.
    template <class T, class F>
    std::optional<T> parsed(const std::string& name, F parse, bool required = true) {
        auto v = text(name, required);
        if (!v) return std::nullopt;
        auto p = parse(*v);
        if (!p && error.empty()) error = "invalid --" + name + " value";
        return p;
    }
};

/// The key from --key, else from the PRIVATE_KEY setting (keeps it out of shell history).
trading::Result<std::unique_ptr<trading::Signer>> signer_from(const Options& opts) {
    // An option given with an empty value still counts as given, so "--key=" does not fall back to
    // the setting and ends in the error below.
    std::string key = opts.get("key").value_or(core::env_value("PRIVATE_KEY").value_or(""));
    if (key.empty())
        return trading::Result<std::unique_ptr<trading::Signer>>::fail(
            "no key: give --key or set PRIVATE_KEY");
    auto s = trading::Signer::from_hex(core::trim(key));
    // Done before the return, so the local key string is wiped whether or not from_hex accepted
    // it.
    trading::wipe(key);
    return s;
}

void print_headers(const trading::Headers& headers) {
    // Starting from an object makes an empty header set print as {} and not null; ordered_json
    // keeps the headers in the order they are iterated.
    ordered_json out = ordered_json::object();
    for (const auto& [k, v] : headers) out[k] = v;
    std::cout << out.dump() << "\n";
}

// Signs without contacting the exchange. Salt and timestamp come from the caller and are not
// generated here, so a given order can be rebuilt from the same inputs. The signer is made first,
// which means a key problem is reported ahead of a missing or invalid option.
int sign_order(const std::vector<std::string>& args) {
    const std::string cmd = "sign-order";
    std::string error;
    auto opts = Options::parse(args, {}, error);
    if (!opts) return usage_error(cmd, error);
    Reader r{cmd, *opts, {}};
    auto signer = signer_from(*opts);
    if (!signer) return usage_error(cmd, signer.error());

    trading::Wallet wallet;
    auto sig_type = r.parsed<trading::SignatureType>(
        "signature-type", [](const std::string& t) { return trading::parse_signature_type(t); },
        false);
    wallet.signature_type = sig_type.value_or(trading::DEFAULT_SIGNATURE_TYPE);
    // Only a plain-key account may leave the funder out; for the other signature types a missing
    // one is an error. This is why the signature type has to be read first.
    wallet.funder =
        r.text("funder", wallet.signature_type != trading::SignatureType::eoa).value_or("");
    trading::OrderArgs a;
    a.token_id = r.text("token").value_or("");
    // Buy is just a placeholder for a missing or unreadable side. The error is already recorded by
    // then, so the function returns before building an order. The empty strings and zeros for the
    // other required fields work the same way.
    a.side = r.parsed<trading::Side>("side", [](const std::string& t) {
                  return trading::parse_side(t);
              }).value_or(trading::Side::buy);
    a.price = r.parsed<double>("price", to_double).value_or(0);
    a.size = r.parsed<double>("size", to_double).value_or(0);
    a.tick_size = r.text("tick-size").value_or("");
    a.neg_risk = r.parsed<bool>("neg-risk", to_bool, false).value_or(false);
    a.expiration = r.parsed<std::uint64_t>("expiration", to_u64, false).value_or(0);
    a.exchange_version =
        static_cast<int>(r.parsed<std::uint64_t>("exchange-version", to_u64, false).value_or(0));
    const auto salt = r.parsed<std::uint64_t>("salt", to_u64);
    const auto ts = r.parsed<std::uint64_t>("timestamp-ms", to_u64);
    const auto owner = r.text("owner");
    const auto order_type = r.text("order-type", false).value_or("GTC");
    const bool post_only = r.parsed<bool>("post-only", to_bool, false).value_or(false);
    const bool defer_exec = r.parsed<bool>("defer-exec", to_bool, false).value_or(false);
    // Zero passes as well, being what an absent option yields. The checks on r.error keep an
    // earlier problem from being replaced by this one.
    if (r.error.empty() && a.exchange_version != 0 && a.exchange_version != 2 &&
        a.exchange_version != 3)
        r.error = "--exchange-version must be 2 or 3";
    // Up to this bound a double holds each integer exactly: 9007199254740991 is accepted and
    // 9007199254740992 is refused.
    if (r.error.empty() && salt && *salt >= (std::uint64_t{1} << 53))
        r.error = "--salt must be below 2^53";
    // Must stay ahead of the dereferences below: salt, ts and owner are required options, so an
    // empty error means that all three hold a value.
    if (!r.error.empty()) return usage_error(cmd, r.error);

    auto order = trading::build_signed_order(**signer, wallet, a, *salt, *ts);
    if (!order) return usage_error(cmd, order.error());
    const std::string body =
        trading::order_post_body(*order, *owner, order_type, post_only, defer_exec);
    // The body is wrapped as a JSON string, not nested as an object, so decoding that string gives
    // back the exact bytes: {"a":1} would appear as "{\"a\":1}". Nesting it would let a JSON
    // reader change spacing or key order.
    std::cout << "{\"digest\": \"" << trading::to_hex(order->digest)
              << "\", \"body\": " << ordered_json(body).dump() << "}\n";
    return EXIT_OK;
}

// Nonce defaults to 0 and the chain to POLYGON_CHAIN_ID, but the timestamp must be given, so the
// result does not depend on the machine's clock.
int l1_headers(const std::vector<std::string>& args) {
    const std::string cmd = "l1-headers";
    std::string error;
    auto opts = Options::parse(args, {}, error);
    if (!opts) return usage_error(cmd, error);
    Reader r{cmd, *opts, {}};
    auto signer = signer_from(*opts);
    if (!signer) return usage_error(cmd, signer.error());
    const auto ts = r.parsed<std::uint64_t>("timestamp", to_u64);
    const auto nonce = r.parsed<std::uint64_t>("nonce", to_u64, false).value_or(0);
    const auto chain =
        r.parsed<std::uint64_t>("chain-id", to_u64, false).value_or(trading::POLYGON_CHAIN_ID);
    // Guards the dereference of ts, which is empty if the option was missing or malformed.
    if (!r.error.empty()) return usage_error(cmd, r.error);
    print_headers(trading::l1_headers(**signer, static_cast<std::int64_t>(*ts), nonce, chain));
    return EXIT_OK;
}

// Needs an address and API credentials. The private key is used just to find the address, and only
// when --address is absent.
int l2_headers(const std::vector<std::string>& args) {
    const std::string cmd = "l2-headers";
    std::string error;
    auto opts = Options::parse(args, {}, error);
    if (!opts) return usage_error(cmd, error);
    Reader r{cmd, *opts, {}};
    std::string address;
    if (auto given = opts->get("address")) {
        auto parsed = trading::parse_address(*given);
        if (!parsed) return usage_error(cmd, "invalid --address value");
        // Rebuilds the text from the parsed address, so the headers get one spelling however the
        // option was typed.
        address = trading::checksum_address(*parsed);
    } else {
        auto signer = signer_from(*opts);
        if (!signer) return usage_error(cmd, signer.error());
        address = (*signer)->address();
    }
    trading::ApiCreds creds;
    creds.key = r.text("api-key").value_or("");
    creds.secret = r.text("secret").value_or("");
    creds.passphrase = r.text("passphrase").value_or("");
    const auto ts = r.parsed<std::uint64_t>("timestamp", to_u64);
    const auto method = r.text("method").value_or("");
    const auto path = r.text("path").value_or("");
    // A request without a body is passed on as an empty string, the same as "--body=".
    const auto body = r.text("body", false).value_or("");
    if (!r.error.empty()) return usage_error(cmd, r.error);
    auto headers =
        trading::l2_headers(address, creds, static_cast<std::int64_t>(*ts), method, path, body);
    // Building the headers can fail even with all options present; that too is reported as a usage
    // error with code 2.
    if (!headers) return usage_error(cmd, headers.error());
    print_headers(*headers);
    return EXIT_OK;
}

/// The shared client from the settings in the environment, or a message on stderr.
std::shared_ptr<trading::ClobClient> live_client(const std::string& cmd) {
    // A null return means the message has already been printed, so callers just return
    // EXIT_FAILED.
    auto client = trading::get_clob_client();
    if (!client) {
        std::cerr << cmd << ": " << core::scrub_secrets(client.error()) << "\n";
        return nullptr;
    }
    return *client;
}

// The signature type as the setup window names it.
const char* signature_type_name(trading::SignatureType type) {
    // There is no default case, so a compiler with switch warnings can point out an enumerator
    // added later. The "?" after the switch covers a value outside the listed ones.
    switch (type) {
        case trading::SignatureType::eoa:
            return "Plain key";
        case trading::SignatureType::poly_proxy:
            return "Proxy (email / magic login)";
        case trading::SignatureType::poly_gnosis_safe:
            return "Polymarket Safe (browser wallet)";
        case trading::SignatureType::poly_1271:
            return "Deposit wallet";
    }
    return "?";
}

// Who signs and for which wallet: the signature type the client used (SIGNATURE_TYPE, else the
// default) decides both, and a wrong one is the usual reason for an empty balance.
ordered_json account_json(const trading::ClobClient& c) {
    // Reads the values back from the client and not from the environment, so the output shows what
    // the client really works with.
    return ordered_json{{"address", c.address()},
                        {"funder", c.funder()},
                        {"signature_type", static_cast<int>(c.signature_type())},
                        {"signature_type_name", signature_type_name(c.signature_type())},
                        {"host", c.host()}};
}

// Prints the account details next to the amount, so that a zero can be checked against the wallet
// and signature type it belongs to.
int balance(const std::vector<std::string>& args) {
    if (!args.empty()) return usage_error("balance", "takes no options");
    auto client = live_client("balance");
    if (!client) return EXIT_FAILED;
    auto r = client->get_balance_allowance(trading::ASSET_COLLATERAL);
    if (!r) {
        std::cerr << "balance: " << core::scrub_secrets(r.error()) << "\n";
        return EXIT_FAILED;
    }
    ordered_json out = account_json(*client);
    const auto usdc = trading::balance_usdc_of(*r);
    // An amount that could not be read becomes null, which keeps it distinct from a real balance
    // of 0. The raw answer that follows then shows what came back.
    out["balance_usdc"] = usdc ? ordered_json(*usdc) : ordered_json(nullptr);
    out["answer"] = *r;
    std::cout << out.dump(2) << "\n";
    return EXIT_OK;
}

// Shows the key of the same shared client that the other live commands use. The two withheld
// fields are fixed texts and do not tell whether the values exist.
int api_key(const std::vector<std::string>& args) {
    if (!args.empty()) return usage_error("api-key", "takes no options");
    auto client = live_client("api-key");
    if (!client) return EXIT_FAILED;
    ordered_json out = account_json(*client);
    out["api_key"] = client->api_key();
    // The secret and passphrase are credentials: they stay inside the program.
    out["secret"] = "(withheld)";
    out["passphrase"] = "(withheld)";
    std::cout << out.dump(2) << "\n";
    return EXIT_OK;
}

// These objects exist for their constructors, which add the commands before main runs. Within this
// file they are built from top to bottom, which is also their relative order in the help.
const Registrar g_sign_order{
    {"sign-order",
     "--funder ADDR --signature-type 0-3 --token ID --side BUY|SELL --price P --size S "
     "--tick-size T --neg-risk true|false --salt N --timestamp-ms MS --owner API_KEY "
     "[--order-type GTC] [--exchange-version 2|3] [--expiration S] [--post-only true|false] "
     "[--key HEX, else PRIVATE_KEY]: prints the order digest and the exact POST body",
     sign_order}};
const Registrar g_l1{{"l1-headers",
                      "--timestamp S [--nonce N] [--key HEX, else PRIVATE_KEY]: L1 auth headers",
                      l1_headers}};
const Registrar g_l2{{"l2-headers",
                      "--api-key K --secret S --passphrase P --timestamp S --method M --path P "
                      "[--body B] [--address ADDR | --key HEX, else PRIVATE_KEY]: L2 auth headers",
                      l2_headers}};
const Registrar g_balance{
    {"balance",
     "(live) collateral balance of the account in PRIVATE_KEY / WALLET_ADDRESS / SIGNATURE_TYPE",
     balance}};
const Registrar g_api_key{
    {"api-key", "(live) creates or derives the account's API key and shows it", api_key}};

}  // namespace

}  // namespace echolyte::cli

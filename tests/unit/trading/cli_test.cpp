// echolyte-cli's offline commands reproduce the exchange's vectors; its order-side checks answer
// as the order path decides.
#include <sys/wait.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <sstream>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "sim/fake_clob.hpp"
#include "support.hpp"
#include "trading/clob_client.hpp"

#ifdef ECHOLYTE_CLI

namespace {

using nlohmann::json;

// A missing or broken vector file makes json::parse throw, so the test fails instead of passing
// with no cases to check.
json load(const std::string& name) {
    std::ifstream in(std::string(ECHOLYTE_TEST_DATA) + "/" + name);
    return json::parse(in);
}

/// Runs the CLI with arguments (all plain tokens, each single-quoted) and returns stdout. `env`
/// holds words for env(1) (NAME=value, -u NAME; plain tokens too) for the CLI's environment.
std::string run(const std::vector<std::string>& args, int* status = nullptr,
                const std::vector<std::string>& env = {}) {
    // With env {A=1} and args {x} the command is: env 'A=1' 'cli' 'x'. Words for env(1) have to
    // stand before the program, since env takes what follows the program as its arguments. With an
    // empty env the CLI inherits this process's environment unchanged.
    std::string cmd = "env";
    for (const auto& e : env) cmd += " '" + e + "'";
    cmd += std::string(" '") + ECHOLYTE_CLI + "'";
    // Single quotes carry spaces, double quotes and parentheses through the shell as they are, so
    // a JSON text arrives as one argument. A token must hold no single quote, which would end the
    // quoting early.
    for (const auto& a : args) cmd += " '" + a + "'";
    // Messages on stderr are dropped, so a refused command shows up as an empty string and the
    // output can be parsed as JSON without stray lines.
    cmd += " 2>/dev/null";
    FILE* p = popen(cmd.c_str(), "r");
    std::string out;
    char buf[4096];
    // Appends exactly the n bytes read, because the buffer has no terminating zero; the loop ends
    // when fread returns 0.
    for (std::size_t n; (n = fread(buf, 1, sizeof buf, p)) > 0;) out.append(buf, n);
    // pclose waits for the child and gives its wait status, not its exit code: exit code 2 arrives
    // as 512. Comparing with 0 is enough for success, but a certain code has to be taken out with
    // WEXITSTATUS.
    const int rc = pclose(p);
    if (status != nullptr) *status = rc;
    return out;
}

/// The settings of the test account with the order book at `clob`, for a child's command line
/// (once an earlier test has started threads, this process no longer changes its environment).
std::vector<std::string> account_env(const std::string& clob) {
    namespace t = echolyte::trading::test;
    // SIGNATURE_TYPE is not set here, so the child keeps whatever it inherits; a test that depends
    // on the type has to add or unset it itself.
    return {"ECHOLYTE_CLOB_HOST=" + clob, std::string("PRIVATE_KEY=") + t::KEY,
            std::string("WALLET_ADDRESS=") + t::FUNDER};
}

// Whole numbers are printed without a fraction. Others get 17 significant digits, enough for the
// CLI to parse back the very same double; 0.1 is printed as 0.10000000000000001. A shorter form
// could change the signed amounts and with them the digest.
std::string num(const json& v) {
    if (v.is_number_integer()) return std::to_string(v.get<long long>());
    std::ostringstream s;
    s.precision(17);
    s << v.get<double>();
    return s.str();
}

// Feeds the inputs of each vector to sign-order and compares the digest and the request body. Salt
// and timestamp come from the vector too, since fresh values would give another digest on each
// run.
TEST(Cli, SignOrderReproducesEveryOrderVector) {
    const auto v = load("orders.json");
    const std::string key = "0x4c0883a69102937d6231471b5dbb6204fe5129617082792ae468d01a3f362318";
    for (const auto& c : v["cases"]) {
        const auto& in = c["inputs"];
        std::vector<std::string> args{
            "sign-order",       "--key=" + key,
            "--signature-type", std::to_string(in["signature_type"].get<int>()),
            "--token",          in["token_id"],
            "--side",           in["side"],
            "--price",          num(in["price"]),
            "--size",           num(in["size"]),
            "--tick-size",      in["tick_size"],
            "--neg-risk",       in["neg_risk"].get<bool>() ? "true" : "false",
            "--salt",           in["salt"],
            "--timestamp-ms",   in["timestamp_ms"],
            "--owner",          v["meta"]["api_creds"]["key"],
            "--order-type",     in["order_type"],
            "--expiration",     std::to_string(in["expiration"].get<long long>()),
            "--post-only",      in["post_only"].get<bool>() ? "true" : "false"};
        // A null funder means the option is left out, so the CLI's own default is tested and not
        // an empty address.
        if (!in["funder"].is_null()) {
            args.push_back("--funder");
            args.push_back(in["funder"]);
        }
        // The version is passed just for version 3; the other vectors rely on the CLI's default.
        if (in["order_version"] == 3) args.push_back("--exchange-version=3");
        // With exceptions off, output that is no JSON gives a discarded value. The check for an
        // object then fails and names the vector, where a throw would not.
        const auto out = json::parse(run(args), nullptr, false);
        ASSERT_TRUE(out.is_object()) << c["id"];
        EXPECT_EQ(out["digest"], c["order_hash"]) << c["id"];
        EXPECT_EQ(out["body"], c["post"]["body"]) << c["id"];
    }
}

TEST(Cli, AuthHeadersMatchTheVectors) {
    // The index is tied to the literals below: timestamp 1700000000 and nonce 1 have to be those
    // of this case. The auto makes a copy, so l1 stays valid after the loaded document is gone.
    const auto l1 = load("l1_auth.json")["cases"][1];
    // Options are given both as --name=value and as --name value, so the two spellings are covered
    // in one call.
    const auto h1 = json::parse(run({"l1-headers", "--key", l1["inputs"]["private_key"],
                                     "--timestamp=1700000000", "--nonce", "1"}));
    EXPECT_EQ(h1, l1["headers"]);

    // Kept by value for the whole test, because c and creds are references into it.
    const auto l2 = load("l2_hmac.json");
    const auto& c = l2["cases"][4];  // DELETE with a body
    const auto& creds = l2["meta"]["api_creds"];
    const auto h2 = json::parse(
        run({"l2-headers", "--address", l2["meta"]["eoa_address"], "--api-key", creds["key"],
             "--secret", creds["secret"], "--passphrase", creds["passphrase"], "--timestamp",
             "1700000000", "--method", c["inputs"]["method"], "--path", c["inputs"]["request_path"],
             "--body", c["inputs"]["body"]}));
    EXPECT_EQ(h2, c["headers"]);
}

TEST(Cli, BadInputIsAUsageErrorWithoutTheKey) {
    // Starts at the success value, so the check for a failure below passes just when run() has
    // stored a real one.
    int status = 0;
    EXPECT_EQ(run({"sign-order", "--key", "0x12", "--price", "-0.5"}, &status), "");
    EXPECT_NE(status, 0);
}

TEST(Cli, ClassifyAnswersKindAndAction) {
    // args is a list because a message may reach the CLI as one argument or as several words. The
    // words of "not enough balance / allowance" have to be joined again before they are
    // classified.
    struct Case {
        std::vector<std::string> args;
        const char* kind;
        const char* action;
    };
    const Case cases[] = {
        {{"HTTP 400: {\"error\":\"order 0xab12 is invalid. Duplicated.\"}"}, "duplicate", "skip"},
        {{"order 0xab12 is invalid. Price (0.567) breaks minimum tick size rule: 0.01"},
         "tick_size",
         "retry"},
        {{"not", "enough", "balance", "/", "allowance"}, "insufficient_balance", "retry"},
        {{"HTTP 500: {\"error\":\"could not run the execution\"}"}, "server_error", "retry"},
        {{"order 0xab12 is invalid. Size (1.08) lower than the minimum: 5"},
         "size_too_small",
         "too_small"},
        {{"order 0xab12 crosses the book"}, "crosses_book", "error"},
        {{"HTTP 503: {\"error\":\"Trading is currently disabled. Check polymarket.com for "
          "updates\"}"},
         "trading_disabled",
         "error"},
    };
    for (const auto& c : cases) {
        std::vector<std::string> args{"classify"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        // Starts as a failure here, because success is expected.
        int status = -1;
        const auto out = run(args, &status);
        EXPECT_EQ(status, 0);
        // Compares the exact bytes, so the key order, the missing spaces and the single newline at
        // the end are part of what is promised: {"kind":"duplicate","action":"skip"} for the first
        // case.
        EXPECT_EQ(out,
                  std::string(R"({"kind":")") + c.kind + R"(","action":")" + c.action + "\"}\n")
            << c.args[0];
    }
    int status = 0;
    // Without a message there is nothing to classify, which is an error and not some default kind.
    EXPECT_EQ(run({"classify"}, &status), "");
    EXPECT_NE(status, 0);
}

TEST(Cli, PositionReadsTheAccountsSharesAtTheOrderBook) {
    namespace t = echolyte::trading::test;
    echolyte::sim::FakeClob clob;
    t::add_markets(clob);
    ASSERT_TRUE(clob.start());
    // The fake's balances are filed under the signing address, though the CLI reports the funder.
    // Amounts are in millionths of a share: 7'500'000 is 7.5 shares.
    clob.set_token_balance(t::EOA, t::TOKEN_PLAIN, 7'500'000);
    clob.set_token_balance(t::EOA, t::TOKEN_V2_POSITION, 2'000'000);
    const auto env = account_env(clob.base_url());
    struct Case {
        std::string token;
        const char* asset_type;
        const char* balance;
        double shares;
    };
    // The token decides the asset type that is asked for. TOKEN_NEG was given no balance and has
    // to read as zero with a successful exit, not as an error. The shares can be compared exactly,
    // since 7.5 and 2.0 have exact binary forms.
    for (const auto& c : {Case{t::TOKEN_PLAIN, "CONDITIONAL", "7500000", 7.5},
                          Case{t::TOKEN_V2_POSITION, "CONDITIONAL-V2", "2000000", 2.0},
                          Case{t::TOKEN_NEG, "CONDITIONAL", "0", 0.0}}) {
        int status = -1;
        const auto out = json::parse(run({"position", c.token}, &status, env), nullptr, false);
        EXPECT_EQ(status, 0);
        ASSERT_TRUE(out.is_object()) << c.token;
        EXPECT_EQ(out["token_id"], c.token);
        EXPECT_EQ(out["asset_type"], c.asset_type);
        EXPECT_EQ(out["balance"], c.balance);
        EXPECT_EQ(out["shares"], c.shares);
        EXPECT_EQ(out["funder"], t::FUNDER);
    }
    int status = 0;
    // The order book is still running here, so this failure comes from the argument itself.
    EXPECT_EQ(run({"position", "not-a-token"}, &status, env), "");
    EXPECT_NE(status, 0);
    // From here on the server is gone: the same token that was read above now fails, with nothing
    // on stdout that could be taken for a balance of zero.
    clob.stop();
    EXPECT_EQ(run({"position", t::TOKEN_PLAIN}, &status, env), "");
    EXPECT_NE(status, 0);
}

TEST(Cli, BalanceSaysWhichSignatureTypeItUsed) {
    namespace t = echolyte::trading::test;
    echolyte::sim::FakeClob clob;
    ASSERT_TRUE(clob.start());
    clob.set_default_balance(12'500'000);
    struct Case {
        const char* setting;  // nullptr: not set
        int type;
        const char* name;
    };
    const Case cases[] = {{nullptr, 2, "Polymarket Safe (browser wallet)"},
                          {"1", 1, "Proxy (email / magic login)"},
                          {"0", 0, "Plain key"},
                          {"3", 3, "Deposit wallet"}};
    for (const auto& c : cases) {
        // Removes a SIGNATURE_TYPE inherited from the shell, or the first case would not test the
        // default. It has to come first, as env(1) reads its options before the NAME=value words.
        std::vector<std::string> env = {"-u", "SIGNATURE_TYPE"};
        for (auto& e : account_env(clob.base_url())) env.push_back(std::move(e));
        // env applies the assignment after the -u above, so the value set here wins.
        if (c.setting) env.push_back(std::string("SIGNATURE_TYPE=") + c.setting);
        int status = -1;
        const auto out = json::parse(run({"balance"}, &status, env), nullptr, false);
        ASSERT_TRUE(out.is_object()) << (c.setting ? c.setting : "default");
        EXPECT_EQ(status, 0);
        EXPECT_EQ(out["signature_type"], c.type);
        EXPECT_EQ(out["signature_type_name"], c.name);
        // 12'500'000 millionths are 12.5.
        EXPECT_EQ(out["balance_usdc"], 12.5);
    }
    clob.stop();
}

TEST(Cli, OrderAndCancelTalkToTheExchangeAboutOneOrder) {
    namespace t = echolyte::trading::test;
    echolyte::sim::FakeClob clob;
    t::add_markets(clob);
    ASSERT_TRUE(clob.start());
    // The order has to stay open on the book, or there would be nothing left to look up and
    // cancel.
    clob.set_order_behaviour(echolyte::sim::OrderBehaviour::rests());
    const auto env = account_env(clob.base_url());
    // An order of the account, resting on the book.
    echolyte::trading::ClobConfig cfg;
    cfg.host = clob.base_url();
    cfg.funder = t::FUNDER;
    auto client = echolyte::trading::ClobClient::create(cfg, t::KEY);
    ASSERT_TRUE(client);
    // Posting an order needs API credentials, so they are fetched and set before place_order.
    auto creds = (*client)->create_or_derive_api_creds();
    ASSERT_TRUE(creds);
    (*client)->set_api_creds(*creds);
    echolyte::trading::OrderArgs args;
    args.token_id = t::TOKEN_PLAIN;
    args.price = 0.42;
    args.size = 12;
    auto placed = (*client)->place_order(args);
    ASSERT_TRUE(placed) << placed.error();
    const std::string id = placed->order_id;

    int status = -1;
    auto out = run({"order", id}, &status, env);
    EXPECT_EQ(status, 0);
    // The answer is one line of JSON, so a script can read it line by line.
    EXPECT_EQ(std::count(out.begin(), out.end(), '\n'), 1);
    auto j = json::parse(out, nullptr, false);
    ASSERT_TRUE(j.is_object()) << out;
    EXPECT_EQ(j["id"], id);
    EXPECT_EQ(j["status"], "LIVE");
    EXPECT_EQ(j["side"], "BUY");
    EXPECT_EQ(j["asset_id"], t::TOKEN_PLAIN);
    // Sizes and price are decimal text in shares and dollars, not in millionths.
    EXPECT_EQ(j["original_size"], "12");
    EXPECT_EQ(j["size_matched"], "0");
    EXPECT_EQ(j["price"], "0.42");

    j = json::parse(run({"cancel", id}, &status, env), nullptr, false);
    EXPECT_EQ(status, 0);
    EXPECT_EQ(j["canceled"], json::array({id}));
    // Cancelled once, it cannot be cancelled again; the lookup shows it.
    j = json::parse(run({"cancel", id}, &status, env), nullptr, false);
    // The second cancel fails by its exit status but still prints the exchange's answer, which
    // lists the id under not_canceled.
    EXPECT_NE(status, 0);
    EXPECT_EQ(j["canceled"], json::array());
    EXPECT_TRUE(j["not_canceled"].contains(id));
    EXPECT_EQ(json::parse(run({"order", id}, nullptr, env))["status"], "CANCELED");

    // No such order; an argument that is no order id never reaches the exchange.
    EXPECT_EQ(run({"order", "0x" + std::string(64, 'e')}, &status, env), "");
    EXPECT_NE(status, 0);
    // Forgets the requests made so far, so that the empty list checked after the loop speaks for
    // the bad arguments alone.
    clob.clear_requests();
    for (const char* bad : {"0x12", "../auth/api-key"}) {
        EXPECT_EQ(run({"order", bad}, &status, env), "");
        // Exit code 2 marks a bad argument; the status has to go through WEXITSTATUS, because
        // run() hands over the raw wait status.
        EXPECT_EQ(WEXITSTATUS(status), 2) << bad;
        EXPECT_EQ(run({"cancel", bad}, &status, env), "");
        EXPECT_EQ(WEXITSTATUS(status), 2) << bad;
    }
    EXPECT_TRUE(clob.requests().empty());
    clob.stop();
}

}  // namespace

#endif

// Every vector produced by the exchange's official client, reproduced byte for byte.
#include <fstream>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "trading/amounts.hpp"
#include "trading/auth.hpp"
#include "trading/order_builder.hpp"
#include "trading/signer.hpp"

namespace echolyte::trading {
namespace {

// The file check does not stop the test: a missing file is reported by name, and json::parse then
// throws on the unreadable stream, which GoogleTest also counts as a failure.
nlohmann::json load(const std::string& name) {
    std::ifstream in(std::string(ECHOLYTE_TEST_DATA) + "/" + name);
    EXPECT_TRUE(in.good()) << name;
    return nlohmann::json::parse(in);
}

// A key that from_hex refuses is reported with its error text. Otherwise the signer is moved out
// of the result, so the caller owns it.
std::unique_ptr<Signer> signer_for(const std::string& key) {
    auto s = Signer::from_hex(key);
    EXPECT_TRUE(s) << s.error();
    return std::move(*s);
}

// Reads the expected values in the order given by keys, not in the JSON object's own order,
// because the comparison with the built headers depends on position. A key absent from the vector
// makes at() throw rather than drop out of the comparison.
Headers as_headers(const nlohmann::json& j, const std::vector<std::string>& keys) {
    Headers h;
    for (const auto& k : keys) h.emplace_back(k, j.at(k).get<std::string>());
    return h;
}

TEST(L1AuthVectors, DomainStructDigestAndHeaders) {
    const auto v = load("l1_auth.json");
    // The count is fixed so that a shortened or empty file cannot pass by running the loop fewer
    // times.
    ASSERT_EQ(v["cases"].size(), 4u);
    for (const auto& c : v["cases"]) {
        const auto& in = c["inputs"];
        auto signer = signer_for(in["private_key"]);
        EXPECT_EQ(signer->address(), v["meta"]["eoa_address"]);
        const auto chain = in["chain_id"].get<std::uint64_t>();
        const auto ts = in["timestamp"].get<std::int64_t>();
        const auto nonce = in["nonce"].get<std::uint64_t>();
        // Domain separator, struct hash and digest are checked before the headers because each
        // feeds the next step. The first mismatch therefore shows where the calculation departs
        // from the vector, which a wrong signature alone would not.
        EXPECT_EQ(to_hex(clob_auth_domain_separator(chain)), c["domain_separator"]);
        EXPECT_EQ(to_hex(clob_auth_struct_hash(signer->address_bytes(), ts, nonce)),
                  c["struct_hash"]);
        EXPECT_EQ(to_hex(clob_auth_digest(signer->address_bytes(), ts, nonce, chain)), c["digest"]);
        EXPECT_EQ(l1_headers(*signer, ts, nonce, chain),
                  as_headers(c["headers"],
                             {"POLY_ADDRESS", "POLY_SIGNATURE", "POLY_TIMESTAMP", "POLY_NONCE"}));
    }
    const auto& up = v["upstream_known_answer"];
    auto signer = signer_for(up["private_key"]);
    const auto h =
        l1_headers(*signer, up["timestamp"].get<std::int64_t>(), up["nonce"].get<std::uint64_t>(),
                   up["chain_id"].get<std::uint64_t>());
    // Index 1 is POLY_SIGNATURE, following the header order checked in the loop above.
    EXPECT_EQ(h[1].second, up["signature"]);
}

TEST(L2HmacVectors, SignaturesAndHeaders) {
    const auto v = load("l2_hmac.json");
    const auto& creds_json = v["meta"]["api_creds"];
    const ApiCreds creds{creds_json["key"], creds_json["secret"], creds_json["passphrase"]};
    ASSERT_GE(v["cases"].size(), 9u);
    for (const auto& c : v["cases"]) {
        SCOPED_TRACE(c["name"].get<std::string>());
        const auto& in = c["inputs"];
        // A null body in the vector stands for a request without one and is signed as empty text.
        const std::string body = in["body"].is_null() ? "" : in["body"].get<std::string>();
        // Each case signs with its own secret, while the key and passphrase stay those of the
        // shared credentials.
        ApiCreds with_secret = creds;
        with_secret.secret = in["secret"];
        auto h = l2_headers(v["meta"]["eoa_address"].get<std::string>(), with_secret,
                            in["timestamp"].get<std::int64_t>(), in["method"].get<std::string>(),
                            in["request_path"].get<std::string>(), body);
        ASSERT_TRUE(h) << h.error();
        EXPECT_EQ(*h, as_headers(c["headers"], {"POLY_ADDRESS", "POLY_SIGNATURE", "POLY_TIMESTAMP",
                                                "POLY_API_KEY", "POLY_PASSPHRASE"}));
    }
    const auto secret = decode_secret(creds.secret);
    ASSERT_TRUE(secret);
    // Compares the decoded bytes themselves, so a decoding error shows up apart from any error in
    // the HMAC. The cast only views the characters as unsigned bytes for to_hex.
    EXPECT_EQ(
        to_hex(std::span(reinterpret_cast<const std::uint8_t*>(secret->data()), secret->size()),
               false),
        v["meta"]["secret_bytes_hex"]);
    // The captured balance request signs the path without its query string.
    const auto& cap = v["captured_requests"]["balance_allowance_collateral"];
    auto h = l2_headers(v["meta"]["eoa_address"].get<std::string>(), creds, 1700000000, "GET",
                        cap["path"].get<std::string>());
    ASSERT_TRUE(h);
    EXPECT_EQ((*h)[1].second, cap["headers"]["POLY_SIGNATURE"]);

    const auto& up = v["upstream_known_answer"];
    EXPECT_EQ(l2_signature(up["secret"].get<std::string>(), up["timestamp"].get<std::int64_t>(),
                           up["method"].get<std::string>(), up["request_path"].get<std::string>(),
                           up["body"].get<std::string>()),
              up["signature"].get<std::string>());
}

TEST(L2Hmac, MalformedSecretIsAFailureNotACrash) {
    // The first text contains a space and an exclamation mark, which are outside the base64
    // alphabets; the second is empty. Both must come back as a failed result.
    EXPECT_FALSE(l2_signature("not base64!", 1, "GET", "/x", ""));
    EXPECT_FALSE(l2_signature("", 1, "GET", "/x", ""));
    // Here the secret is "a", the second field of ApiCreds. One base64 character holds 6 bits, too
    // few for a byte, and l2_headers must fail as well instead of returning headers.
    EXPECT_FALSE(l2_headers("0x0", ApiCreds{"k", "a", "p"}, 1, "GET", "/x"));
}

// The parameter is an index into the "cases" array, so each vector runs and is reported as a test
// of its own.
class OrderVectors : public ::testing::TestWithParam<std::size_t> {
  protected:
    static nlohmann::json& data() {
        // Loaded on first use and kept for the whole run. The tests hold references into this
        // object, so it has to outlive them and must not be changed by one of them.
        static nlohmann::json v = load("orders.json");
        return v;
    }
};

TEST_P(OrderVectors, DigestSignatureAndExactBody) {
    const auto& meta = data()["meta"];
    const auto& c = data()["cases"][GetParam()];
    SCOPED_TRACE(c["id"].get<std::string>());
    const auto& in = c["inputs"];
    auto signer = signer_for("0x4c0883a69102937d6231471b5dbb6204fe5129617082792ae468d01a3f362318");
    // Stops here if the key does not belong to the vectors' address, since every signature below
    // would then differ for that reason alone.
    ASSERT_EQ(signer->address(), meta["eoa_address"]);

    Wallet wallet;
    wallet.signature_type = static_cast<SignatureType>(in["signature_type"].get<int>());
    wallet.funder = in["funder"].is_null() ? "" : in["funder"].get<std::string>();
    OrderArgs args;
    args.token_id = in["token_id"];
    args.side = *parse_side(in["side"].get<std::string>());
    args.price = in["price"].get<double>();
    args.size = in["size"].get<double>();
    args.tick_size = in["tick_size"];
    args.neg_risk = in["neg_risk"];
    args.expiration = in["expiration"].get<std::uint64_t>();
    // The vectors were made with one version forced for every order.
    args.exchange_version = in["order_version"].get<int>();
    // Salt and timestamp are taken from the vector because both go into the order; fresh values
    // would give another hash each run. They are stored as text and parsed as unsigned integers.
    auto order =
        build_signed_order(*signer, wallet, args, std::stoull(in["salt"].get<std::string>()),
                           std::stoull(in["timestamp_ms"].get<std::string>()));
    ASSERT_TRUE(order) << order.error();
    // The checks follow the order of the calculation, from domain and struct hash to digest,
    // signature and request body, so the first failure is the one to look at.
    EXPECT_EQ(to_hex(exchange_domain_separator(order->domain)), c["domain_separator"]);
    auto sh = order_struct_hash(*order);
    ASSERT_TRUE(sh);
    EXPECT_EQ(to_hex(*sh), c["struct_hash"]);
    EXPECT_EQ(to_hex(order->digest), c["order_hash"]);
    EXPECT_EQ(order->signature, c["signed_order"]["signature"]);
    EXPECT_EQ(order_post_body(*order, meta["api_creds"]["key"].get<std::string>(),
                              in["order_type"].get<std::string>(), in["post_only"].get<bool>(),
                              in["defer_exec"].get<bool>()),
              c["post"]["body"]);
    // Recomputing the digest from the wire fields gives the same hash (what the fake checks).
    auto again = order_digest(*order);
    ASSERT_TRUE(again);
    EXPECT_EQ(*again, order->digest);
    // Only some cases carry this block. For them the digest to sign is built from the order's
    // domain separator, its struct hash and the funder's address, so the funder must be a parsable
    // address here.
    if (c.contains("poly1271_typed_data_sign")) {
        const Bytes32 inner = deposit_wallet_digest(exchange_domain_separator(order->domain), *sh,
                                                    *parse_address(wallet.funder));
        EXPECT_EQ(to_hex(inner), c["poly1271_typed_data_sign"]["digest_signed_by_eoa"]);
        // Leaves out the two-character prefix and counts two hex digits per byte: a text of 636
        // characters is 317 bytes, against 65 for a plain ECDSA signature with its recovery byte.
        EXPECT_EQ((order->signature.size() - 2) / 2, 317u);
    }
}

// The upper bound is exclusive, so the indices are 0 to 17.
INSTANTIATE_TEST_SUITE_P(AllCases, OrderVectors, ::testing::Range<std::size_t>(0, 18));

// The range above is a fixed number and does not follow the file. This test fails when a case is
// added or removed, and both numbers then have to change together.
TEST(OrderVectorsMeta, EveryCaseIsCovered) {
    EXPECT_EQ(load("orders.json")["cases"].size(), 18u);
}

TEST(AmountVectors, LimitAndMarketOrdersExactly) {
    const auto v = load("amounts.json");
    ASSERT_EQ(v["limit_orders"].size(), 312u);
    for (const auto& c : v["limit_orders"]) {
        SCOPED_TRACE(c.dump());
        const auto rc = round_config(c["tick_size"].get<std::string>());
        ASSERT_TRUE(rc);
        EXPECT_EQ(rc->price, c["round_config"]["price"]);
        EXPECT_EQ(rc->amount, c["round_config"]["amount"]);
        const auto raw =
            limit_order_raw_amounts(*parse_side(c["side"].get<std::string>()),
                                    c["price"].get<double>(), c["size"].get<double>(), *rc);
        // The intermediate doubles are compared by their shortest text, which differs whenever two
        // finite nonzero values differ. A drift in the last digit is caught here even where the
        // later rounding to base units would hide it.
        EXPECT_EQ(shortest_text(raw.price), c["rawPrice"]);
        EXPECT_EQ(shortest_text(raw.product), c["product"]);
        EXPECT_EQ(shortest_text(raw.maker), c["rawMakerAmt"]);
        EXPECT_EQ(shortest_text(raw.taker), c["rawTakerAmt"]);
        EXPECT_EQ(to_base_units(raw.maker), c["makerAmount"].get<std::string>());
        EXPECT_EQ(to_base_units(raw.taker), c["takerAmount"].get<std::string>());
    }
    for (const auto& c : v["market_orders"]) {
        SCOPED_TRACE(c.dump());
        const auto rc = round_config(c["tick_size"].get<std::string>());
        ASSERT_TRUE(rc);
        // The amount comes before the price here, whereas the limit function takes the price
        // first. Both are doubles, so a swap would still compile.
        const auto raw =
            market_order_raw_amounts(*parse_side(c["side"].get<std::string>()),
                                     c["amount"].get<double>(), c["price"].get<double>(), *rc);
        EXPECT_EQ(shortest_text(raw.maker), c["rawMakerAmt"]);
        EXPECT_EQ(shortest_text(raw.taker), c["rawTakerAmt"]);
        EXPECT_EQ(to_base_units(raw.maker), c["makerAmount"].get<std::string>());
        EXPECT_EQ(to_base_units(raw.taker), c["takerAmount"].get<std::string>());
    }
}

}  // namespace
}  // namespace echolyte::trading

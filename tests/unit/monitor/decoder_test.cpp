// Fill-log decoding (original and V2 layouts), message routing and the subscribe requests.
#include <fstream>
#include <optional>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "core/clock.hpp"
#include "core/params.hpp"
#include "core/run_data.hpp"
#include "monitor/contracts.hpp"
#include "monitor/fill_decoder.hpp"
#include "monitor/log_router.hpp"
#include "monitor/log_scan.hpp"
#include "test_support.hpp"

namespace echolyte::monitor {
namespace {

using nlohmann::json;
using test::word;

// 64 hex digits without a prefix. As an asset id in the original layout, zero stands for USDC, so
// its place decides the side: first word for a buy, second for a sell.
const std::string ZERO = word(0);

// The log has no topics, and decode_fill_log() reads such a log in the original layout too.
json log_with_data(const std::string& data, const std::string& tx = "0xabc") {
    return {{"data", data}, {"transactionHash", tx}};
}

// Wraps a log the way a node delivers it, so that a test can send the same log through
// route_message() as well as straight into a decoder.
std::string notification(const json& log) {
    return json{{"jsonrpc", "2.0"},
                {"method", "eth_subscription"},
                {"params", {{"subscription", "0x1"}, {"result", log}}}}
        .dump();
}

json load_fill_logs() {
    // The stream is not checked: if the file cannot be opened, json::parse meets empty input and
    // throws, which fails the test that asked for it.
    std::ifstream in(std::string(ECHOLYTE_TEST_DATA) + "/fill_logs.json");
    return json::parse(in);
}

TEST(CtfDecoder, WorkedExamplesGiveTheDocumentedEvents) {
    struct Case {
        std::string data;
        const char* side;
        const char* asset;
        double price;
        double usdc;
    };
    // The words are maker asset, taker asset, maker amount and taker amount, the amounts in
    // millionths. The USDC amount is the maker's in a buy and the taker's in a sell, and the price
    // is USDC divided by shares: 52 / 100 = 0.52 and 20.1 / 30 = 0.67.
    const std::vector<Case> cases = {
        // Buy: 0 -> token 12345, 52 USDC for 100 shares.
        {"0x" + ZERO + word(12345) + word(52'000'000) + word(100'000'000), "BUY", "12345", 0.52,
         52.0},
        // Sell: 30 shares of 12345 for 20.1 USDC.
        {"0x" + word(12345) + ZERO + word(30'000'000) + word(20'100'000), "SELL", "12345", 0.67,
         20.1},
        // A buy with no shares has price 0; a maker amount of 20.123456 rounds to 20.1235.
        {ZERO + word(7) + word(20'123'456) + ZERO, "BUY", "7", 0.0, 20.1235},
        // Price rounded to 6 decimals: 1 USDC for 3 shares.
        {ZERO + word(9) + word(1'000'000) + word(3'000'000), "BUY", "9", 0.333333, 1.0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.data);
        auto ev = decode_ctf_event(log_with_data(c.data, "0xfeed"));
        ASSERT_TRUE(ev);
        EXPECT_EQ(ev->tx_hash(), "0xfeed");
        EXPECT_EQ(ev->type(), "TRADE");
        EXPECT_EQ(ev->side(), c.side);
        EXPECT_EQ(ev->asset(), c.asset);
        EXPECT_DOUBLE_EQ(ev->price(), c.price);
        EXPECT_DOUBLE_EQ(ev->usdc_size(), c.usdc);
        // The second argument is the fallback for an absent key. Getting "" and not "x" shows that
        // the key is present with an empty text.
        EXPECT_EQ(ev->str("title", "x"), "");
        EXPECT_EQ(ev->str("outcome", "x"), "");
        EXPECT_EQ(ev->str("_source"), "blockchain");
        // The decoder does not set the detection time; the subscription's events do carry it.
        EXPECT_FALSE(ev->has("detected_at"));
    }
}

TEST(CtfDecoder, KeysAreExactlyThoseOfARawChainEvent) {
    json log = log_with_data(ZERO + word(1) + word(1) + word(1));
    log["logIndex"] = "0x1f";
    auto ev = decode_ctf_event(log);
    ASSERT_TRUE(ev);
    std::vector<std::string> keys;
    // Collects the keys in the event's own order. The expected list is not alphabetical, so the
    // comparison fixes the order as well as the set of keys, with logIndex last.
    for (const auto& [k, v] : ev->json().items()) keys.push_back(k);
    EXPECT_EQ(keys, (std::vector<std::string>{"transactionHash", "type", "side", "asset", "price",
                                              "usdcSize", "title", "outcome", "timestamp",
                                              "_source", "logIndex"}));
    EXPECT_EQ(ev->json()["logIndex"], "0x1f");
    // Without logIndex in the log the key is absent, and a missing hash becomes empty.
    auto bare = decode_ctf_event(json{{"data", ZERO + word(1) + word(1) + word(1)}});
    ASSERT_TRUE(bare);
    EXPECT_FALSE(bare->has("logIndex"));
    EXPECT_EQ(bare->tx_hash(), "");
}

TEST(CtfDecoder, DataLengthPrefixAndCaseRules) {
    // A buy of token 0xabcdef, 5 USDC for 10 shares. It serves as the reference that the permitted
    // spellings below must reproduce.
    const std::string words4 = ZERO + word(0xabcdef) + word(5'000'000) + word(10'000'000);
    auto base = decode_ctf_event(log_with_data(words4));
    ASSERT_TRUE(base);
    // ASSERT_TRUE inside the lambda leaves only the lambda, so a failure stops this comparison
    // before the empty optional is used, and the test goes on with the next spelling.
    auto same = [&](const std::optional<core::TradeEvent>& ev) {
        ASSERT_TRUE(ev);
        EXPECT_EQ(ev->asset(), base->asset());
        EXPECT_EQ(ev->side(), base->side());
        EXPECT_EQ(ev->price(), base->price());
        EXPECT_EQ(ev->usdc_size(), base->usdc_size());
    };
    same(decode_ctf_event(log_with_data("0x" + words4)));      // prefix or not
    same(decode_ctf_event(log_with_data(words4 + word(99))));  // a fifth word is ignored
    std::string upper = words4;
    // The cast is needed because toupper() is undefined for negative values other than EOF, which
    // a plain char may hold. words4 has no prefix, so this changes digits only and leaves the "0X"
    // case to the check below.
    for (auto& ch : upper) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
    same(decode_ctf_event(log_with_data(upper)));  // upper-case digits
    EXPECT_EQ(base->asset(), "11259375");

    // 255 digits, a non-hex digit among the first 256, "0X", a non-string or missing data.
    EXPECT_FALSE(decode_ctf_event(log_with_data(words4.substr(0, 255))));
    EXPECT_FALSE(decode_ctf_event(log_with_data("0x" + words4.substr(0, 255))));
    std::string bad = words4;
    // Index 200 lies in the fourth word (192 to 255), so digits have to be checked up to the end
    // of the last word used.
    bad[200] = 'g';
    EXPECT_FALSE(decode_ctf_event(log_with_data(bad)));
    EXPECT_FALSE(decode_ctf_event(log_with_data("0X" + words4)));
    EXPECT_FALSE(decode_ctf_event(json{{"data", 42}}));
    EXPECT_FALSE(decode_ctf_event(json{{"transactionHash", "0x1"}}));
    EXPECT_FALSE(decode_ctf_event(json::array()));
    // A bad character beyond the four words does not matter.
    EXPECT_TRUE(decode_ctf_event(log_with_data(words4 + "zz")));
}

TEST(CtfDecoder, TokenIdsUseTheFull256BitRange) {
    // 2^64 + 1 and the largest word.
    std::string above64 = std::string(47, '0') + "1" + "0000000000000001";
    auto ev = decode_ctf_event(log_with_data(ZERO + above64 + word(1) + word(2)));
    ASSERT_TRUE(ev);
    EXPECT_EQ(ev->asset(), "18446744073709551617");
    // The largest word is 2^256 - 1. Here the token is in the maker's place and zero in the
    // taker's, so the same range is covered for a sell.
    auto max = decode_ctf_event(log_with_data(std::string(64, 'f') + ZERO + word(2) + word(1)));
    ASSERT_TRUE(max);
    EXPECT_EQ(max->side(), "SELL");
    EXPECT_EQ(max->asset(),
              "115792089237316195423570985008687907853269984665640564039457584007913129639935");
}

TEST(CtfDecoder, TimestampIsTheDecodingTime) {
    // The unary plus turns the lambda into a plain function pointer, which is possible because it
    // captures nothing.
    core::set_wall_clock(+[] { return 1'700'000'123.75; });
    json log = log_with_data(ZERO + word(1) + word(1) + word(1));
    log["blockNumber"] = "0x1";  // an old block changes nothing
    auto ev = decode_ctf_event(log);
    // Reset before the assertions, since a failing ASSERT returns from the test and would leave
    // the fixed clock to the tests after it.
    core::set_wall_clock(nullptr);
    ASSERT_TRUE(ev);
    EXPECT_TRUE(ev->json()["timestamp"].is_number_integer());
    // The fraction is cut off and not rounded: 123.75 becomes 123, where rounding would give 124.
    EXPECT_EQ(ev->json()["timestamp"].get<long long>(), 1'700'000'123);
}

TEST(V2Decoder, ReproducesEveryVector) {
    json vectors = load_fill_logs();
    // Guards the loop below, which would pass without checking anything if the list were empty.
    ASSERT_EQ(vectors["logs"].size(), 3u);
    for (const auto& v : vectors["logs"]) {
        SCOPED_TRACE(v["label"].get<std::string>());
        const json& exp = v["expected"];
        // Checks each vector twice, once decoded directly and once wrapped as a notification, so
        // that routing cannot lose or alter a fill that the decoder accepts.
        for (const auto& ev :
             {decode_fill_log(v["log"]), route_message(notification(v["log"])).event}) {
            ASSERT_TRUE(ev);
            EXPECT_EQ(ev->side(), exp["side"].get<std::string>());
            EXPECT_EQ(ev->asset(), exp["token_id_decimal"].get<std::string>());
            // The vectors store prices and amounts as text, which stod() converts before the
            // comparison.
            EXPECT_DOUBLE_EQ(ev->price(), std::stod(exp["price"].get<std::string>()));
            EXPECT_DOUBLE_EQ(ev->usdc_size(), std::stod(exp["usdc"].get<std::string>()));
            EXPECT_EQ(ev->type(), "TRADE");
            EXPECT_EQ(ev->str("_source"), "blockchain");
        }
    }
    // The OrdersMatched companion of a taker summary is no second fill.
    EXPECT_FALSE(decode_fill_log(vectors["companion_orders_matched_for_case_3"]["log"]));
    EXPECT_EQ(
        route_message(notification(vectors["companion_orders_matched_for_case_3"]["log"])).kind,
        RouteKind::ignore);
}

TEST(V2Decoder, SideWordAndLengthRules) {
    // The V2 topic is what selects this layout. Its first word is the side, 0 for a buy and 1 for
    // a sell, followed by the token id, the maker amount and the taker amount.
    auto v2 = [](const std::string& data) {
        return json{{"topics", {std::string(ORDER_FILLED_V2_TOPIC)}}, {"data", data}};
    };
    // Token 777 with amounts of 2 and 4. As a buy that is 2 USDC for 4 shares, price 0.5; as a
    // sell it is 2 shares for 4 USDC, price 2.0. The same tail thus tells whether the side swaps
    // the amounts.
    const std::string tail = word(777) + word(2'000'000) + word(4'000'000);
    auto buy = decode_fill_log(v2(word(0) + tail + word(0) + word(0) + word(0)));
    ASSERT_TRUE(buy);
    EXPECT_EQ(buy->side(), "BUY");  // maker amount is the USDC
    EXPECT_DOUBLE_EQ(buy->usdc_size(), 2.0);
    EXPECT_DOUBLE_EQ(buy->price(), 0.5);
    auto sell = decode_fill_log(v2(word(1) + tail));  // four words suffice
    ASSERT_TRUE(sell);
    EXPECT_EQ(sell->side(), "SELL");  // taker amount is the USDC
    EXPECT_DOUBLE_EQ(sell->usdc_size(), 4.0);
    EXPECT_DOUBLE_EQ(sell->price(), 2.0);
    // A side word other than 0 or 1 is refused and not taken for a sell. The case after it sets
    // every digit, so the side cannot be judged by a part of the word.
    EXPECT_FALSE(decode_fill_log(v2(word(2) + tail)));
    EXPECT_FALSE(decode_fill_log(v2(std::string(64, 'f') + tail)));
    // Three words are 192 digits; the taker amount is missing and no price can be formed.
    EXPECT_FALSE(decode_fill_log(v2(word(0) + word(777) + word(2'000'000))));
}

TEST(FillExchange, TheEmittingContractMarksTheEvent) {
    // The buy signs for the exchange that emitted the trader's fill, read from the log itself.
    const std::string v2_data = word(0) + word(5) + word(1'000'000) + word(2'000'000);
    const std::string old_data = ZERO + word(5) + word(1'000'000) + word(2'000'000);
    // The data member is a reference to one of the two strings above, which outlive the table; a
    // temporary must not be passed for it.
    struct Case {
        std::string address;
        std::string_view topic;
        const std::string& data;
        std::optional<bool> neg_risk;  // nothing: the event carries neither key
        int version;
    };
    // The address alone decides the two marks. The fourth row spells an exchange address in lower
    // case, so letter case must not matter. An unknown or absent address still gives a fill, but
    // without the marks, so nothing is claimed about its exchange.
    const std::vector<Case> cases = {
        {std::string(CURRENT_EXCHANGES[0]), ORDER_FILLED_V2_TOPIC, v2_data, false, 2},
        {std::string(CURRENT_EXCHANGES[1]), ORDER_FILLED_V2_TOPIC, v2_data, true, 2},
        {std::string(CURRENT_EXCHANGES[2]), ORDER_FILLED_V2_TOPIC, v2_data, false, 3},
        {"0xe2222d279d744050d28e00520010520000310f59", ORDER_FILLED_V2_TOPIC, v2_data, true, 2},
        {std::string(CTF_CONTRACT), ORDER_FILLED_TOPIC, old_data, false, 2},
        {std::string(NEGRISK_CONTRACT), ORDER_FILLED_TOPIC, old_data, true, 2},
        {"0x0000000000000000000000000000000000000001", ORDER_FILLED_V2_TOPIC, v2_data, {}, 0},
        {"", ORDER_FILLED_V2_TOPIC, v2_data, {}, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.address);
        json log{{"topics", {std::string(c.topic)}}, {"data", c.data}, {"transactionHash", "0x1"}};
        // For the empty entry the key is left out altogether, which tests an absent address and
        // not an empty one.
        if (!c.address.empty()) log["address"] = c.address;
        for (const auto& ev : {decode_fill_log(log), route_message(notification(log)).event}) {
            ASSERT_TRUE(ev);
            // neg_risk is an optional<bool>, so this asks whether a mark is expected at all; an
            // expected false goes on to the comparison below.
            if (!c.neg_risk) {
                EXPECT_FALSE(ev->has("neg_risk"));
                EXPECT_FALSE(ev->has("exchange_version"));
                continue;
            }
            EXPECT_EQ(ev->json()["neg_risk"], *c.neg_risk);
            EXPECT_EQ(ev->json()["exchange_version"], c.version);
        }
    }
}

TEST(FillRouting, TopicChoosesTheLayout) {
    // Original layout: a BUY of token 5. V2 layout: a SELL of token 5 (side word 1).
    const std::string data = ZERO + word(5) + word(1'000'000) + word(2'000'000);
    // Two shares of token 5 for 1 USDC. Read in the original layout, the leading 1 would be taken
    // for the token id, so the asset check below shows that the V2 layout was used.
    const std::string v2_sell = word(1) + word(5) + word(2'000'000) + word(1'000'000);
    json orig{{"topics", {std::string(ORDER_FILLED_TOPIC)}}, {"data", data}};
    json upper = orig;
    // Both the digits and the "0X" prefix are in upper case, so topics are compared without regard
    // to case, unlike the data field, where "0X" is refused.
    upper["topics"][0] = "0xD0A08E8C493F9C94F29311604C9DE1B4E8C8D4C06BD0C789AF57F2D65BFEC0F6";
    json v2{{"topics", {std::string(ORDER_FILLED_V2_TOPIC)}}, {"data", v2_sell}};
    json no_topics{{"data", data}};
    json other{{"topics", {"0x174b3811690657c217184f89418266767c87e4805d09680c39fc9c031c0cab7c"}},
               {"data", data}};
    EXPECT_EQ(decode_fill_log(orig)->side(), "BUY");
    EXPECT_EQ(decode_fill_log(upper)->side(), "BUY");
    // A log without topics falls back to the original layout, while a log with an unknown topic is
    // refused at the end.
    EXPECT_EQ(decode_fill_log(no_topics)->side(), "BUY");
    auto sell = decode_fill_log(v2);
    ASSERT_TRUE(sell);
    EXPECT_EQ(sell->side(), "SELL");
    EXPECT_EQ(sell->asset(), "5");
    EXPECT_DOUBLE_EQ(sell->usdc_size(), 1.0);
    EXPECT_FALSE(decode_fill_log(other));
}

// Whatever is not a live fill or neg-risk log has to come back as ignore and must not throw, since
// the text comes straight from the connection. That covers replies, broken JSON, wrong types at
// each level, and logs marked as removed.
TEST(MessageRouting, RoutesRepliesLogsAndMalformedMessages) {
    const std::string fill_data = ZERO + word(5) + word(1'000'000) + word(2'000'000);
    const std::string negrisk_upper =
        "0xB608D2BF25D8B4B744BA23CE2EA9802EA955E216C064A62F42152FBF98958D24";
    json fill{{"topics", {std::string(ORDER_FILLED_TOPIC)}},
              {"data", fill_data},
              {"transactionHash", "0xt1"},
              {"removed", false}};
    json negrisk{{"topics", {negrisk_upper}}, {"data", fill_data}, {"transactionHash", "0xt2"}};
    json negrisk_no_hash{{"topics", {std::string(NEGRISK_TOPIC)}}, {"data", fill_data}};
    json removed_fill = fill;
    removed_fill["removed"] = true;
    json removed_negrisk = negrisk;
    removed_negrisk["removed"] = true;

    struct Case {
        const char* name;
        std::string text;
        RouteKind kind;
        std::string hash;
    };
    const std::vector<Case> cases = {
        {"subscription reply", R"({"jsonrpc":"2.0","id":1,"result":"0x9cef478923ff08bf"})",
         RouteKind::ignore, ""},
        {"error reply", R"({"jsonrpc":"2.0","id":2,"error":{"code":-32602,"message":"x"}})",
         RouteKind::ignore, ""},
        {"no json", "{\"params\": ", RouteKind::ignore, ""},
        {"empty text", "", RouteKind::ignore, ""},
        {"array", "[1,2]", RouteKind::ignore, ""},
        {"params no map", R"({"params":[1]})", RouteKind::ignore, ""},
        {"result no map", R"({"params":{"result":"0x1"}})", RouteKind::ignore, ""},
        {"topics no list", R"({"params":{"result":{"topics":"0xd0","data":""}}})",
         RouteKind::ignore, ""},
        {"topic no text", R"({"params":{"result":{"topics":[1]}}})", RouteKind::ignore, ""},
        {"fill", notification(fill), RouteKind::fill, ""},
        {"removed fill", notification(removed_fill), RouteKind::ignore, ""},
        {"neg-risk, upper-case topic", notification(negrisk), RouteKind::negrisk, "0xt2"},
        {"neg-risk without hash", notification(negrisk_no_hash), RouteKind::negrisk, ""},
        {"removed neg-risk", notification(removed_negrisk), RouteKind::ignore, ""},
        {"short data", notification(json{{"data", "0x00"}}), RouteKind::ignore, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        RoutedMessage r = route_message(c.text);
        EXPECT_EQ(r.kind, c.kind);
        // The hash is handed over separately only for neg-risk logs, which need it for the lookup.
        // A fill carries it inside its event, which is why the table expects "" there.
        EXPECT_EQ(r.tx_hash, c.hash);
        // An event exists exactly when the kind is fill, so code that has checked the kind may use
        // the event.
        EXPECT_EQ(r.event.has_value(), c.kind == RouteKind::fill);
    }
    EXPECT_EQ(route_message(notification(fill)).event->tx_hash(), "0xt1");
}

// route_message() tries a quick scan and leaves what that cannot settle to a full parse. The two
// must agree on every text, odd or broken, or the result would depend on which path a message
// happened to take.
TEST(MessageRouting, OnePassScanAgreesWithTheFullParse) {
    // A decoded event carries the decoding time, and each text is decoded twice. With a running
    // clock the two events could differ in their timestamp.
    core::set_wall_clock(+[] { return 1'750'000'000.0; });
    const std::string data = "0x" + ZERO + word(5) + word(1'000'000) + word(2'000'000);
    const std::string v2 = std::string(ORDER_FILLED_V2_TOPIC);
    // Builds the message as raw text, because repeated keys, escapes and broken syntax could not
    // be produced from a json object.
    auto note = [](const std::string& log) {
        return R"({"jsonrpc":"2.0","method":"eth_subscription","params":{"subscription":"0x1",)"
               R"("result":)" +
               log + "}}";
    };
    const std::string fill = R"({"topics":[")" + v2 + R"("],"data":")" + data +
                             R"(","transactionHash":"0xab","logIndex":"0x1"})";
    std::string deep = fill;
    // Wraps the fill in 80 further objects, so the log is no longer where routing looks for it and
    // the nesting is far deeper than in an ordinary message.
    for (int i = 0; i < 80; ++i) deep = R"({"x":)" + deep + "}";
    const std::vector<std::string> texts = {
        note(fill),
        "\xEF\xBB\xBF" + note(fill),  // byte order mark
        note(R"({"topics":[")" + v2 + R"("],"data":"\u0030x)" + data.substr(2) +
             R"("})"),                                                      // escape
        R"({"para\u006ds":{"result":)" + fill + "}}",                       // escaped key
        R"({"params":{"result":)" + fill + R"(},"params":{"result":{}}})",  // last wins
        R"({"params":{"result":{}},"params":{"result":)" + fill + "}}",
        R"({"params":{"result":)" + fill + R"(,"result":7}})",
        note(R"({"topics":[[")" + v2 + R"("]],"data":")" + data + R"("})"),  // nested topic
        note(R"({"topics":[")" + v2 + R"("],"data":")" + data + R"(","logIndex":1.5e2})"),
        note(R"({"topics":[")" + v2 + R"("],"data":")" + data + R"(","logIndex":{"a":[1]}})"),
        note(R"({"topics":[")" + v2 + R"("],"data":")" + data +
             R"(","removed":false,"removed":true})"),
        note(R"({"topics":[],"data":")" + data + R"(","transactionHash":7})"),
        note(R"({"note":"\ud83d\ude00 caf\u00e9 \u00e9","data":")" + data + R"("})"),
        note(R"({"data":")" + data + "\"}") + " ",
        note(R"({"data":")" + data + "\"}") + " x",          // trailing text
        note(R"({"data":")" + data + "\xff\"}"),             // invalid UTF-8
        note(R"({"bad":"\ud800","data":")" + data + "\"}"),  // lone surrogate
        note(R"({"n":01,"data":")" + data + "\"}"),          // bad number
        R"({"params":)" + deep + "}",                        // deep nesting
        note(fill).substr(0, 200),
    };
    for (const auto& t : texts) {
        SCOPED_TRACE(t.substr(0, 120));
        RoutedMessage fast = route_message(t);
        RoutedMessage full = route_message_full(t);
        EXPECT_EQ(fast.kind, full.kind);
        EXPECT_EQ(fast.tx_hash, full.tx_hash);
        // An ASSERT and not an EXPECT, because the comparison below uses full.event after testing
        // only fast.event.
        ASSERT_EQ(fast.event.has_value(), full.event.has_value());
        if (fast.event) {
            EXPECT_EQ(fast.event->json(), full.event->json());
        }
    }
    EXPECT_EQ(route_message(texts[0]).kind, RouteKind::fill);
    EXPECT_TRUE(scan_message(texts[0]));  // settled by the scan alone
    EXPECT_TRUE(scan_message(texts[1]));
    // An empty result means that the scan gave no verdict, not that the message is to be ignored.
    // An escape in the data or in a key is enough for that.
    EXPECT_FALSE(scan_message(texts[2]));  // left to the full parse
    EXPECT_FALSE(scan_message(texts[3]));
    EXPECT_EQ(route_message(texts[2]).kind, RouteKind::fill);  // decoded after the escape
    // With a repeated "params" key the last one counts. Here the last one is empty, so the fill is
    // dropped; in the next text the order is reversed and the fill is kept.
    EXPECT_EQ(route_message(texts[4]).kind, RouteKind::ignore);
    EXPECT_EQ(route_message(texts[5]).kind, RouteKind::fill);
    core::set_wall_clock(nullptr);
}

TEST(SubscribeRequests, TextsForAMixedCaseTrader) {
    const core::RunData run(core::copy_params(),
                            core::RunTarget{"0xAbCdEf0123456789aBcDeF0123456789ABCDEF01", ""});
    // A topic is 32 bytes, so the 40 digits of the address are put in lower case and filled up on
    // the left with 24 zeros to 64 digits.
    const std::string topic = "0x000000000000000000000000abcdef0123456789abcdef0123456789abcdef01";
    EXPECT_EQ(run.maker_topic(), topic);
    auto r = subscribe_requests(run.maker_topic());
    ASSERT_EQ(r.size(), 3u);
    // The comparison is character by character, including the blanks after colons and commas,
    // which json's compact dump() would not write. The contract addresses keep their mixed case
    // while the trader's topic is in lower case.
    EXPECT_EQ(r[0],
              R"({"jsonrpc": "2.0", "id": 1, "method": "eth_subscribe", "params": ["logs", )"
              R"({"address": "0x4bFb41d5B3570DeFd03C39a9A4D8dE6Bd8B8982E", "topics": )"
              R"(["0xd0a08e8c493f9c94f29311604c9de1b4e8c8d4c06bd0c789af57f2d65bfec0f6", null, ")" +
                  topic + R"("]}]})");
    EXPECT_EQ(r[1],
              R"({"jsonrpc": "2.0", "id": 2, "method": "eth_subscribe", "params": ["logs", )"
              R"({"address": "0xC5d563A36AE78145C45a50134d48A1215220f80a", "topics": )"
              R"(["0xb608d2bf25d8b4b744ba23ce2ea9802ea955e216c064a62f42152fbf98958d24", null, ")" +
                  topic + R"("]}]})");
    // One request covers three exchanges through a list of addresses, while the first two requests
    // name a single address as plain text. The check at the end of the loop allows both forms.
    EXPECT_EQ(r[2],
              R"({"jsonrpc": "2.0", "id": 3, "method": "eth_subscribe", "params": ["logs", )"
              R"({"address": ["0xE111180000d2663C0091e4f400237545B87B996B", )"
              R"("0xe2222d279d744050d28e00520010520000310F59", )"
              R"("0xe3333700cA9d93003F00f0F71f8515005F6c00Aa"], "topics": )"
              R"(["0xd543adfd945773f1a62f74f0ee55a5e3b9b1a28262980ba90b1a89f2ea84d8ee", null, ")" +
                  topic + R"("]}]})");
    // Each text is one JSON-RPC request that a node reads as such: a logs subscription for the
    // trader as maker (the third topic) on the contract addresses above.
    for (std::size_t i = 0; i < r.size(); ++i) {
        // With false as the third argument the parser returns a discarded value and does not
        // throw, so malformed text fails the is_object() check with the request printed beside it.
        const json req = json::parse(r[i], nullptr, false);
        ASSERT_TRUE(req.is_object()) << r[i];
        EXPECT_EQ(req.value("jsonrpc", ""), "2.0");
        EXPECT_EQ(req.value("id", 0), static_cast<int>(i) + 1);
        EXPECT_EQ(req.value("method", ""), "eth_subscribe");
        ASSERT_TRUE(req["params"].is_array() && req["params"].size() == 2u) << r[i];
        EXPECT_EQ(req["params"][0], "logs");
        const json& filter = req["params"][1];
        ASSERT_TRUE(filter["topics"].is_array() && filter["topics"].size() == 3u) << r[i];
        // In a log filter null matches any value at that position, so the second topic is left
        // open and the trader is matched in the third.
        EXPECT_TRUE(filter["topics"][1].is_null());
        EXPECT_EQ(filter["topics"][2], topic);
        EXPECT_TRUE(filter["address"].is_string() || filter["address"].is_array()) << r[i];
    }
}

// A bare log is accepted as well as a full notification. Text that is not JSON, a list, or a
// result that is not an object gives an empty optional, so a caller has to check before using it.
TEST(ExtractLog, AcceptsANotificationOrABareLog) {
    json log{{"data", "0x"}, {"transactionHash", "0x1"}};
    EXPECT_EQ(*extract_log(notification(log)), log);
    EXPECT_EQ(*extract_log(log.dump()), log);
    EXPECT_FALSE(extract_log("not json"));
    EXPECT_FALSE(extract_log("[]"));
    EXPECT_FALSE(extract_log(R"({"params":{"result":"0x1"}})"));
}

}  // namespace
}  // namespace echolyte::monitor

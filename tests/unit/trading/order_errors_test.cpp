#include <gtest/gtest.h>

#include "trading/order_errors.hpp"

namespace echolyte::trading {
namespace {

struct Case {
    const char* text;
    std::string_view kind;
    std::string_view action;
};

const std::string HASH = "0x3f6c1b4e9a7d2c5b8e1f4a7d0c3b6e9f2a5d8c1b4e7f0a3d6c9b2e5f8a1d4c7";

// The exchange's refusal texts (documented and seen in the field) as the order client words
// them ("HTTP {status}: {body}"), and the client's own texts. Only the true duplicate is silent.
const std::vector<Case>& cases() {
    static const std::vector<Case> list{
        {"", KIND_OTHER, ACTION_ERROR},
        // The order-book's own words, by kind.
        {"HTTP 400: {\"error\":\"not enough balance / allowance\"}", KIND_INSUFFICIENT_BALANCE,
         ACTION_RETRY},
        {"not enough balance / allowance: the balance is not enough -> balance: 0, order amount: "
         "10000000",
         KIND_INSUFFICIENT_BALANCE, ACTION_RETRY},
        {"NOT ENOUGH ALLOWANCE", KIND_INSUFFICIENT_BALANCE, ACTION_RETRY},
        {"HTTP 400: {\"error\":\"order 0x3f6c is invalid. Duplicated.\"}", KIND_DUPLICATE,
         ACTION_SKIP},
        {"HTTP 400: {\"error\":\"order 0x3f6c is invalid. Price (0.567) breaks minimum tick size "
         "rule: 0.01\"}",
         KIND_TICK_SIZE, ACTION_RETRY},
        {"HTTP 400: {\"error\":\"order 0x3f6c is invalid. Size (1.08) lower than the minimum: "
         "5\"}",
         KIND_SIZE_TOO_SMALL, ACTION_TOO_SMALL},
        {"HTTP 400: {\"error\":\"order 0x3f6c crosses the book\"}", KIND_CROSSES_BOOK,
         ACTION_ERROR},
        {"HTTP 400: {\"error\":\"invalid post-only order: order crosses book\"}", KIND_CROSSES_BOOK,
         ACTION_ERROR},
        {"HTTP 400: {\"error\":\"'0xabc' address in closed only mode\"}", KIND_CLOSED_ONLY,
         ACTION_ERROR},
        {"HTTP 400: {\"error\":\"the market is not yet ready to process new orders\"}",
         KIND_MARKET_NOT_READY, ACTION_ERROR},
        {"HTTP 503: {\"error\":\"Trading is currently disabled. Check polymarket.com for "
         "updates\"}",
         KIND_TRADING_DISABLED, ACTION_ERROR},
        {"HTTP 503: {\"error\":\"Trading is currently cancel-only. New orders are not accepted, "
         "but cancels are allowed.\"}",
         KIND_TRADING_DISABLED, ACTION_ERROR},
        {"HTTP 503: {\"error\":\"restricted\",\"code\":\"post_only_mode\",\"retry_after_seconds\":"
         "79}",
         KIND_ENGINE_RESTART, ACTION_RETRY},
        {"HTTP 425: {\"error\":\"Too Early\"}", KIND_ENGINE_RESTART, ACTION_RETRY},
        {"HTTP 425: (empty answer)", KIND_ENGINE_RESTART, ACTION_RETRY},
        {"HTTP 429: {\"error\":\"Too Many Requests\"}", KIND_RATE_LIMITED, ACTION_RETRY},
        {"HTTP 429: <html><head><title>429 Too Many Requests</title></head></html>",
         KIND_RATE_LIMITED, ACTION_RETRY},
        {"HTTP 500: {\"error\":\"could not run the execution\"}", KIND_SERVER_ERROR, ACTION_RETRY},
        {"HTTP 500: {\"error\":\"order timed out\"}", KIND_SERVER_ERROR, ACTION_RETRY},
        {"HTTP 502: <html>Bad Gateway</html>", KIND_SERVER_ERROR, ACTION_RETRY},
        {"HTTP 401: {\"error\":\"Unauthorized/Invalid api key\"}", KIND_UNAUTHORIZED, ACTION_ERROR},
        {"create API key: HTTP 401: {\"error\":\"Invalid L1 Request headers\"}", KIND_UNAUTHORIZED,
         ACTION_ERROR},
        {"HTTP 404: {\"error\":\"market not found\"}", KIND_OTHER, ACTION_ERROR},
        {"HTTP 400: {\"error\":\"the order signer address has to be the address of the API "
         "KEY\"}",
         KIND_OTHER, ACTION_ERROR},
        {"HTTP 400: {\"error\":\"maker address not allowed, please use the deposit wallet "
         "flow\"}",
         KIND_OTHER, ACTION_ERROR},
        {"HTTP 400: {\"error\":\"Invalid order payload\"}", KIND_OTHER, ACTION_ERROR},
        {"HTTP 400: {\"error\":\"invalid expiration\"}", KIND_OTHER, ACTION_ERROR},
        // Texts that once passed as a silent duplicate are shown now.
        {"{'error': 'order 0xabcdef012345 is invalid'}", KIND_OTHER, ACTION_ERROR},
        {"order already exists", KIND_OTHER, ACTION_ERROR},
        // Words of a closed market are shown too.
        {"market closed", KIND_MARKET_CLOSED, ACTION_ERROR},
        {"trading paused for this market", KIND_MARKET_CLOSED, ACTION_ERROR},
        {"order expired", KIND_MARKET_CLOSED, ACTION_ERROR},
        // The client's own texts.
        {"no answer to the order (it may still have reached the exchange): timed out after 10.0 "
         "s",
         KIND_NO_ANSWER, ACTION_RETRY},
        {"HTTP 425: {\"error\":\"Too Early\"} (gave up after 8 sends in 117.3 s)",
         KIND_ENGINE_RESTART, ACTION_RETRY},
        {"not sent: the run stopped (after 2 sends; last answer: HTTP 425: {\"error\":\"Too "
         "Early\"})",
         KIND_STOPPED, ACTION_ERROR},
        {"not sent late: price 0.990 out of range (after 3 sends; last answer: HTTP 500: "
         "{\"error\":\"could not run the execution\"})",
         KIND_STALE, ACTION_ERROR},
    };
    return list;
}

TEST(ClassifyRefusal, RealTextsByKindAndAction) {
    for (const auto& c : cases()) {
        const auto r = classify_refusal(c.text);
        EXPECT_EQ(r.kind, c.kind) << c.text;
        EXPECT_EQ(r.action, c.action) << c.text;
        EXPECT_EQ(classify_order_error(c.text), c.kind) << c.text;
    }
    // With the real 64-digit hash the tick refusal is still no duplicate.
    EXPECT_EQ(classify_order_error("HTTP 400: {\"error\":\"order " + HASH +
                                   " is invalid. Price (0.567) breaks minimum tick size rule: "
                                   "0.01\"}"),
              KIND_TICK_SIZE);
}

TEST(SkipResults, Forms) {
    EXPECT_EQ(skip_result(KIND_DUPLICATE), "__skip:duplicate__");
    EXPECT_TRUE(is_skip_result(SKIP_ZERO_BALANCE_RETRY));
    EXPECT_TRUE(is_skip_result(skip_result(KIND_DUPLICATE)));
    EXPECT_FALSE(is_skip_result("order never filled (0 balance)"));
    EXPECT_FALSE(is_skip_result(" __skip:duplicate__"));
}

}  // namespace
}  // namespace echolyte::trading

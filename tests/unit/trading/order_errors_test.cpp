#include <gtest/gtest.h>

#include "trading/order_errors.hpp"

namespace echolyte::trading {
namespace {

struct Case {
    const char* text;
    std::string_view kind;
};

// The classifier's rules in order, their edge cases, and every refusal text the exchange is
// known to send (as our client words a refusal: "HTTP {status}: {body}").
const Case CASES[] = {
    {"", KIND_OTHER},
    {"NOT ENOUGH BALANCE on account", KIND_INSUFFICIENT_BALANCE},
    {"HTTP 400: {\"error\":\"not enough balance / allowance\"}", KIND_INSUFFICIENT_BALANCE},
    {"not enough allowance", KIND_INSUFFICIENT_BALANCE},
    {"order already exists; not enough allowance", KIND_INSUFFICIENT_BALANCE},
    {"order already exists", KIND_DUPLICATE},
    {"key Already Exists", KIND_DUPLICATE},
    {"minimum size not met, market closed", KIND_MARKET_CLOSED},
    {"trading paused for this market", KIND_MARKET_CLOSED},
    {"size lower than minimum", KIND_SIZE_TOO_SMALL},
    {"below minimum size", KIND_SIZE_TOO_SMALL},
    {"market end-time passed", KIND_MARKET_CLOSED},
    {"past the END TIME", KIND_MARKET_CLOSED},
    {"order expired", KIND_MARKET_CLOSED},
    {"{'error': 'order 0xabcdef012345 is invalid'}", KIND_DUPLICATE},
    {"{'error': 'order 0xabcdef012 is invalid'}", KIND_OTHER},
    {"error_message={'error': \"order 0x0123456789ab\"}", KIND_DUPLICATE},
    {"error\":  \"order 0xABCDEF0123456\"", KIND_DUPLICATE},  // lower-cased before the test
    {"error: 'order 0x12345678g9", KIND_OTHER},
    {"error:: 'order 0x1234567890", KIND_OTHER},
    {"error'' : 'order 0x1234567890", KIND_OTHER},
    {"error : ''order 0x1234567890", KIND_OTHER},
    {"errors: 'order 0x1234567890", KIND_OTHER},
    // Real refusals.
    {"HTTP 400: {\"error\":\"order "
     "0x3f6c1b4e9a7d2c5b8e1f4a7d0c3b6e9f2a5d8c1b4e7f0a3d6c9b2e5f8a1d4c7 "
     "is invalid. Duplicated.\"}",
     KIND_DUPLICATE},
    {"HTTP 400: {\"error\":\"order "
     "0x3f6c1b4e9a7d2c5b8e1f4a7d0c3b6e9f2a5d8c1b4e7f0a3d6c9b2e5f8a1d4c7 "
     "is invalid. Size (1.08) lower than the minimum: 5\"}",
     KIND_SIZE_TOO_SMALL},
    {"HTTP 400: {\"error\":\"order "
     "0x3f6c1b4e9a7d2c5b8e1f4a7d0c3b6e9f2a5d8c1b4e7f0a3d6c9b2e5f8a1d4c7 "
     "is invalid. Price (0.567) breaks minimum tick size rule: 0.01\"}",
     KIND_DUPLICATE},  // the order-hash rule takes it; see the report on this ordering
    {"HTTP 400: {\"error\":\"invalid post-only order: order crosses book\"}", KIND_OTHER},
    {"HTTP 400: {\"error\":\"the market is not yet ready to process new orders\"}", KIND_OTHER},
    {"HTTP 400: {\"error\":\"the order signer address has to be the address of the API KEY\"}",
     KIND_OTHER},
    {"HTTP 400: {\"error\":\"maker address not allowed, please use the deposit wallet flow\"}",
     KIND_OTHER},
    {"HTTP 400: {\"error\":\"Invalid order payload\"}", KIND_OTHER},
    {"HTTP 401: {\"error\":\"Unauthorized/Invalid api key\"}", KIND_OTHER},
    {"HTTP 425: {\"error\":\"Too Early\"}", KIND_OTHER},
    {"HTTP 500: {\"error\":\"could not run the execution\"}", KIND_OTHER},
    {"HTTP 500: {\"error\":\"order timed out\"}", KIND_OTHER},
    {"HTTP 503: {\"error\":\"Trading is currently disabled. Check back later.\"}", KIND_OTHER},
    {"HTTP 503: {\"error\":\"Trading is currently cancel-only.\"}", KIND_OTHER},
    {"HTTP 429: {\"error\":\"Too Many Requests\"}", KIND_OTHER},
};

TEST(ClassifyOrderError, Table) {
    for (const auto& c : CASES) EXPECT_EQ(classify_order_error(c.text), c.kind) << c.text;
}

TEST(SkipResults, Forms) {
    EXPECT_EQ(skip_result(KIND_DUPLICATE), "__skip:duplicate__");
    EXPECT_EQ(skip_result(KIND_MARKET_CLOSED), "__skip:market_closed__");
    EXPECT_TRUE(is_skip_result(SKIP_ZERO_BALANCE_RETRY));
    EXPECT_TRUE(is_skip_result(skip_result(KIND_DUPLICATE)));
    EXPECT_FALSE(is_skip_result("order never filled (0 balance)"));
    EXPECT_FALSE(is_skip_result(" __skip:duplicate__"));
}

}  // namespace
}  // namespace echolyte::trading

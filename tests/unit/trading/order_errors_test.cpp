/*
 * Checks how the texts of refused or failed orders are sorted into a kind and an action, and how
 * skip markers are formed and recognised. One static table pairs sample texts with the result they
 * must give, and a single test runs its rows through classify_refusal and classify_order_error,
 * which have to agree on the kind. One more text is built around a long order id. The functions
 * are called with plain strings alone, so the tests need no server or client, and the rows do not
 * depend on their order.
 */
#include <gtest/gtest.h>

#include "trading/order_errors.hpp"

namespace echolyte::trading {
namespace {

// One row of the table: the text goes in, and both other fields must come out. Two rows may share
// a kind, but the action is still given per row, so a change to the kind-to-action choice shows on
// the exact text it touches.
struct Case {
    const char* text;
    FailureKind kind;
    RefusalAction action;
};

// A std::string rather than a char pointer, because the test joins it to literals with +, which
// two plain literals would not allow.
const std::string HASH = "0x3f6c1b4e9a7d2c5b8e1f4a7d0c3b6e9f2a5d8c1b4e7f0a3d6c9b2e5f8a1d4c7";

// The exchange's refusal texts (documented and seen in the field) as the order client words
// them ("HTTP {status}: {body}"), and the client's own texts. Only the true duplicate is silent.
const std::vector<Case>& cases() {
    // Built once, on the first call. Several rows hold signals that compete. "order 0x3f6c is
    // invalid." opens the duplicate, tick size and minimum size texts, so the words after it must
    // decide. Status 503 stands for engine_restart with the code post_only_mode, but for
    // trading_disabled with the disabled and cancel-only wordings. "not sent: the run stopped" is
    // stopped although it quotes an HTTP 425 answer, and "not sent late:" is stale although it
    // quotes an HTTP 500 one.
    static const std::vector<Case> list{
        {"", FailureKind::other, RefusalAction::error},
        // The order-book's own words, by kind.
        {"HTTP 400: {\"error\":\"not enough balance / allowance\"}",
         FailureKind::insufficient_balance, RefusalAction::retry},
        {"not enough balance / allowance: the balance is not enough -> balance: 0, order amount: "
         "10000000",
         FailureKind::insufficient_balance, RefusalAction::retry},
        {"NOT ENOUGH ALLOWANCE", FailureKind::insufficient_balance, RefusalAction::retry},
        {"HTTP 400: {\"error\":\"order 0x3f6c is invalid. Duplicated.\"}", FailureKind::duplicate,
         RefusalAction::skip},
        {"HTTP 400: {\"error\":\"order 0x3f6c is invalid. Price (0.567) breaks minimum tick size "
         "rule: 0.01\"}",
         FailureKind::tick_size, RefusalAction::retry},
        {"HTTP 400: {\"error\":\"order 0x3f6c is invalid. Size (1.08) lower than the minimum: "
         "5\"}",
         FailureKind::size_too_small, RefusalAction::too_small},
        {"HTTP 400: {\"error\":\"order 0x3f6c crosses the book\"}", FailureKind::crosses_book,
         RefusalAction::error},
        {"HTTP 400: {\"error\":\"invalid post-only order: order crosses book\"}",
         FailureKind::crosses_book, RefusalAction::error},
        {"HTTP 400: {\"error\":\"'0xabc' address in closed only mode\"}", FailureKind::closed_only,
         RefusalAction::error},
        {"HTTP 400: {\"error\":\"the market is not yet ready to process new orders\"}",
         FailureKind::market_not_ready, RefusalAction::error},
        {"HTTP 503: {\"error\":\"Trading is currently disabled. Check polymarket.com for "
         "updates\"}",
         FailureKind::trading_disabled, RefusalAction::error},
        {"HTTP 503: {\"error\":\"Trading is currently cancel-only. New orders are not accepted, "
         "but cancels are allowed.\"}",
         FailureKind::trading_disabled, RefusalAction::error},
        {"HTTP 503: {\"error\":\"restricted\",\"code\":\"post_only_mode\",\"retry_after_seconds\":"
         "79}",
         FailureKind::engine_restart, RefusalAction::retry},
        {"HTTP 425: {\"error\":\"Too Early\"}", FailureKind::engine_restart, RefusalAction::retry},
        {"HTTP 425: (empty answer)", FailureKind::engine_restart, RefusalAction::retry},
        {"HTTP 429: {\"error\":\"Too Many Requests\"}", FailureKind::rate_limited,
         RefusalAction::retry},
        {"HTTP 429: <html><head><title>429 Too Many Requests</title></head></html>",
         FailureKind::rate_limited, RefusalAction::retry},
        {"HTTP 500: {\"error\":\"could not run the execution\"}", FailureKind::server_error,
         RefusalAction::retry},
        {"HTTP 500: {\"error\":\"order timed out\"}", FailureKind::server_error,
         RefusalAction::retry},
        {"HTTP 502: <html>Bad Gateway</html>", FailureKind::server_error, RefusalAction::retry},
        {"HTTP 401: {\"error\":\"Unauthorized/Invalid api key\"}", FailureKind::unauthorized,
         RefusalAction::error},
        {"create API key: HTTP 401: {\"error\":\"Invalid L1 Request headers\"}",
         FailureKind::unauthorized, RefusalAction::error},
        {"HTTP 404: {\"error\":\"market not found\"}", FailureKind::other, RefusalAction::error},
        {"HTTP 400: {\"error\":\"the order signer address has to be the address of the API "
         "KEY\"}",
         FailureKind::other, RefusalAction::error},
        {"HTTP 400: {\"error\":\"maker address not allowed, please use the deposit wallet "
         "flow\"}",
         FailureKind::other, RefusalAction::error},
        {"HTTP 400: {\"error\":\"Invalid order payload\"}", FailureKind::other,
         RefusalAction::error},
        {"HTTP 400: {\"error\":\"invalid expiration\"}", FailureKind::other, RefusalAction::error},
        // Texts that once passed as a silent duplicate are shown now.
        {"{'error': 'order 0xabcdef012345 is invalid'}", FailureKind::other, RefusalAction::error},
        {"order already exists", FailureKind::other, RefusalAction::error},
        // Words of a closed market are shown too.
        {"market closed", FailureKind::market_closed, RefusalAction::error},
        {"trading paused for this market", FailureKind::market_closed, RefusalAction::error},
        {"order expired", FailureKind::market_closed, RefusalAction::error},
        // The client's own texts.
        {"no answer to the order (it may still have reached the exchange): timed out after 10.0 "
         "s",
         FailureKind::no_answer, RefusalAction::retry},
        {"HTTP 425: {\"error\":\"Too Early\"} (gave up after 8 sends in 117.3 s)",
         FailureKind::engine_restart, RefusalAction::retry},
        {"not sent: the run stopped (after 2 sends; last answer: HTTP 425: {\"error\":\"Too "
         "Early\"})",
         FailureKind::stopped, RefusalAction::error},
        {"not sent late: price 0.990 out of range (after 3 sends; last answer: HTTP 500: "
         "{\"error\":\"could not run the execution\"})",
         FailureKind::stale, RefusalAction::error},
    };
    // Returning a reference is fine here because the list is static and lives until the program
    // ends.
    return list;
}

TEST(ClassifyRefusal, RealTextsByKindAndAction) {
    // EXPECT rather than ASSERT in the loop, so one wrong row does not hide the ones after it; the
    // streamed text tells which row failed.
    for (const auto& c : cases()) {
        const auto r = classify_refusal(c.text);
        EXPECT_EQ(r.kind, c.kind) << c.text;
        EXPECT_EQ(r.action, c.action) << c.text;
        // The short form must give the same kind as the full result, since callers may use either
        // one.
        EXPECT_EQ(classify_order_error(c.text), c.kind) << c.text;
    }
    // With the real 64-digit hash the tick refusal is still no duplicate.
    EXPECT_EQ(classify_order_error("HTTP 400: {\"error\":\"order " + HASH +
                                   " is invalid. Price (0.567) breaks minimum tick size rule: "
                                   "0.01\"}"),
              FailureKind::tick_size);
}

TEST(SkipResults, Forms) {
    // The kind's name sits between "__skip:" and "__"; whoever compares such results as text
    // depends on this exact form.
    EXPECT_EQ(skip_result(FailureKind::duplicate), "__skip:duplicate__");
    EXPECT_TRUE(is_skip_result(SKIP_ZERO_BALANCE_RETRY));
    EXPECT_TRUE(is_skip_result(skip_result(FailureKind::duplicate)));
    // An ordinary error text that merely speaks of a zero balance must not count as a skip, or a
    // real failure would go unseen.
    EXPECT_FALSE(is_skip_result("order never filled (0 balance)"));
    // One leading space is enough to lose the marker: the text has to begin with it, and it is not
    // trimmed first.
    EXPECT_FALSE(is_skip_result(" __skip:duplicate__"));
}

}  // namespace
}  // namespace echolyte::trading

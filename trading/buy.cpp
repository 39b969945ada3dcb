#include "core/clock.hpp"
#include "core/config.hpp"
#include "core/numbers.hpp"
#include "core/params.hpp"
#include "core/registries.hpp"
#include "core/state.hpp"
#include "core/text.hpp"
#include "monitor/endpoints.hpp"
#include "trading/client_registry.hpp"
#include "trading/operations.hpp"
#include "trading/order_errors.hpp"
#include "trading/order_ops_common.hpp"

namespace echolyte::trading {

namespace {

constexpr double BAND_CHECK_TIMEOUT_S = 4.0;

}  // namespace

std::optional<std::string> price_band_check(const std::string& token_id) {
    const auto mid = monitor::fetch_midpoint(token_id, BAND_CHECK_TIMEOUT_S);
    // Without a price the copy goes on: the band was met when it was decided.
    if (!mid || !(*mid > 0)) return std::nullopt;
    if (*mid < core::MIN_PRICE || *mid > core::MAX_PRICE)
        return "price " + core::format_fixed(*mid, 3) + " out of range";
    return std::nullopt;
}

BuyResult execute_buy(const core::TradeEvent& event, double bet, bool live,
                      const core::RunFlag& run) {
    const std::string token = event.asset();
    const double price = event.price();
    const std::string ts = core::local_hms();
    if (token.empty() || !(price > 0)) return {false, "missing token_id or price", {}};
    const double shares = core::round_to(bet / price, 4);
    std::optional<OrderAnswer> order;

    if (live) {
        const double order_price = core::round_to(price, 4);
        const auto hints = detail::hints_of(event);
        // A copy held up by a restart is checked against the price band before it goes late.
        RetryPolicy policy{run, [token] { return price_band_check(token); }};
        auto placed =
            detail::place_limit_order(token, Side::buy, order_price, shares, hints, policy);
        if (placed) {
            core::post_log("[" + ts + "] BUY placed: orderID=" + short_order_id(*placed));
            order = *placed;
        } else {
            // Classified on the exchange's own words: the scrubbed text shown to the user may
            // have lost an order hash.
            const std::string_view kind = classify_order_error(placed.error());
            const std::string failure = core::scrub_secrets(placed.error());
            if (kind == KIND_DUPLICATE) return {false, skip_result(kind), {}};
            if (kind == KIND_SIZE_TOO_SMALL)
                return {
                    false,
                    "Order too small (" + core::py_repr(shares) + "sh). Increase Ratio or Min Bet.",
                    {}};
            core::post_log(
                "[" + ts + "] BUY error (" + std::string(kind) + "): " + core::cut(failure, 120),
                true);
            if (kind != KIND_INSUFFICIENT_BALANCE) return {false, failure, {}};
            // One retry after refreshing the collateral allowance.
            (void)approve_allowances();
            if (!wait_for_retry(run, core::seconds(core::BUY_RETRY_WAIT)))
                return {false, std::string(STOPPED_PREFIX), {}};
            auto retry = detail::place_limit_order(token, Side::buy, order_price,
                                                   core::round_to(shares, 4), hints, policy);
            if (!retry) {
                core::post_log("[" + ts + "] BUY retry failed: " +
                                   core::cut(core::scrub_secrets(retry.error()), 80),
                               true);
                return {false,
                        "Insufficient balance. Need ~$" + core::format_fixed(bet, 2) + ". " +
                            core::cut(failure, 200),
                        {}};
            }
            order = *retry;
        }
    }
    core::state()->book_buy(token, shares, bet);
    return {true, "", std::move(order)};
}

}  // namespace echolyte::trading

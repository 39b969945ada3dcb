#include <chrono>
#include <thread>

#include "core/clock.hpp"
#include "core/config.hpp"
#include "core/numbers.hpp"
#include "core/registries.hpp"
#include "core/state.hpp"
#include "core/text.hpp"
#include "trading/client_registry.hpp"
#include "trading/operations.hpp"
#include "trading/order_errors.hpp"
#include "trading/order_ops_common.hpp"

namespace echolyte::trading {

BuyResult execute_buy(const core::TradeEvent& event, double bet, bool live) {
    const std::string token = event.asset();
    const double price = event.price();
    const std::string ts = core::local_hms();
    if (token.empty() || !(price > 0)) return {false, "missing token_id or price"};
    const double shares = core::round_to(bet / price, 4);

    if (live) {
        const double order_price = core::round_to(price, 4);
        auto placed = detail::place_limit_order(token, Side::buy, order_price, shares);
        if (placed) {
            core::post_log("[" + ts + "] BUY placed: orderID=" + detail::order_id_of(*placed));
        } else {
            // Classified on the exchange's own words: the duplicate test needs the order hash,
            // which the scrubbed text shown to the user no longer holds.
            const std::string_view kind = classify_order_error(placed.error());
            const std::string failure = core::scrub_secrets(placed.error());
            if (kind == KIND_DUPLICATE || kind == KIND_MARKET_CLOSED)
                return {false, skip_result(kind)};
            if (kind == KIND_SIZE_TOO_SMALL)
                return {false, "Order too small (" + core::py_repr(shares) +
                                   "sh). Increase Ratio or Min Bet."};
            core::post_log(
                "[" + ts + "] BUY error (" + std::string(kind) + "): " + core::cut(failure, 120),
                true);
            if (kind != KIND_INSUFFICIENT_BALANCE) return {false, failure};
            // One retry after refreshing the collateral allowance.
            (void)approve_allowances();
            std::this_thread::sleep_for(
                std::chrono::duration<double>(core::seconds(core::BUY_RETRY_WAIT)));
            auto retry =
                detail::place_limit_order(token, Side::buy, order_price, core::round_to(shares, 4));
            if (!retry) {
                core::post_log("[" + ts + "] BUY retry failed: " +
                                   core::cut(core::scrub_secrets(retry.error()), 80),
                               true);
                return {false, "Insufficient balance. Need ~$" + core::format_fixed(bet, 2) + ". " +
                                   core::cut(failure, 200)};
            }
        }
    }
    core::state()->book_buy(token, shares, bet);
    return {true, ""};
}

}  // namespace echolyte::trading

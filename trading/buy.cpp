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

namespace {

BuyResult stopped() {
    return {false, std::string(RUN_STOPPED)};
}

}  // namespace

BuyResult execute_buy(const RunScope& run, const core::TradeEvent& event, double bet, bool live) {
    const std::string token = event.asset();
    const double price = event.price();
    const std::string ts = core::local_hms();
    if (token.empty() || !(price > 0)) return {false, "missing token_id or price"};
    double shares = core::round_to(bet / price, 4);
    double cost = bet;

    if (live) {
        const double order_price = core::round_to(price, 4);
        auto placed = detail::place_for_run(run, token, Side::buy, order_price, shares);
        if (!placed) return stopped();
        if (*placed) {
            core::post_log("[" + ts +
                           "] BUY placed: orderID=" + detail::order_id_of((*placed)->answer));
        } else {
            // Classified on the exchange's own words: the duplicate test needs the order hash,
            // which the scrubbed text shown to the user no longer holds.
            const std::string_view kind = classify_order_error(placed->error());
            const std::string failure = core::scrub_secrets(placed->error());
            if (kind == KIND_DUPLICATE || kind == KIND_MARKET_CLOSED)
                return {false, skip_result(kind)};
            if (kind == KIND_SIZE_TOO_SMALL)
                return {false, "Order too small (" + core::py_repr(shares) +
                                   "sh). Increase Ratio or Min Bet."};
            core::post_log(
                "[" + ts + "] BUY error (" + std::string(kind) + "): " + core::cut(failure, 120),
                true);
            if (kind != KIND_INSUFFICIENT_BALANCE) return {false, failure};
            // One retry after refreshing the collateral allowance, with the run's own client:
            // a settings save meanwhile neither changes the account nor revives the run.
            if (run.active()) (void)approve_allowances(run);
            (void)run.wait(core::seconds(core::BUY_RETRY_WAIT));
            placed = detail::place_for_run(run, token, Side::buy, order_price,
                                           core::round_to(shares, 4));
            if (!placed) return stopped();
            if (!*placed) {
                core::post_log("[" + ts + "] BUY retry failed: " +
                                   core::cut(core::scrub_secrets(placed->error()), 80),
                               true);
                return {false, "Insufficient balance. Need ~$" + core::format_fixed(bet, 2) + ". " +
                                   core::cut(failure, 200)};
            }
        }
        // Booked as the signed order carries it: the builder rounds the size down to the
        // tick's precision and computes the amounts from it.
        shares = (*placed)->shares;
        cost = (*placed)->usdc;
        if (!run.active()) {
            // On the book already, but the run that wanted it is over: it books nothing.
            core::post_log("[" + ts + "] BUY placed as the run stopped, not booked: orderID=" +
                               detail::order_id_of((*placed)->answer),
                           true);
            return stopped();
        }
    }
    if (!run.active()) return stopped();
    run.state()->book_buy(token, shares, cost);
    return {true, "", shares, cost};
}

BuyResult execute_buy(const core::TradeEvent& event, double bet, bool live) {
    return execute_buy(RunScope::process(), event, bet, live);
}

}  // namespace echolyte::trading

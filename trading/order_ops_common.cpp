/*
 * Carries a live order from an event's hints through placement to its clean-up when the run ends
 * around it. Placement reads the hints, gets the run's client and hands it the order with a retry
 * policy tied to the run's flag. If the exchange answers after the stop, the clean-up registers
 * the order with the tracker, cancels what may still rest and books what filled before the cancel.
 * The tracker is optional, and without one no fills are reported.
 */
#include "trading/order_ops_common.hpp"

#include <algorithm>
#include <cmath>

#include "core/clock.hpp"
#include "core/registries.hpp"
#include "core/text.hpp"

#include "trading/clob_client.hpp"
#include "trading/order_errors.hpp"
#include "trading/order_retry.hpp"

namespace echolyte::trading::detail {

OrderHints hints_of(const core::TradeEvent& event) {
    OrderHints h;
    const auto& j = event.json();
    if (auto it = j.find("neg_risk"); it != j.end() && it->is_boolean())
        h.neg_risk = it->get<bool>();
    if (auto it = j.find("exchange_version"); it != j.end() && it->is_number_integer()) {
        const auto v = it->get<long long>();
        // Other integers are dropped, so a version of 1 or 4 leaves the field at its default
        // instead of forcing an exchange.
        if (v == 2 || v == 3) h.exchange_version = static_cast<int>(v);
    }
    return h;
}

// An empty optional means the run ended and the order client reported no accepted order; a failed
// PlaceResult means a real refusal or error. Callers must keep the two apart. The run is checked
// again after the client is obtained, since it may end in between.
std::optional<PlaceResult> place_for_run(const RunScope& run, const std::string& token_id,
                                         Side side, double price, double size,
                                         const OrderHints& hints,
                                         std::function<std::optional<std::string>()> still_wanted) {
    if (!run.active()) return std::nullopt;
    auto client = run.client();
    if (!client) {
        // A client error after the run ended counts as the stop, not as an order failure.
        if (!run.active()) return std::nullopt;
        return PlaceResult::fail(order_failure(client.error()));
    }
    if (!run.active()) return std::nullopt;
    // The fill's own exchange contract is the neg-risk flag: no lookup before signing.
    if (hints.neg_risk && hints.exchange_version != 3)
        (*client)->market_params().put_neg_risk(token_id, *hints.neg_risk);
    OrderArgs args;
    args.token_id = token_id;
    args.side = side;
    args.price = price;
    args.size = size;
    args.exchange_version = hints.exchange_version;
    RetryPolicy policy{run.flag(), std::move(still_wanted),
                       [data = run.data_ref()](std::string line, bool error) {
                           data->log(std::move(line), error);
                       }};
    auto placed = (*client)->place_order(args, policy);
    // A stop during the retry waits arrives as a failure of this kind and is folded into the same
    // empty result.
    if (!placed && placed.failure().kind == FailureKind::stopped) return std::nullopt;
    return placed;
}

std::optional<OrderChange> cancel_after_stop(const RunScope& run, const PlacedOrder& order,
                                             const OrderAnswer& answer) {
    const auto& tracker = run.tracker();
    std::optional<OrderChange> change;
    // The order must be added before the cancel, because the progress applied below refers to it
    // by id.
    if (tracker) change = tracker->add(order, answer);
    auto client = run.current_client();
    if (!client) return change;
    const std::string& id = answer.order_id;
    bool confirmed = false;
    // The cancel is spared only when the answer says matched and the tracker holds the order as
    // filled. A partly filled order also reads "matched", so the status alone is not enough.
    if (answer.status != "matched" || !change || change->state != OrderState::filled) {
        auto cancelled = client->cancel_order(id);
        confirmed = cancelled && std::any_of(cancelled->canceled.begin(), cancelled->canceled.end(),
                                             [&](const std::string& c) {
                                                 return order_key(c) == order_key(id);
                                             });
        if (!cancelled)
            run.log("[" + core::local_hms() + "] Cancel of " + core::cut(id, 16) +
                               " failed (answered after the run stopped): " +
                               core::cut(core::scrub_secrets(cancelled.error()), 100),
                           true);
    }
    if (!tracker) return change;
    // What filled before the cancel, from the book's own record.
    auto found = client->get_order(id);
    if (found && *found) {
        OrderProgress p{id, (*found)->status, (*found)->size_matched, true, true};
        // The record can still read LIVE just after a confirmed cancel; the confirmation wins, so
        // the tracker does not keep the order open.
        if (confirmed && p.status == "LIVE") p.status = "CANCELED";
        if (auto c = tracker->apply_progress(p)) change = c;
    } else if (confirmed) {
        if (auto c = tracker->mark_cancelled(id)) change = c;
    }
    return change;
}

// With 2 decimals, 12.349 scales to 1234.9, floors to 1234 and gives 12.34.
double shares_down(double shares, int decimals) {
    const double scale = std::pow(10.0, decimals);
    // The small allowance keeps a figure like 12.35 (stored as 12.34999…) at 12.35.
    return std::floor(shares * scale + 1e-6) / scale;
}

}  // namespace echolyte::trading::detail

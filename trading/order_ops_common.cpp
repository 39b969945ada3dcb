#include "trading/order_ops_common.hpp"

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
        if (v == 2 || v == 3) h.exchange_version = static_cast<int>(v);
    }
    return h;
}

std::optional<Result<OrderAnswer>> place_for_run(
    const RunScope& run, const std::string& token_id, Side side, double price, double size,
    const OrderHints& hints, std::function<std::optional<std::string>()> still_wanted) {
    if (!run.active()) return std::nullopt;
    auto client = run.client();
    if (!client) {
        if (!run.active()) return std::nullopt;
        return Result<OrderAnswer>::fail(client.error());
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
    auto placed = (*client)->place_order(args, RetryPolicy{run.flag(), std::move(still_wanted)});
    if (!placed && classify_order_error(placed.error()) == KIND_STOPPED) return std::nullopt;
    return placed;
}

}  // namespace echolyte::trading::detail

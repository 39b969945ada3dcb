#include "trading/order_ops_common.hpp"

#include "core/numbers.hpp"
#include "core/text.hpp"

namespace echolyte::trading::detail {

namespace {

// An amount of the signed order (integer text in millionths) in whole units.
double units_of(const std::string& base_units) {
    const auto v = core::parse_double(base_units);
    return v ? *v / 1e6 : 0.0;
}

}  // namespace

Result<PlacedOrder> place_limit_order(ClobClient& client, const std::string& token_id, Side side,
                                      double price, double size) {
    using R = Result<PlacedOrder>;
    OrderArgs args;
    args.token_id = token_id;
    args.side = side;
    args.price = price;
    args.size = size;
    auto order = client.create_order(args);
    if (!order) return R::fail(order.error());
    auto answer = client.post_order(*order, "GTC");
    if (!answer) return R::fail(answer.error());
    PlacedOrder placed;
    placed.answer = std::move(*answer);
    // A buy pays the maker amount in collateral for the taker amount in shares; a sale the
    // other way round.
    const bool buy = side == Side::buy;
    placed.shares = units_of(buy ? order->taker_amount : order->maker_amount);
    placed.usdc = units_of(buy ? order->maker_amount : order->taker_amount);
    return R::ok(std::move(placed));
}

std::optional<Result<PlacedOrder>> place_for_run(const RunScope& run, const std::string& token_id,
                                                 Side side, double price, double size) {
    if (!run.active()) return std::nullopt;
    auto client = run.client();
    if (!client) {
        if (!run.active()) return std::nullopt;
        return Result<PlacedOrder>::fail(client.error());
    }
    if (!run.active()) return std::nullopt;
    return place_limit_order(**client, token_id, side, price, size);
}

std::string order_id_of(const nlohmann::json& answer) {
    if (answer.is_object()) {
        auto it = answer.find("orderID");
        if (it != answer.end() && it->is_string()) return core::cut(it->get<std::string>(), 16);
    }
    return "?";
}

}  // namespace echolyte::trading::detail

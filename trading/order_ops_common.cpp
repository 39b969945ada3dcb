#include "trading/order_ops_common.hpp"

#include "core/text.hpp"
#include "trading/client_registry.hpp"

namespace echolyte::trading::detail {

Result<nlohmann::json> place_limit_order(const std::string& token_id, Side side, double price,
                                         double size) {
    auto client = get_clob_client();
    if (!client) return Result<nlohmann::json>::fail(client.error());
    OrderArgs args;
    args.token_id = token_id;
    args.side = side;
    args.price = price;
    args.size = size;
    return (*client)->create_and_post_order(args);
}

std::string order_id_of(const nlohmann::json& answer) {
    if (answer.is_object()) {
        auto it = answer.find("orderID");
        if (it != answer.end() && it->is_string()) return core::cut(it->get<std::string>(), 16);
    }
    return "?";
}

}  // namespace echolyte::trading::detail

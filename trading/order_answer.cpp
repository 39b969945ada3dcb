/*
 * Turns the exchange's JSON reply to an order into an OrderAnswer, or into nullopt when the reply
 * does not show acceptance. The refusal checks run before the amounts and trade ids are copied, so
 * a returned answer has an id and one of three known statuses. Text that is missing or of another
 * JSON type reads as empty instead of throwing.
 */
#include "trading/order_answer.hpp"

#include "core/text.hpp"

namespace echolyte::trading {

namespace {

std::string text_of(const nlohmann::json& object, const char* key) {
    auto it = object.find(key);
    return it != object.end() && it->is_string() ? it->get<std::string>() : std::string();
}

}  // namespace

std::optional<OrderAnswer> accepted_order_answer(const nlohmann::json& answer) {
    if (!answer.is_object()) return std::nullopt;
    // The flag must be a JSON boolean: the text "true" counts as a refusal.
    const auto success = answer.find("success");
    if (success == answer.end() || !success->is_boolean() || !success->get<bool>())
        return std::nullopt;
    if (!text_of(answer, "errorMsg").empty()) return std::nullopt;
    OrderAnswer out;
    out.order_id = text_of(answer, "orderID");
    out.status = core::to_lower(text_of(answer, "status"));
    if (out.order_id.empty()) return std::nullopt;
    if (out.status != "live" && out.status != "matched" && out.status != "delayed")
        return std::nullopt;
    // The exchange writes unset amounts as ""; a number is taken in its JSON form.
    auto amount = [&](const char* key) {
        auto it = answer.find(key);
        if (it == answer.end()) return std::string();
        if (it->is_string()) return it->get<std::string>();
        return it->is_number() ? it->dump() : std::string();
    };
    out.making_amount = amount("makingAmount");
    out.taking_amount = amount("takingAmount");
    if (auto ids = answer.find("tradeIDs"); ids != answer.end() && ids->is_array()) {
        for (const auto& id : *ids)
            if (id.is_string()) out.trade_ids.push_back(id.get<std::string>());
    }
    // The order's own shares and pUSD, the send count and the found flags still hold their
    // defaults.
    return out;
}

std::string short_order_id(const OrderAnswer& answer) {
    return answer.order_id.empty() ? std::string("?") : core::cut(answer.order_id, 16);
}

}  // namespace echolyte::trading

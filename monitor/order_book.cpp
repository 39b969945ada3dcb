/*
 * Fetches a token's order book and picks the highest usable bid; a failed request, unreadable JSON
 * and a book without usable bids all give nothing.
 */
#include "monitor/order_book.hpp"

#include <cmath>

#include "core/config.hpp"
#include "monitor/endpoints.hpp"
#include "monitor/http_client.hpp"

namespace echolyte::monitor {

std::optional<double> best_bid_of(const nlohmann::ordered_json& book) {
    if (!book.is_object()) return std::nullopt;
    auto bids = book.find("bids");
    if (bids == book.end() || !bids->is_array()) return std::nullopt;
    std::optional<double> best;
    for (const auto& level : *bids) {
        if (!level.is_object() || !level.contains("price") || !level.contains("size")) continue;
        // A missing number becomes -1, which the range test below drops along with its level.
        const double price = json_number(level["price"]).value_or(-1.0);
        const double size = json_number(level["size"]).value_or(-1.0);
        if (!std::isfinite(price) || !std::isfinite(size)) continue;
        if (!(price > 0 && price < 1) || !(size > 0)) continue;
        // The whole list is scanned, so its order does not matter: 0.41, 0.43 and 1.2 give 0.43,
        // as 1.2 is out of range.
        if (!best || price > *best) best = price;
    }
    return best;
}

std::optional<double> fetch_best_bid(const std::string& token_id, double timeout_s) {
    HttpResponse r =
        HttpClient::get(core::clob_host() + "/book", {{"token_id", token_id}}, timeout_s);
    if (!r.ok()) return std::nullopt;
    const auto body = nlohmann::ordered_json::parse(r.body, nullptr, false);
    if (body.is_discarded()) return std::nullopt;
    return best_bid_of(body);
}

}  // namespace echolyte::monitor

/*
 * Converts between the exchange's JSON about existing orders and the program's own records.
 * order_record_of reads a looked-up order into an OrderRecord, from which answer_from_lookup
 * derives the OrderAnswer for the order and order_record_json writes JSON again. cancel_answer_of
 * reads replies to cancel requests separately. An answer of the wrong shape gives nullopt, and
 * none of the functions keeps state.
 */
#include "trading/order_lookup.hpp"

#include <cctype>
#include <cmath>

#include "core/numbers.hpp"
#include "core/text.hpp"
#include "core/user_updates.hpp"

namespace echolyte::trading {

namespace {

using nlohmann::json;

// Digits after the "0x", so a whole id has 66 characters.
constexpr std::size_t ORDER_ID_HEX = 64;

// A value that is not a string reads as "", just like a missing key, so a numeric "id" makes
// order_record_of refuse the answer.
std::string text_of(const json& o, const char* key) {
    auto it = o.find(key);
    return it != o.end() && it->is_string() ? it->get<std::string>() : std::string();
}

/// A decimal sent as text or as a number: absent, null and "" are 0; anything else that is not
/// a finite number that is not negative is unreadable.
std::optional<double> decimal_of(const json& o, const char* key) {
    auto it = o.find(key);
    if (it == o.end() || it->is_null()) return 0.0;
    std::optional<double> v;
    if (it->is_number()) v = it->get<double>();
    if (it->is_string()) {
        const auto text = core::trim(it->get_ref<const std::string&>());
        v = text.empty() ? std::optional<double>(0.0) : core::parse_double(text);
    }
    // Also refuses values of other JSON types, such as true or an array, because they leave v
    // empty.
    if (!v || !std::isfinite(*v) || *v < 0) return std::nullopt;
    return v;
}

/// Decimal text of an amount with at most six decimals, without trailing zeros ("12.5", "3").
std::string amount_text(double x) {
    std::string t = core::format_fixed(x, 6);
    while (!t.empty() && t.back() == '0') t.pop_back();
    // Six fixed decimals mean the zeros are stripped no further than the point: 100 goes from
    // "100.000000" to "100." to "100" and keeps its own zeros.
    if (!t.empty() && t.back() == '.') t.pop_back();
    return t.empty() ? "0" : t;
}

}  // namespace

bool is_order_id(std::string_view text) {
    // The length is tested first, so text[0] and text[1] exist when they are read.
    if (text.size() != 2 + ORDER_ID_HEX || text[0] != '0' || (text[1] != 'x' && text[1] != 'X'))
        return false;
    // The cast matters because isxdigit is undefined for negative values, which a plain char can
    // hold.
    for (char c : text.substr(2))
        if (std::isxdigit(static_cast<unsigned char>(c)) == 0) return false;
    return true;
}

std::optional<OrderRecord> order_record_of(const json& answer) {
    if (!answer.is_object()) return std::nullopt;
    OrderRecord r;
    r.id = text_of(answer, "id");
    if (r.id.empty()) return std::nullopt;
    // Normalised here because answer_from_lookup compares the status with exact upper-case words.
    r.status = core::normalize_order_status(text_of(answer, "status"));
    r.asset_id = text_of(answer, "asset_id");
    r.side = core::to_upper(text_of(answer, "side"));
    r.market = text_of(answer, "market");
    r.outcome = text_of(answer, "outcome");
    r.order_type = text_of(answer, "order_type");
    const auto original = decimal_of(answer, "original_size");
    const auto matched = decimal_of(answer, "size_matched");
    const auto price = decimal_of(answer, "price");
    // One unreadable amount refuses the whole record. Reading it as 0 instead could make a filled
    // order look unfilled to answer_from_lookup.
    if (!original || !matched || !price) return std::nullopt;
    r.original_size = *original;
    r.size_matched = *matched;
    r.price = *price;
    // Seconds as a number (the exchange's form) or as text; unreadable stamps are 0.
    r.created_at = core::epoch_seconds(decimal_of(answer, "created_at").value_or(0.0));
    return r;
}

// The ordered type keeps the keys in the sequence written here. Amounts go out as text with at
// most six decimals, created_at as a number.
nlohmann::ordered_json order_record_json(const OrderRecord& r) {
    return nlohmann::ordered_json{{"id", r.id},
                                  {"status", r.status},
                                  {"asset_id", r.asset_id},
                                  {"side", r.side},
                                  {"market", r.market},
                                  {"outcome", r.outcome},
                                  {"order_type", r.order_type},
                                  {"original_size", amount_text(r.original_size)},
                                  {"size_matched", amount_text(r.size_matched)},
                                  {"price", amount_text(r.price)},
                                  {"created_at", r.created_at}};
}

std::optional<CancelAnswer> cancel_answer_of(const json& answer) {
    if (!answer.is_object()) return std::nullopt;
    // An object with neither list gives an empty CancelAnswer, not nullopt, so a returned value
    // does not prove a cancel: look for the id in `canceled`.
    CancelAnswer out;
    if (auto c = answer.find("canceled"); c != answer.end() && c->is_array()) {
        for (const auto& id : *c)
            if (id.is_string()) out.canceled.push_back(id.get<std::string>());
    }
    // Both spellings are read in turn. If an id appears under both, the reason under "notCanceled"
    // replaces the earlier one. A reason that is not a string is kept as its JSON text.
    for (const char* key : {"not_canceled", "notCanceled"}) {
        auto n = answer.find(key);
        if (n == answer.end() || !n->is_object()) continue;
        for (const auto& [id, reason] : n->items())
            out.not_canceled[id] = reason.is_string() ? reason.get<std::string>() : reason.dump();
    }
    return out;
}

Result<OrderAnswer> answer_from_lookup(const OrderRecord& record, Side side) {
    OrderAnswer a;
    a.order_id = record.id;
    a.found_by_lookup = true;
    // Tested before the status, so a cancelled or still live order with a partial fill counts as
    // matched. With 4 shares filled at a price of 0.5 the cost is 2: a buy makes "2" and takes
    // "4", a sale makes "4" and takes "2".
    if (record.size_matched > 0) {
        const double shares = record.size_matched;
        const double cost = shares * record.price;
        a.status = "matched";
        // A buy gives pUSD and receives shares; a sale the reverse.
        a.making_amount = amount_text(side == Side::buy ? cost : shares);
        a.taking_amount = amount_text(side == Side::buy ? shares : cost);
        return Result<OrderAnswer>::ok(std::move(a));
    }
    // Nothing has filled yet, so the amounts are left unset.
    if (record.status == "LIVE" || record.status == "DELAYED") {
        a.status = record.status == "DELAYED" ? "delayed" : "live";
        return Result<OrderAnswer>::ok(std::move(a));
    }
    if (record.status == "MATCHED") {
        // Filled, but the record names no amount: the amounts stay unknown ("").
        a.status = "matched";
        return Result<OrderAnswer>::ok(std::move(a));
    }
    // Reached with no fill and any other status, including an empty or unfamiliar one.
    return Result<OrderAnswer>::fail("order " + core::cut(record.id, 16) +
                                     " reached the exchange but ended unfilled (status " +
                                     core::cut(record.status, 40) + ")");
}

}  // namespace echolyte::trading

/*
 * Turns one text frame of the user channel into a list of typed trade and order events.
 * parse_user_frame parses the text and passes each record to decode_record, which picks
 * trade_event or order_event by the record's event_type. Those builders read fields through small
 * tolerant readers, so a missing or mistyped field becomes an empty or zero value instead of
 * failing the record; only a missing id drops it. The status helpers and epoch_seconds hold no
 * state and can be called in any order.
 */
#include "core/user_updates.hpp"

#include <cmath>
#include <optional>

#include <nlohmann/json.hpp>

#include "core/numbers.hpp"
#include "core/text.hpp"

namespace echolyte::core {

namespace {

using nlohmann::json;

/// Stamps above this are milliseconds (in seconds it would be the year 5138).
constexpr double MILLIS_FROM = 1e11;
constexpr std::string_view STATUS_PREFIX = "ORDER_STATUS_";

// A value that is not a JSON string counts as absent, so a record whose id is sent as a number is
// dropped by its builder.
std::string text_of(const json& o, const char* key) {
    auto it = o.find(key);
    return it != o.end() && it->is_string() ? it->get<std::string>() : std::string();
}

/// A non-negative finite amount sent as decimal text or as a number; 0 for anything else.
double amount_of(const json& o, const char* key) {
    auto it = o.find(key);
    if (it == o.end()) return 0.0;
    double v = 0.0;
    if (it->is_number()) {
        v = it->get<double>();
    } else if (it->is_string()) {
        v = parse_double(it->get_ref<const std::string&>()).value_or(0.0);
    }
    // Zero therefore stands for absent, unreadable and negative alike; callers cannot tell these
    // apart.
    return std::isfinite(v) && v > 0 ? v : 0.0;
}

/// A fee rate in basis points sent as decimal text or as a number; nullopt when absent or not a
/// rate (negative, not finite, above 100 %).
std::optional<double> bps_of(const json& o, const char* key) {
    auto it = o.find(key);
    if (it == o.end()) return std::nullopt;
    std::optional<double> v;
    if (it->is_number()) v = it->get<double>();
    if (it->is_string()) v = parse_double(it->get_ref<const std::string&>());
    // Zero passes as a real rate, so "no fee" stays distinct from "not sent".
    if (!v || !std::isfinite(*v) || *v < 0 || *v > 10000) return std::nullopt;
    return v;
}

double stamp_of(const json& o, const char* key) {
    return epoch_seconds(amount_of(o, key));
}

MakerFill maker_fill(const json& m) {
    MakerFill f;
    f.order_id = text_of(m, "order_id");
    f.owner = text_of(m, "owner");
    f.asset_id = text_of(m, "asset_id");
    f.matched_amount = amount_of(m, "matched_amount");
    f.price = amount_of(m, "price");
    f.fee_rate_bps = bps_of(m, "fee_rate_bps");
    return f;
}

std::optional<UserChannelEvent> trade_event(const json& o) {
    UserChannelEvent ev;
    ev.kind = UserChannelEvent::Kind::trade;
    UserTrade& t = ev.trade;
    t.trade_id = text_of(o, "id");
    if (t.trade_id.empty()) return std::nullopt;
    t.status = to_upper(trim(text_of(o, "status")));
    t.taker_order_id = text_of(o, "taker_order_id");
    t.fee_rate_bps = bps_of(o, "fee_rate_bps");
    t.asset_id = text_of(o, "asset_id");
    t.market = text_of(o, "market");
    t.side = to_upper(text_of(o, "side"));
    t.size = amount_of(o, "size");
    t.price = amount_of(o, "price");
    if (auto makers = o.find("maker_orders"); makers != o.end() && makers->is_array()) {
        for (const auto& m : *makers) {
            if (!m.is_object()) continue;
            MakerFill f = maker_fill(m);
            // An entry without an order id is left out, while the trade and its other entries are
            // kept.
            if (!f.order_id.empty()) t.maker_orders.push_back(std::move(f));
        }
    }
    t.trader_side = to_upper(text_of(o, "trader_side"));
    t.transaction_hash = text_of(o, "transaction_hash");
    // Both spellings of the match time occur.
    t.match_time = stamp_of(o, "match_time");
    // Zero is what stamp_of gives for an absent or unreadable stamp, so the second spelling counts
    // only when the first gave nothing.
    if (t.match_time == 0.0) t.match_time = stamp_of(o, "matchtime");
    t.timestamp = stamp_of(o, "timestamp");
    return ev;
}

std::optional<UserChannelEvent> order_event(const json& o) {
    UserChannelEvent ev;
    ev.kind = UserChannelEvent::Kind::order;
    UserOrder& u = ev.order;
    u.order_id = text_of(o, "id");
    if (u.order_id.empty()) return std::nullopt;
    u.type = to_upper(trim(text_of(o, "type")));
    u.status = normalize_order_status(text_of(o, "status"));
    u.asset_id = text_of(o, "asset_id");
    u.market = text_of(o, "market");
    u.side = to_upper(text_of(o, "side"));
    u.original_size = amount_of(o, "original_size");
    u.size_matched = amount_of(o, "size_matched");
    u.price = amount_of(o, "price");
    u.timestamp = stamp_of(o, "timestamp");
    return ev;
}

void decode_record(const json& o, std::vector<UserChannelEvent>& out) {
    if (!o.is_object()) return;
    const std::string type = text_of(o, "event_type");
    std::optional<UserChannelEvent> ev;
    // The match is exact and case-sensitive; with any other type ev stays empty and nothing is
    // added.
    if (type == "trade") ev = trade_event(o);
    if (type == "order") ev = order_event(o);
    if (ev) out.push_back(std::move(*ev));
}

}  // namespace

bool is_known_trade_status(std::string_view status) {
    return status == TRADE_MATCHED || status == TRADE_MINED || status == TRADE_CONFIRMED ||
           status == TRADE_RETRYING || status == TRADE_FAILED;
}

std::string normalize_order_status(std::string_view status) {
    std::string s = to_upper(trim(status));
    // Trimming and upper-casing come first so the prefix is found at position 0: "
    // order_status_canceled_market_resolved" becomes "CANCELED_MARKET_RESOLVED".
    if (s.rfind(STATUS_PREFIX, 0) == 0) s.erase(0, STATUS_PREFIX.size());
    return s;
}

// Compares exact upper-case text, so pass normalised statuses. An empty or unknown status is false
// here and in order_status_may_match, so one being false does not imply the other is true.
bool order_status_is_off_book(std::string_view status) {
    return status == "MATCHED" || status == "CANCELED" || status.starts_with("CANCELED_") ||
           status == "UNMATCHED" || status == "INVALID";
}

bool order_status_may_match(std::string_view status) {
    return status == "LIVE" || status == "DELAYED";
}

double epoch_seconds(double stamp) {
    if (!std::isfinite(stamp) || stamp <= 0) return 0.0;
    // 1700000000000 becomes 1700000000, while 1700000000 is returned unchanged.
    return stamp >= MILLIS_FROM ? stamp / 1000.0 : stamp;
}

std::vector<UserChannelEvent> parse_user_frame(std::string_view text) {
    std::vector<UserChannelEvent> out;
    try {
        const auto trimmed = trim(text);
        if (trimmed.empty() || trimmed == "PONG") return out;
        // With exceptions turned off, bad JSON yields a discarded value, which is neither array
        // nor object, so decode_record ignores it.
        const json j = json::parse(trimmed, nullptr, false);
        if (j.is_array()) {
            for (const auto& o : j) decode_record(o, out);
        } else {
            decode_record(j, out);
        }
    } catch (...) {
        // A frame that cannot be read gives nothing.
        out.clear();
    }
    return out;
}

}  // namespace echolyte::core

/*
 * Builds the log subscriptions for one or more makers and turns each message that comes back into
 * a RoutedMessage. route_message() first tries a scan that builds no document; where the scan
 * gives up or throws, the full parse decides through route_log(). Both ways check in the same
 * order (removed log, type of topics, neg-risk topic, then decoding), so a change to one needs the
 * same change in the other. Nothing is shared between calls.
 */
#include "monitor/log_router.hpp"

#include "core/text.hpp"
#include "monitor/contracts.hpp"
#include "monitor/fill_decoder.hpp"
#include "monitor/log_scan.hpp"

namespace echolyte::monitor {

namespace {

/// JSON string literal of a hexadecimal identifier or topic (no escaping needed, but the
/// caller's text is escaped all the same).
std::string json_quoted(std::string_view s) {
    return nlohmann::json(std::string(s)).dump();
}

/// The maker position of a filter: one topic as a string, several as an OR list.
std::string makers_json(const std::vector<std::string>& topics) {
    if (topics.size() == 1) return json_quoted(topics.front());
    std::string out = "[";
    for (std::size_t i = 0; i < topics.size(); ++i) {
        if (i != 0) out += ", ";
        out += json_quoted(topics[i]);
    }
    out += "]";
    return out;
}

/// One eth_subscribe request for logs, written member by member in the textual style of the
/// node's documentation: ", " between members and ": " after each key.
std::string subscribe_request(int id, const std::string& address_json, std::string_view event_topic,
                              const std::string& makers) {
    std::string out;
    out.reserve(320 + makers.size());
    out += R"({"jsonrpc": "2.0", "id": )";
    out += std::to_string(id);
    out += R"(, "method": "eth_subscribe", "params": ["logs", {"address": )";
    out += address_json;
    out += R"(, "topics": [)";
    out += json_quoted(event_topic);
    // null lets the second topic be anything, so the makers stand in the third position, the one
    // the routing reads back as index 2.
    out += ", null, ";
    out += makers;
    out += "]}]}";
    return out;
}

}  // namespace

std::vector<std::string> subscribe_requests(const std::string& maker_topic) {
    return subscribe_requests(std::vector<std::string>{maker_topic});
}

std::vector<std::string> subscribe_requests(const std::vector<std::string>& maker_topics) {
    // The current exchanges share one subscription through an address list, while the two original
    // contracts are asked for one by one, each with its own event topic.
    std::string current = "[";
    for (std::size_t i = 0; i < CURRENT_EXCHANGES.size(); ++i) {
        if (i != 0) current += ", ";
        current += json_quoted(CURRENT_EXCHANGES[i]);
    }
    current += "]";
    const std::string makers = makers_json(maker_topics);
    return {
        subscribe_request(1, json_quoted(CTF_CONTRACT), ORDER_FILLED_TOPIC, makers),
        subscribe_request(2, json_quoted(NEGRISK_CONTRACT), NEGRISK_TOPIC, makers),
        subscribe_request(3, current, ORDER_FILLED_V2_TOPIC, makers),
    };
}

RoutedMessage route_log(const nlohmann::json& log) {
    RoutedMessage out;
    // Kept aside and moved into the result only for a neg-risk log or a decoded fill, so an
    // ignored log carries no maker.
    std::string maker;
    try {
        if (!log.is_object()) return out;
        // A log of a block that left the chain describes no trade.
        if (auto r = log.find("removed"); r != log.end() && r->is_boolean() && r->get<bool>())
            return out;

        auto t = log.find("topics");
        // Absent, null and empty topics go on to the decoder, which takes such a log as the
        // original layout; a value of another type ends here.
        if (t != log.end() && !t->is_null() && !t->is_array()) return out;
        if (t != log.end() && t->is_array() && !t->empty()) {
            const auto& topic0 = t->front();
            if (!topic0.is_string()) return out;
            if (t->size() > 2 && (*t)[2].is_string()) maker = (*t)[2].get<std::string>();
            // The topic is lowered before the comparison, so NEGRISK_TOPIC must hold no capital
            // letters.
            if (core::to_lower(topic0.get_ref<const std::string&>()) == NEGRISK_TOPIC) {
                out.kind = RouteKind::negrisk;
                if (auto h = log.find("transactionHash"); h != log.end() && h->is_string())
                    out.tx_hash = h->get<std::string>();
                out.maker = std::move(maker);
                return out;
            }
        }
        out.event = decode_fill_log(log);
        if (out.event) {
            out.kind = RouteKind::fill;
            out.maker = std::move(maker);
        }
    } catch (...) {
        // Drops fields already set before the throw, so a failure is a plain ignore.
        out = RoutedMessage{};
    }
    return out;
}

namespace {

// Nothing means that the scan could not settle the message and the full parse has to; a result of
// kind ignore is final. The scanned texts are views into the message, so the hash and maker are
// copied into strings.
std::optional<RoutedMessage> route_scanned(std::string_view text) {
    auto scanned = scan_message(text);
    if (!scanned) return std::nullopt;
    const ScannedMessage& s = *scanned;
    RoutedMessage out;
    if (!s.has_log || s.removed.kind == JsonKind::boolean_true) return out;
    auto maker = [&] {
        return s.topic2.kind == JsonKind::string ? std::string(s.topic2.text) : std::string();
    };

    // Stays in force when topics is absent, null or an empty list, as in decode_fill_log().
    FillLayout layout = FillLayout::original;
    switch (s.topics.kind) {
        case JsonKind::absent:
        case JsonKind::null:
            break;
        case JsonKind::array:
            if (s.topics_empty) break;
            if (s.topic0.kind != JsonKind::string) return out;
            if (core::to_lower(s.topic0.text) == NEGRISK_TOPIC) {
                out.kind = RouteKind::negrisk;
                if (s.tx_hash.kind == JsonKind::string) out.tx_hash = std::string(s.tx_hash.text);
                out.maker = maker();
                return out;
            }
            if (auto l = layout_of_topic(s.topic0.text)) {
                layout = *l;
                break;
            }
            return out;
        default:
            return out;
    }

    LogFields f;
    if (s.data.kind == JsonKind::string) f.data = s.data.text;
    if (s.tx_hash.kind == JsonKind::string) f.tx_hash = s.tx_hash.text;
    if (s.address.kind == JsonKind::string) f.address = s.address.text;
    // Declared out here because f.log_index points to it until decode_fields() has returned.
    nlohmann::ordered_json index;
    if (s.log_index.kind != JsonKind::absent && s.log_index.kind != JsonKind::null) {
        // A string's scanned text comes without quotes and becomes a JSON string directly. Other
        // kinds keep their raw text, so 31 is parsed into the number 31. A number too large for a
        // double, such as 1e999, passes the scan but is refused here, and the full parse decides.
        index = s.log_index.kind == JsonKind::string
                    ? nlohmann::ordered_json(std::string(s.log_index.text))
                    : nlohmann::ordered_json::parse(s.log_index.text, nullptr, false);
        if (index.is_discarded()) return std::nullopt;
        f.log_index = &index;
    }
    out.event = decode_fields(f, layout);
    if (out.event) {
        out.kind = RouteKind::fill;
        out.maker = maker();
    }
    return out;
}

}  // namespace

RoutedMessage route_message(std::string_view text) {
    try {
        if (auto routed = route_scanned(text)) return std::move(*routed);
    } catch (...) {
        // The full parse below decides.
    }
    return route_message_full(text);
}

RoutedMessage route_message_full(std::string_view text) {
    try {
        auto msg = nlohmann::json::parse(text, nullptr, false);
        if (msg.is_discarded() || !msg.is_object()) return {};
        auto p = msg.find("params");
        if (p == msg.end()) return {};  // a reply to a request, or another message
        if (!p->is_object()) return {};
        auto r = p->find("result");
        if (r == p->end() || !r->is_object()) return {};
        return route_log(*r);
    } catch (...) {
        return {};
    }
}

std::optional<nlohmann::json> extract_log(std::string_view text) {
    auto msg = nlohmann::json::parse(text, nullptr, false);
    if (msg.is_discarded() || !msg.is_object()) return std::nullopt;
    auto p = msg.find("params");
    // A message without an object under params is returned whole, as a bare log; one with params
    // but no result object gives nothing.
    if (p != msg.end() && p->is_object()) {
        auto r = p->find("result");
        if (r != p->end() && r->is_object()) return *r;
        return std::nullopt;
    }
    return msg;
}

}  // namespace echolyte::monitor

/*
 * Wraps a JSON object and reads its fields without throwing on a missing key or an unexpected
 * type. The constructors ensure an object, and the readers go through find(), then convert by the
 * type they meet or fall back to a default.
 */
#include "core/trade_event.hpp"

#include "core/numbers.hpp"

namespace echolyte::core {

TradeEvent::TradeEvent() : m_data(nlohmann::ordered_json::object()) {}

// Anything but an object, such as an array or null, becomes an empty object.
TradeEvent::TradeEvent(nlohmann::ordered_json value)
    : m_data(value.is_object() ? std::move(value) : nlohmann::ordered_json::object()) {}

// The pointer refers into the event, so use it before the next set() or erase().
const nlohmann::ordered_json* TradeEvent::find(std::string_view key) const {
    auto it = m_data.find(key);
    return it == m_data.end() ? nullptr : &*it;
}

bool TradeEvent::has(std::string_view key) const {
    return find(key) != nullptr;
}

// Unlike has(), this is false for null, 0, false and empty text or containers. The text "0" is
// true.
bool TradeEvent::truthy(std::string_view key) const {
    const auto* v = find(key);
    if (!v || v->is_null()) return false;
    if (v->is_string()) return !v->get_ref<const std::string&>().empty();
    if (v->is_number()) return v->get<double>() != 0.0;
    if (v->is_boolean()) return v->get<bool>();
    if (v->is_array() || v->is_object()) return !v->empty();
    return true;
}

std::string TradeEvent::str(std::string_view key, std::string_view def) const {
    const auto* v = find(key);
    if (!v) return std::string(def);
    if (v->is_string()) return v->get<std::string>();
    // Unsigned is tested first because is_number_integer() accepts it too, and a value above the
    // signed range would come out wrong.
    if (v->is_number_unsigned()) return std::to_string(v->get<unsigned long long>());
    if (v->is_number_integer()) return std::to_string(v->get<long long>());
    return std::string(def);
}

std::optional<double> TradeEvent::num_opt(std::string_view key) const {
    const auto* v = find(key);
    if (!v) return std::nullopt;
    if (v->is_number()) return v->get<double>();
    if (v->is_string()) return parse_double(v->get_ref<const std::string&>());
    if (v->is_boolean()) return v->get<bool>() ? 1.0 : 0.0;
    return std::nullopt;
}

// A missing or unreadable field looks like a real 0 here; num_opt() tells them apart.
double TradeEvent::num(std::string_view key) const {
    return num_opt(key).value_or(0.0);
}

void TradeEvent::set(std::string_view key, nlohmann::ordered_json value) {
    m_data[std::string(key)] = std::move(value);
}

void TradeEvent::erase(std::string_view key) {
    m_data.erase(std::string(key));
}

}  // namespace echolyte::core

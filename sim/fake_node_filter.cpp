// The fake node's log filter, read and matched as an Ethereum node does for eth_subscribe
// "logs" and eth_getLogs.
#include <algorithm>
#include <cctype>

#include "sim/fake_node_impl.hpp"

namespace echolyte::sim::node_detail {

namespace {

using nlohmann::json;

/// Topic positions a filter may have: a log has at most four topics (LOG0..LOG4).
constexpr std::size_t MAX_TOPICS = 4;
constexpr std::size_t ADDRESS_DIGITS = 40;
constexpr std::size_t TOPIC_DIGITS = 64;

/// "0x" and exactly `digits` hexadecimal digits.
bool is_hex(const std::string& s, std::size_t digits) {
    if (s.size() != digits + 2 || s[0] != '0' || (s[1] != 'x' && s[1] != 'X')) return false;
    return std::all_of(s.begin() + 2, s.end(),
                       [](char c) { return std::isxdigit(static_cast<unsigned char>(c)) != 0; });
}

/// The addresses of a filter's `address` member: one address or an array of them.
std::optional<std::vector<std::string>> addresses_of(const json& v, std::string& error) {
    std::vector<std::string> out;
    if (v.is_null()) return out;
    const json list = v.is_array() ? v : json::array({v});
    for (std::size_t i = 0; i < list.size(); ++i) {
        const json& a = list[i];
        if (!a.is_string() || !is_hex(a.get<std::string>(), ADDRESS_DIGITS)) {
            // The node's words: the place in a list, or the one address given.
            error = v.is_array() ? "invalid address at index " + std::to_string(i) + ": " + a.dump()
                                 : "invalid address: " + a.dump();
            return std::nullopt;
        }
        out.push_back(lower(a.get<std::string>()));
    }
    return out;
}

/// The topics of one position: null (any), one topic, or an array of topics of which a null
/// one makes the position match any topic.
std::optional<std::vector<std::string>> position_of(const json& v) {
    std::vector<std::string> out;
    if (v.is_null()) return out;
    const json list = v.is_array() ? v : json::array({v});
    for (const auto& t : list) {
        if (t.is_null()) return std::vector<std::string>{};
        if (!t.is_string() || !is_hex(t.get<std::string>(), TOPIC_DIGITS)) return std::nullopt;
        out.push_back(lower(t.get<std::string>()));
    }
    return out;
}

}  // namespace

std::optional<LogFilter> LogFilter::parse(const json& f, std::string& error) {
    LogFilter out;
    if (f.is_null()) return out;
    if (!f.is_object()) {
        error = "expected a filter object";
        return std::nullopt;
    }
    if (auto a = f.find("address"); a != f.end()) {
        auto addresses = addresses_of(*a, error);
        if (!addresses) return std::nullopt;
        out.addresses = std::move(*addresses);
    }
    auto t = f.find("topics");
    if (t == f.end() || t->is_null()) return out;
    if (!t->is_array()) {
        error = "invalid topic(s)";
        return std::nullopt;
    }
    if (t->size() > MAX_TOPICS) {
        error = "exceed max topics";
        return std::nullopt;
    }
    for (const auto& position : *t) {
        auto topics = position_of(position);
        if (!topics) {
            error = "invalid topic(s)";
            return std::nullopt;
        }
        out.topics.push_back(std::move(*topics));
    }
    return out;
}

bool LogFilter::matches(const json& log) const {
    if (!addresses.empty()) {
        const auto a = log.find("address");
        const std::string addr =
            a != log.end() && a->is_string() ? lower(a->get<std::string>()) : std::string();
        if (std::find(addresses.begin(), addresses.end(), addr) == addresses.end()) return false;
    }
    const auto t = log.find("topics");
    const std::size_t count = t != log.end() && t->is_array() ? t->size() : 0;
    // A filter with more positions than the log has topics never matches it, even when the
    // extra positions take any topic.
    if (topics.size() > count) return false;
    for (std::size_t i = 0; i < topics.size(); ++i) {
        if (topics[i].empty()) continue;
        const json& topic = (*t)[i];
        if (!topic.is_string()) return false;
        if (std::find(topics[i].begin(), topics[i].end(), lower(topic.get<std::string>())) ==
            topics[i].end())
            return false;
    }
    return true;
}

}  // namespace echolyte::sim::node_detail

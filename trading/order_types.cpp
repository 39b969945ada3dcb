/*
 * Parses a side or signature type from text without trimming; text that does not match whole gives
 * nullopt.
 */
#include "trading/order_types.hpp"

namespace echolyte::trading {

std::optional<Side> parse_side(std::string_view text) {
    auto eq = [&](std::string_view want) {
        if (text.size() != want.size()) return false;
        for (std::size_t i = 0; i < text.size(); ++i) {
            char c = text[i];
            // Only the input is raised, so `want` must be in capitals: "Buy" matches "BUY".
            if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
            if (c != want[i]) return false;
        }
        return true;
    };
    if (eq("BUY")) return Side::buy;
    if (eq("SELL")) return Side::sell;
    return std::nullopt;
}

std::optional<SignatureType> parse_signature_type(std::string_view text) {
    if (text.size() != 1 || text[0] < '0' || text[0] > '3') return std::nullopt;
    // The digit is the enumerator's value: '2' - '0' gives 2.
    return static_cast<SignatureType>(text[0] - '0');
}

}  // namespace echolyte::trading

/*
 * Encodes a page offset as the base64 of its decimal digits and decodes it again. Decoding ends by
 * encoding the result once more, so a text is accepted only when cursor_of() would produce it.
 */
#include "sim/cursor.hpp"

#include <string_view>

namespace echolyte::sim {

namespace {

constexpr std::string_view ALPHABET =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

std::string base64(const std::string& in) {
    std::string out;
    std::size_t i = 0;
    // Three bytes become four characters: "500" gives the indices 13, 19, 0 and 48, hence "NTAw".
    for (; i + 2 < in.size(); i += 3) {
        const unsigned v = (static_cast<unsigned char>(in[i]) << 16) |
                           (static_cast<unsigned char>(in[i + 1]) << 8) |
                           static_cast<unsigned char>(in[i + 2]);
        for (int s = 18; s >= 0; s -= 6) out += ALPHABET[(v >> s) & 63];
    }
    // One byte left over gives two characters and "==", two bytes give three and "=".
    if (const std::size_t rest = in.size() - i; rest > 0) {
        unsigned v = static_cast<unsigned char>(in[i]) << 16;
        if (rest == 2) v |= static_cast<unsigned char>(in[i + 1]) << 8;
        out += ALPHABET[(v >> 18) & 63];
        out += ALPHABET[(v >> 12) & 63];
        out += rest == 2 ? ALPHABET[(v >> 6) & 63] : '=';
        out += '=';
    }
    return out;
}

}  // namespace

std::string cursor_of(std::size_t offset) {
    return base64(std::to_string(offset));
}

std::optional<std::size_t> cursor_offset(const std::string& cursor) {
    // Sixteen characters decode to at most 12 digits, which a 64-bit offset holds without
    // overflow.
    if (cursor.empty() || cursor.size() % 4 != 0 || cursor.size() > 16) return std::nullopt;
    std::string decoded;
    unsigned bits = 0;
    int count = 0;
    for (std::size_t i = 0; i < cursor.size(); ++i) {
        if (cursor[i] == '=') {
            if (i + 2 < cursor.size()) return std::nullopt;  // padding only at the end
            break;
        }
        const auto at = ALPHABET.find(cursor[i]);
        if (at == std::string_view::npos) return std::nullopt;
        bits = (bits << 6) | static_cast<unsigned>(at);
        count += 6;
        if (count >= 8) {
            count -= 8;
            decoded += static_cast<char>((bits >> count) & 0xFF);
        }
    }
    if (decoded.empty()) return std::nullopt;
    std::size_t offset = 0;
    for (char c : decoded) {
        // The minus sign fails here, so END_CURSOR ("-1") yields nothing.
        if (c < '0' || c > '9') return std::nullopt;
        offset = offset * 10 + static_cast<std::size_t>(c - '0');
    }
    // "MDA=" decodes to "00", hence offset 0, whose cursor is "MA==", so it is refused.
    if (cursor_of(offset) != cursor) return std::nullopt;  // one text per offset
    return offset;
}

}  // namespace echolyte::sim

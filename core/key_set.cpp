/*
 * Turns hash, order and token texts into compact keys and keeps sets of them in order of adding.
 * store() tries the hash form, then the digit form, then plain text, so one text always takes the
 * same form and keys compare as their texts do. In KeySet the index owns the keys and the order
 * queue points at them, so adding, copying and trimming must change both together.
 */
#include "core/key_set.hpp"

#include <charconv>
#include <cstring>
#include <functional>

#include "core/clock.hpp"

namespace echolyte::core {

namespace {

constexpr std::size_t HASH_END = 2 + 64;  // "0x" and 64 hex digits
constexpr std::string_view CHAIN_MARK = "#chain";

int nibble(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;  // upper-case digits stay text, so that each packed form has one spelling
}

}  // namespace

std::optional<CompactKey::Packed> CompactKey::pack(std::string_view text) {
    // Accepts 66 to 86 characters: the hash alone, or with a suffix of "#" and up to 19 digits.
    // Nineteen digits fit in 64 bits and stay below both marker values.
    if (text.size() < HASH_END || text.size() > HASH_END + 1 + 19 || text[0] != '0' ||
        text[1] != 'x')
        return std::nullopt;
    Packed p;
    for (std::size_t i = 0; i < 32; ++i) {
        const int hi = nibble(text[2 + 2 * i]);
        const int lo = nibble(text[3 + 2 * i]);
        if (hi < 0 || lo < 0) return std::nullopt;
        p.bytes[i] = static_cast<std::uint8_t>(hi * 16 + lo);
    }
    const std::string_view suffix = text.substr(HASH_END);
    if (suffix.empty()) {
        p.tag = NO_SUFFIX;
        return p;
    }
    if (suffix == CHAIN_MARK) {
        p.tag = CHAIN_SUFFIX;
        return p;
    }
    // "#" and a decimal index without leading zeros.
    const std::string_view digits = suffix.substr(1);
    // An index such as "#07" is refused and stays text; packed as 7, it would equal "#7".
    if (suffix[0] != '#' || digits.empty() || (digits.size() > 1 && digits[0] == '0'))
        return std::nullopt;
    std::uint64_t index = 0;
    const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), index);
    if (ec != std::errc() || end != digits.data() + digits.size()) return std::nullopt;
    p.tag = index;
    return p;
}

std::optional<CompactKey::Digits> CompactKey::pack_digits(std::string_view text) {
    Digits d;
    if (text.empty() || text.size() > 2 * d.nibbles.size()) return std::nullopt;
    // Unused half-bytes stay 0xF, which no digit takes: "123" is held as 0x12, 0x3F and then 0xFF,
    // so it differs from "1230".
    d.nibbles.fill(0xFF);
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (c < '0' || c > '9') return std::nullopt;
        auto& byte = d.nibbles[i / 2];
        const auto digit = static_cast<std::uint8_t>(c - '0');
        byte = i % 2 == 0 ? static_cast<std::uint8_t>(digit << 4 | 0x0F)
                          : static_cast<std::uint8_t>((byte & 0xF0) | digit);
    }
    return d;
}

CompactKey::Stored CompactKey::store(std::string_view text) {
    if (auto p = pack(text)) return *p;
    if (auto d = pack_digits(text)) return *d;
    return std::string(text);
}

CompactKey::CompactKey(std::string_view text) : m_key(store(text)) {}

std::size_t CompactKey::hash() const noexcept {
    if (const auto* p = std::get_if<Packed>(&m_key)) {
        // A hash's first bytes are as good as random.
        std::uint64_t h = 0;
        std::memcpy(&h, p->bytes.data(), sizeof h);
        // The multiplier is odd, so different tags under one hash give different 64-bit results.
        return static_cast<std::size_t>(h ^ (p->tag * 0x9E3779B97F4A7C15ull));
    }
    if (const auto* d = std::get_if<Digits>(&m_key)) {
        // A token id's leading digits are not evenly spread: hash them all.
        return std::hash<std::string_view>{}(
            std::string_view(reinterpret_cast<const char*>(d->nibbles.data()), d->nibbles.size()));
    }
    return std::hash<std::string>{}(std::get<std::string>(m_key));
}

KeySet::KeySet(const KeySet& other) {
    *this = other;
}

KeySet::KeySet(KeySet&& other) {  // NOLINT(performance-noexcept-move-constructor)
    swap(other);
}

KeySet& KeySet::operator=(KeySet&& other) {  // NOLINT(performance-noexcept-move-constructor)
    if (this == &other) return *this;
    KeySet taken;
    taken.swap(other);
    swap(taken);
    return *this;
}

void KeySet::swap(KeySet& other) noexcept {
    // The allocators go with the nodes, so every key stays in the pool it was made in.
    m_index.swap(other.m_index);
    m_order.swap(other.m_order);
}

KeySet& KeySet::operator=(const KeySet& other) {
    if (this == &other) return *this;
    m_index = other.m_index;
    m_order.clear();
    // Copied pointers would still lead into the other set, so each key is looked up in this set's
    // own index.
    for (const Added& added : other.m_order)
        m_order.push_back({&*m_index.find(*added.key), added.at});
    return *this;
}

bool KeySet::add(std::string_view key) {
    const auto [it, inserted] = m_index.emplace(key);
    if (!inserted) return false;
    m_order.push_back({&*it, mono_now()});
    return true;
}

bool KeySet::contains(std::string_view key) const {
    return m_index.contains(CompactKey(key));
}

void KeySet::keep_newest(std::size_t keep, double added_since) {
    // Keys queue oldest first, so the loop stops at the first one to be kept. With keep 2 and the
    // default time, five keys lose their oldest three.
    while (m_order.size() > keep && m_order.front().at < added_since) {
        const CompactKey* oldest = m_order.front().key;
        m_order.pop_front();
        // The pointer leads into the node erased here, so it must not be used afterwards.
        m_index.erase(m_index.find(*oldest));
    }
}

}  // namespace echolyte::core

#include "monitor/chain_ledger.hpp"

#include <cctype>
#include <charconv>
#include <cstring>
#include <optional>

#include "core/text.hpp"

namespace echolyte::monitor {

std::optional<std::uint64_t> parse_hex_quantity(std::string_view text) {
    if (text.size() < 3 || text.size() > 18 || text[0] != '0' || (text[1] != 'x' && text[1] != 'X'))
        return std::nullopt;
    std::uint64_t v = 0;
    for (std::size_t i = 2; i < text.size(); ++i) {
        const int c = std::tolower(static_cast<unsigned char>(text[i]));
        int digit = 0;
        if (c >= '0' && c <= '9')
            digit = c - '0';
        else if (c >= 'a' && c <= 'f')
            digit = c - 'a' + 10;
        else
            return std::nullopt;
        v = v * 16 + static_cast<std::uint64_t>(digit);
    }
    return v;
}

std::string chain_fill_key(std::string_view tx_hash, const nlohmann::json& log_index) {
    if (tx_hash.empty()) return {};
    std::string key = core::to_lower(std::string(tx_hash)) + "#";
    if (log_index.is_string()) {
        const auto& s = log_index.get_ref<const std::string&>();
        if (auto n = parse_hex_quantity(s)) return key + std::to_string(*n);
        return key + s;
    }
    if (log_index.is_number_unsigned()) return key + std::to_string(log_index.get<std::uint64_t>());
    if (log_index.is_number_integer()) return key + std::to_string(log_index.get<std::int64_t>());
    return key + log_index.dump();
}

std::size_t FillKeys::PackedHash::operator()(const Packed& p) const noexcept {
    // A transaction hash is as good as random: its first bytes are the hash.
    std::uint64_t h = 0;
    std::memcpy(&h, p.tx.data(), sizeof h);
    return static_cast<std::size_t>(h ^ (p.index * 0x9E3779B97F4A7C15ull));
}

std::optional<FillKeys::Packed> FillKeys::pack(const std::string& key) {
    // "0x", 64 lower-case hex digits, "#", a decimal index as std::to_string writes it (so
    // that no two texts share a packed form).
    constexpr std::size_t HASH_END = 2 + 64;
    if (key.size() < HASH_END + 2 || key.size() > HASH_END + 1 + 19 || key[0] != '0' ||
        key[1] != 'x' || key[HASH_END] != '#')
        return std::nullopt;
    Packed p;
    auto nibble = [](char c) -> int {
        if (c >= '0' && c <= '9') return c - '0';
        if (c >= 'a' && c <= 'f') return c - 'a' + 10;
        return -1;
    };
    for (std::size_t i = 0; i < 32; ++i) {
        const int hi = nibble(key[2 + 2 * i]);
        const int lo = nibble(key[3 + 2 * i]);
        if (hi < 0 || lo < 0) return std::nullopt;
        p.tx[i] = static_cast<std::uint8_t>(hi * 16 + lo);
    }
    const std::string_view digits = std::string_view(key).substr(HASH_END + 1);
    if (digits.size() > 1 && digits[0] == '0') return std::nullopt;
    std::uint64_t index = 0;
    const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), index);
    if (ec != std::errc() || end != digits.data() + digits.size()) return std::nullopt;
    p.index = index;
    return p;
}

bool FillKeys::insert(const std::string& key) {
    if (auto packed = pack(key)) {
        const auto [it, inserted] = m_packed.insert(*packed);
        if (!inserted) return false;
        m_order.emplace_back(&*it);
    } else {
        const auto [it, inserted] = m_text.insert(key);
        if (!inserted) return false;
        m_order.emplace_back(&*it);
    }
    if (m_order.size() > m_capacity) {
        const auto oldest = m_order.front();
        m_order.pop_front();
        if (const auto* p = std::get_if<const Packed*>(&oldest))
            m_packed.erase(m_packed.find(**p));
        else
            m_text.erase(m_text.find(*std::get<const std::string*>(oldest)));
    }
    return true;
}

bool FillKeys::contains(const std::string& key) const {
    if (auto packed = pack(key)) return m_packed.count(*packed) != 0;
    return m_text.count(key) != 0;
}

ChainLedger::Admit ChainLedger::admit(const std::string& key) {
    if (key.empty()) return Admit::fresh;
    std::lock_guard lock(m_mutex);
    if (m_withdrawn.contains(key)) return Admit::withdrawn;
    return m_queued.insert(key) ? Admit::fresh : Admit::duplicate;
}

bool ChainLedger::withdraw(const std::string& key) {
    if (key.empty()) return false;
    std::lock_guard lock(m_mutex);
    if (!m_queued.contains(key)) return false;
    return m_withdrawn.insert(key);
}

void ChainLedger::note_block(std::uint64_t number) {
    std::lock_guard lock(m_mutex);
    if (number > m_last_block) m_last_block = number;
}

std::uint64_t ChainLedger::last_block() const {
    std::lock_guard lock(m_mutex);
    return m_last_block;
}

}  // namespace echolyte::monitor

/*
 * Remembers, under one mutex, which fill keys were queued or withdrawn, the newest block and the
 * times of recent blocks. A key has to pass admit() before withdraw() can act on it, and a
 * withdrawn key is refused from then on for as long as it is kept. The free functions build those
 * keys and read the hexadecimal numbers in them, so the same fill gets the same key by either
 * route.
 */
#include "monitor/chain_ledger.hpp"

#include <cctype>
#include <cmath>
#include <optional>

#include "core/text.hpp"

namespace echolyte::monitor {

std::optional<std::uint64_t> parse_hex_quantity(std::string_view text) {
    // At least one digit and at most 16 after the prefix, so the value fits 64 bits and the loop
    // cannot overflow.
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
        // "0x1b4" and the number 436 both end the key in "#436"; text that is no quantity is kept
        // as it stands.
        if (auto n = parse_hex_quantity(s)) return key + std::to_string(*n);
        return key + s;
    }
    if (log_index.is_number_unsigned()) return key + std::to_string(log_index.get<std::uint64_t>());
    if (log_index.is_number_integer()) return key + std::to_string(log_index.get<std::int64_t>());
    return key + log_index.dump();
}

namespace {

/// Adds the key to a set that keeps at most ChainLedger::KEPT_KEYS; false when it was there.
bool add_kept(core::KeySet& keys, const std::string& key) {
    if (!keys.add(key)) return false;
    keys.keep_newest(ChainLedger::KEPT_KEYS);
    return true;
}

}  // namespace

ChainLedger::Admit ChainLedger::admit(const std::string& key) {
    if (key.empty()) return Admit::fresh;
    std::lock_guard lock(m_mutex);
    // Checked first, because a withdrawn key usually still stands in m_queued and would otherwise
    // be reported as a duplicate.
    if (m_withdrawn.contains(key)) return Admit::withdrawn;
    return add_kept(m_queued, key) ? Admit::fresh : Admit::duplicate;
}

bool ChainLedger::withdraw(const std::string& key) {
    if (key.empty()) return false;
    std::lock_guard lock(m_mutex);
    if (!m_queued.contains(key)) return false;
    return add_kept(m_withdrawn, key);
}

void ChainLedger::note_block(std::uint64_t number) {
    std::lock_guard lock(m_mutex);
    // Blocks may be noted out of order, as when a back-fill runs beside live heads; the mark only
    // rises.
    if (number > m_last_block) m_last_block = number;
}

std::uint64_t ChainLedger::last_block() const {
    std::lock_guard lock(m_mutex);
    return m_last_block;
}

void ChainLedger::note_block_time(std::uint64_t number, double unix_s) {
    // Written as a negation so that NaN is refused too.
    if (!(unix_s > 0) || !std::isfinite(unix_s)) return;
    std::lock_guard lock(m_mutex);
    m_block_times[number] = unix_s;
    while (m_block_times.size() > KEPT_BLOCK_TIMES) m_block_times.erase(m_block_times.begin());
}

std::optional<double> ChainLedger::block_time(std::uint64_t number) const {
    std::lock_guard lock(m_mutex);
    // Finds the block itself or the nearest newer one. If block 105 has time 1000 and 102 is asked
    // for with none known between, the result is 1000 - 3 * 2 = 994.
    auto it = m_block_times.lower_bound(number);
    if (it == m_block_times.end()) return std::nullopt;
    return it->second - static_cast<double>(it->first - number) * BLOCK_INTERVAL_S;
}

bool ChainLedger::knows_block_time(std::uint64_t number) const {
    std::lock_guard lock(m_mutex);
    return m_block_times.contains(number);
}

}  // namespace echolyte::monitor

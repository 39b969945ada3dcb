#include "core/market_info.hpp"

#include <mutex>

namespace echolyte::core {

std::optional<MarketInfo> MarketInfoCache::get(const std::string& token) const {
    std::lock_guard lock(m_mutex);
    if (const MarketInfo* info = m_map.find(token)) return *info;
    return std::nullopt;
}

void MarketInfoCache::put(const std::string& token, MarketInfo info) {
    std::lock_guard lock(m_mutex);
    m_map[token] = std::move(info);
}

bool MarketInfoCache::set_tick_size(const std::string& token, const std::string& tick) {
    std::lock_guard lock(m_mutex);
    MarketInfo* info = m_map.find(token);
    if (!info) return false;
    info->tick_size = tick;
    return true;
}

std::size_t MarketInfoCache::size() const {
    std::lock_guard lock(m_mutex);
    return m_map.size();
}

MarketInfoCache& market_info() {
    // Never destroyed: detached background threads may still use it while the process exits.
    static auto* cache = new MarketInfoCache();
    return *cache;
}

}  // namespace echolyte::core

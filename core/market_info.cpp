#include "core/market_info.hpp"

#include <mutex>

namespace echolyte::core {

std::optional<MarketInfo> MarketInfoCache::get(const std::string& token) const {
    std::shared_lock lock(m_mutex);
    auto it = m_map.find(token);
    if (it == m_map.end()) return std::nullopt;
    return it->second;
}

void MarketInfoCache::put(const std::string& token, MarketInfo info) {
    std::unique_lock lock(m_mutex);
    m_map[token] = std::move(info);
}

bool MarketInfoCache::set_tick_size(const std::string& token, const std::string& tick) {
    std::unique_lock lock(m_mutex);
    auto it = m_map.find(token);
    if (it == m_map.end()) return false;
    it->second.tick_size = tick;
    return true;
}

std::size_t MarketInfoCache::size() const {
    std::shared_lock lock(m_mutex);
    return m_map.size();
}

MarketInfoCache& market_info() {
    // Never destroyed: detached background threads may still use it while the process exits.
    static auto* cache = new MarketInfoCache();
    return *cache;
}

}  // namespace echolyte::core

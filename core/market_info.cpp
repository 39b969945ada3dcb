#include "core/market_info.hpp"

#include <utility>

namespace echolyte::core {

std::optional<MarketInfo> MarketInfoCache::get(const std::string& token) const {
    return m_map.get(token);
}

void MarketInfoCache::put(const std::string& token, MarketInfo info) {
    m_map.put(token, std::move(info));
}

bool MarketInfoCache::set_tick_size(const std::string& token, const std::string& tick) {
    return m_map.update(token, [&](MarketInfo& info) { info.tick_size = tick; });
}

std::size_t MarketInfoCache::size() const {
    return m_map.size();
}

MarketInfoCache& market_info() {
    // Never destroyed: detached background threads may still use it while the process exits.
    static auto* cache = new MarketInfoCache();
    return *cache;
}

}  // namespace echolyte::core

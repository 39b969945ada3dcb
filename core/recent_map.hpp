#pragma once

#include <cstddef>
#include <list>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>

namespace echolyte::core {

/// How many tokens each per-token cache keeps (names, market listings, order parameters): the
/// ones used most recently. A token used again after it was forgotten is looked up again, so a
/// long run holds the markets it is busy with, not every market it ever saw.
inline constexpr std::size_t TOKENS_KEPT = 1000;

/// A string-keyed map of bounded size: adding an entry to a full map forgets the entry used
/// least recently. Reading or writing an entry counts as a use. Not synchronised; the owner
/// locks.
template <class V>
class RecentMap {
  public:
    explicit RecentMap(std::size_t capacity) : m_capacity(capacity > 0 ? capacity : 1) {}
    RecentMap(const RecentMap&) = delete;
    RecentMap& operator=(const RecentMap&) = delete;

    /// The value under key, marked as just used; nullptr when absent.
    [[nodiscard]] V* find(const std::string& key) {
        auto it = m_index.find(key);
        if (it == m_index.end()) return nullptr;
        m_items.splice(m_items.begin(), m_items, it->second);
        return &it->second->second;
    }
    /// The value under key, marked as just used; inserted default-constructed when absent
    /// (forgetting the least recently used entry when the map is full).
    V& operator[](const std::string& key) {
        if (V* v = find(key)) return *v;
        m_items.emplace_front(key, V{});
        // The index's key views the list node's own key: list nodes never move.
        m_index.emplace(std::string_view(m_items.front().first), m_items.begin());
        if (m_items.size() > m_capacity) {
            m_index.erase(std::string_view(m_items.back().first));
            m_items.pop_back();
        }
        return m_items.front().second;
    }
    bool erase(const std::string& key) {
        auto it = m_index.find(key);
        if (it == m_index.end()) return false;
        const auto item = it->second;
        m_index.erase(it);
        m_items.erase(item);
        return true;
    }
    [[nodiscard]] std::size_t size() const { return m_items.size(); }

  private:
    using Items = std::list<std::pair<std::string, V>>;
    std::size_t m_capacity;
    Items m_items;  // most recently used first
    std::unordered_map<std::string_view, typename Items::iterator> m_index;
};

/// A RecentMap behind a lock, for caches that many threads read and write. Values are handed
/// out as copies.
template <class V>
class LockedRecentMap {
  public:
    explicit LockedRecentMap(std::size_t capacity) : m_map(capacity) {}

    /// The value under key, marked as just used; nullopt when absent.
    [[nodiscard]] std::optional<V> get(const std::string& key) const {
        std::lock_guard lock(m_mutex);
        if (const V* v = m_map.find(key)) return *v;
        return std::nullopt;
    }
    void put(const std::string& key, V value) {
        std::lock_guard lock(m_mutex);
        m_map[key] = std::move(value);
    }
    /// Changes the value under key in place; false (and nothing done) when absent.
    template <class F>
    bool update(const std::string& key, F&& change) {
        std::lock_guard lock(m_mutex);
        V* v = m_map.find(key);
        if (!v) return false;
        change(*v);
        return true;
    }
    /// Changes the value under key in place, inserting it default-constructed when absent.
    template <class F>
    void upsert(const std::string& key, F&& change) {
        std::lock_guard lock(m_mutex);
        change(m_map[key]);
    }
    [[nodiscard]] std::size_t size() const {
        std::lock_guard lock(m_mutex);
        return m_map.size();
    }

  private:
    mutable std::mutex m_mutex;
    mutable RecentMap<V> m_map;  // a read marks the entry as used
};

}  // namespace echolyte::core

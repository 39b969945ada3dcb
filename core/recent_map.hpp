#pragma once

#include <cstddef>
#include <iterator>
#include <list>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>
#include <utility>

#include "core/key_set.hpp"
#include "core/pool_allocator.hpp"

namespace echolyte::core {

/// How many tokens each per-token cache keeps (names, market listings, order parameters): the
/// ones used most recently. A token used again after it was forgotten is looked up again, so a
/// long run holds the markets it is busy with, not every market it ever saw.
inline constexpr std::size_t TOKENS_KEPT = 1000;

/// A string-keyed map of bounded size: adding an entry to a full map forgets the entry used
/// least recently. Reading or writing an entry counts as a use. Each key is held once, in its
/// compact form (a token id or hash takes 40 bytes, not a string of its own). Not
/// synchronised; the owner locks.
template <class V>
class RecentMap {
  public:
    explicit RecentMap(std::size_t capacity) : m_capacity(capacity > 0 ? capacity : 1) {}
    RecentMap(const RecentMap&) = delete;
    RecentMap& operator=(const RecentMap&) = delete;

    /// The value under key, marked as just used; nullptr when absent.
    [[nodiscard]] V* find(std::string_view key) { return find(CompactKey(key)); }
    /// The value under key, marked as just used; inserted default-constructed when absent
    /// (forgetting the least recently used entry when the map is full).
    V& operator[](std::string_view key) {
        CompactKey compact(key);
        if (V* v = find(compact)) return *v;
        m_items.emplace_front(std::move(compact), V{});
        m_index.insert(m_items.begin());
        if (m_items.size() > m_capacity) {
            m_index.erase(m_index.find(std::prev(m_items.end())));
            m_items.pop_back();
        }
        return m_items.front().second;
    }
    bool erase(std::string_view key) {
        auto it = m_index.find(CompactKey(key));
        if (it == m_index.end()) return false;
        const Item item = *it;
        m_index.erase(it);
        m_items.erase(item);
        return true;
    }
    [[nodiscard]] std::size_t size() const { return m_items.size(); }

  private:
    // Entries and their index come from pools of the map's own (see PoolAllocator).
    using Entry = std::pair<CompactKey, V>;
    using Items = std::list<Entry, PoolAllocator<Entry>>;  // most recently used first
    using Item = typename Items::iterator;
    // The index holds the list's nodes (which never move) and is searched by key.
    struct ItemHash {
        using is_transparent = void;
        std::size_t operator()(const Item& item) const noexcept { return item->first.hash(); }
        std::size_t operator()(const CompactKey& key) const noexcept { return key.hash(); }
    };
    struct ItemEq {
        using is_transparent = void;
        bool operator()(const Item& a, const Item& b) const { return a->first == b->first; }
        bool operator()(const CompactKey& a, const Item& b) const { return a == b->first; }
        bool operator()(const Item& a, const CompactKey& b) const { return a->first == b; }
    };

    V* find(const CompactKey& key) {
        auto it = m_index.find(key);
        if (it == m_index.end()) return nullptr;
        m_items.splice(m_items.begin(), m_items, *it);
        return &(*it)->second;
    }

    std::size_t m_capacity;
    Items m_items;
    std::unordered_set<Item, ItemHash, ItemEq, PoolAllocator<Item>> m_index;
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

#pragma once

#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

namespace echolyte::core {

/// A map that remembers the order of first insertion (positions, settings). Look-ups go
/// through an index, so that a loop over one map's keys may look each up in another at no
/// more than constant cost.
template <class V>
class OrderedMap {
  public:
    using value_type = std::pair<std::string, V>;

    [[nodiscard]] V* find(const std::string& key) {
        auto it = m_index.find(key);
        return it == m_index.end() ? nullptr : &m_items[it->second].second;
    }
    [[nodiscard]] const V* find(const std::string& key) const {
        auto it = m_index.find(key);
        return it == m_index.end() ? nullptr : &m_items[it->second].second;
    }
    [[nodiscard]] bool contains(const std::string& key) const { return m_index.contains(key); }
    /// The value under key, inserted default-constructed at the end when absent.
    V& operator[](const std::string& key) {
        if (V* v = find(key)) return *v;
        m_index.emplace(key, m_items.size());
        m_items.emplace_back(key, V{});
        return m_items.back().second;
    }
    /// Sets the value in place, or appends the key.
    void set(const std::string& key, V value) { (*this)[key] = std::move(value); }
    bool erase(const std::string& key) {
        auto it = m_index.find(key);
        if (it == m_index.end()) return false;
        const std::size_t at = it->second;
        m_index.erase(it);
        m_items.erase(m_items.begin() + static_cast<std::ptrdiff_t>(at));
        for (std::size_t i = at; i < m_items.size(); ++i) m_index[m_items[i].first] = i;
        return true;
    }
    [[nodiscard]] std::size_t size() const { return m_items.size(); }
    [[nodiscard]] bool empty() const { return m_items.empty(); }
    void clear() {
        m_items.clear();
        m_index.clear();
    }
    // Iteration in insertion order; the keys must not be changed through it.
    [[nodiscard]] auto begin() const { return m_items.cbegin(); }
    [[nodiscard]] auto end() const { return m_items.cend(); }
    [[nodiscard]] auto begin() { return m_items.begin(); }
    [[nodiscard]] auto end() { return m_items.end(); }

  private:
    std::vector<value_type> m_items;
    std::unordered_map<std::string, std::size_t> m_index;  // key -> place in m_items
};

}  // namespace echolyte::core

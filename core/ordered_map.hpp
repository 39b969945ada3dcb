#pragma once

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

namespace echolyte::core {

/// A small map that remembers the order of first insertion (positions, settings).
template <class V>
class OrderedMap {
  public:
    using value_type = std::pair<std::string, V>;

    [[nodiscard]] V* find(const std::string& key) {
        auto it = locate(key);
        return it == m_items.end() ? nullptr : &it->second;
    }
    [[nodiscard]] const V* find(const std::string& key) const {
        auto it = std::find_if(m_items.begin(), m_items.end(),
                               [&](const value_type& p) { return p.first == key; });
        return it == m_items.end() ? nullptr : &it->second;
    }
    [[nodiscard]] bool contains(const std::string& key) const { return find(key) != nullptr; }
    /// The value under key, inserted default-constructed at the end when absent.
    V& operator[](const std::string& key) {
        auto it = locate(key);
        if (it != m_items.end()) return it->second;
        m_items.emplace_back(key, V{});
        return m_items.back().second;
    }
    /// Sets the value in place, or appends the key.
    void set(const std::string& key, V value) { (*this)[key] = std::move(value); }
    bool erase(const std::string& key) {
        auto it = locate(key);
        if (it == m_items.end()) return false;
        m_items.erase(it);
        return true;
    }
    [[nodiscard]] std::size_t size() const { return m_items.size(); }
    [[nodiscard]] bool empty() const { return m_items.empty(); }
    void clear() { m_items.clear(); }
    [[nodiscard]] auto begin() const { return m_items.begin(); }
    [[nodiscard]] auto end() const { return m_items.end(); }
    [[nodiscard]] auto begin() { return m_items.begin(); }
    [[nodiscard]] auto end() { return m_items.end(); }

  private:
    auto locate(const std::string& key) {
        return std::find_if(m_items.begin(), m_items.end(),
                            [&](const value_type& p) { return p.first == key; });
    }
    std::vector<value_type> m_items;
};

}  // namespace echolyte::core

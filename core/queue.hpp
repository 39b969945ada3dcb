#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <optional>
#include <vector>

namespace echolyte::core {

/// Unbounded thread-safe FIFO: producers never wait; the consumer can take without waiting or
/// wait a bounded time for the first item.
template <class T>
class ConcurrentQueue {
  public:
    void push(T item) {
        {
            std::lock_guard lock(m_mutex);
            m_items.push_back(std::move(item));
            ++m_pushed;
        }
        m_cv.notify_one();
    }
    /// Appends several items at once: a consumer takes all of them or none. Returns the number
    /// of items ever pushed, counting these: the last of them is taken once taken() reaches it.
    std::uint64_t push_all(std::vector<T> items) {
        std::uint64_t end = 0;
        {
            std::lock_guard lock(m_mutex);
            for (auto& item : items) m_items.push_back(std::move(item));
            m_pushed += items.size();
            end = m_pushed;
        }
        if (!items.empty()) m_cv.notify_one();
        return end;
    }
    /// The oldest item, without waiting.
    std::optional<T> try_pop() {
        std::lock_guard lock(m_mutex);
        if (m_items.empty()) return std::nullopt;
        T item = std::move(m_items.front());
        m_items.pop_front();
        ++m_taken;
        return item;
    }
    /// Every item present, oldest first, without waiting.
    std::vector<T> take_all() {
        std::deque<T> items;
        {
            std::lock_guard lock(m_mutex);
            items.swap(m_items);
            m_taken += items.size();
        }
        return {std::make_move_iterator(items.begin()), std::make_move_iterator(items.end())};
    }
    /// Waits up to `timeout` until an item is present; true when one is.
    bool wait_for_item(std::chrono::milliseconds timeout) {
        std::unique_lock lock(m_mutex);
        return m_cv.wait_for(lock, timeout, [this] { return !m_items.empty() || m_woken; }) &&
               !m_items.empty();
    }
    /// Wakes a waiting consumer without an item (used when stopping).
    void wake() {
        {
            std::lock_guard lock(m_mutex);
            m_woken = true;
        }
        m_cv.notify_all();
        std::lock_guard lock(m_mutex);
        m_woken = false;
    }
    [[nodiscard]] std::size_t size() const {
        std::lock_guard lock(m_mutex);
        return m_items.size();
    }
    /// The number of items ever taken out (oldest first, so every item pushed up to this
    /// count has been taken).
    [[nodiscard]] std::uint64_t taken() const {
        std::lock_guard lock(m_mutex);
        return m_taken;
    }

  private:
    mutable std::mutex m_mutex;
    std::condition_variable m_cv;
    std::deque<T> m_items;
    bool m_woken = false;
    std::uint64_t m_pushed = 0;
    std::uint64_t m_taken = 0;
};

}  // namespace echolyte::core

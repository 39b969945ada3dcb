#pragma once

#include <mutex>
#include <utility>

namespace echolyte::core {

/// Plain data behind a mutex: every read and write goes through with() or snapshot(), so no
/// caller touches a field unguarded. The records built on it add operations of their own that
/// take the same lock.
template <class Data>
class Guarded {
  public:
    /// Runs f(Data&) under the lock and returns its result. f must not block.
    template <class F>
    decltype(auto) with(F&& f) {
        std::lock_guard lock(m_mutex);
        return std::forward<F>(f)(m_data);
    }
    template <class F>
    decltype(auto) with(F&& f) const {
        std::lock_guard lock(m_mutex);
        return std::forward<F>(f)(static_cast<const Data&>(m_data));
    }
    /// A copy of every field.
    [[nodiscard]] Data snapshot() const {
        std::lock_guard lock(m_mutex);
        return m_data;
    }

    Guarded(const Guarded&) = delete;
    Guarded& operator=(const Guarded&) = delete;

  protected:
    Guarded() = default;
    ~Guarded() = default;

    mutable std::mutex m_mutex;
    Data m_data;
};

}  // namespace echolyte::core

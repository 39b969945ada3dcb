#pragma once

#include <optional>
#include <string>
#include <type_traits>
#include <utility>

namespace echolyte::trading {

/// A value or what went wrong (errors are values in this library): the failure's text, or a
/// failure of type F that carries its text (found by `failure_text(const F&)`).
template <class T, class F = std::string>
class [[nodiscard]] Result {
  public:
    /// A success holding v.
    static Result ok(T v) {
        Result r;
        r.m_value.emplace(std::move(v));
        return r;
    }
    /// A failure.
    static Result fail(F failure) {  // NOLINT(performance-unnecessary-value-param)
        Result r;
        r.m_failure = std::move(failure);
        return r;
    }

    [[nodiscard]] bool has_value() const { return m_value.has_value(); }
    explicit operator bool() const { return m_value.has_value(); }
    [[nodiscard]] T& value() { return *m_value; }
    [[nodiscard]] const T& value() const { return *m_value; }
    T& operator*() { return *m_value; }
    const T& operator*() const { return *m_value; }
    T* operator->() { return &*m_value; }
    const T* operator->() const { return &*m_value; }
    /// The failure text; empty on success.
    [[nodiscard]] const std::string& error() const {
        if constexpr (std::is_same_v<F, std::string>)
            return m_failure;
        else
            return failure_text(m_failure);
    }
    /// The failure itself; default-made on success.
    [[nodiscard]] const F& failure() const { return m_failure; }

  private:
    std::optional<T> m_value;
    F m_failure{};
};

}  // namespace echolyte::trading

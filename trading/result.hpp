#pragma once

#include <optional>
#include <string>
#include <utility>

namespace echolyte::trading {

/// A value or the text of what went wrong (errors are values in this library).
template <class T>
class [[nodiscard]] Result {
  public:
    /// A success holding v.
    static Result ok(T v) {
        Result r;
        r.m_value.emplace(std::move(v));
        return r;
    }
    /// A failure with its text.
    static Result fail(std::string error) {  // NOLINT(performance-unnecessary-value-param)
        Result r;
        r.m_error = std::move(error);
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
    [[nodiscard]] const std::string& error() const { return m_error; }

  private:
    std::optional<T> m_value;
    std::string m_error;
};

}  // namespace echolyte::trading

#pragma once
// A value or a typed error, for operations whose failure the caller must handle (C++20 has no
// std::expected). Construct failures with qb::base::unexpected(error).
#include <cassert>
#include <utility>
#include <variant>

namespace qb::base {

template <class E>
struct Unexpected {
    E error;
};

template <class E>
Unexpected<std::decay_t<E>> unexpected(E&& error)
{
    return {std::forward<E>(error)};
}

template <class T, class E>
class Expected {
public:
    Expected(T value) : m_v(std::in_place_index<0>, std::move(value)) {}
    Expected(Unexpected<E> u) : m_v(std::in_place_index<1>, std::move(u.error)) {}

    bool hasValue() const { return m_v.index() == 0; }
    explicit operator bool() const { return hasValue(); }

    T& value() { assert(hasValue()); return std::get<0>(m_v); }
    const T& value() const { assert(hasValue()); return std::get<0>(m_v); }
    T& operator*() { return value(); }
    const T& operator*() const { return value(); }
    T* operator->() { return &value(); }
    const T* operator->() const { return &value(); }
    T valueOr(T fallback) const { return hasValue() ? std::get<0>(m_v) : std::move(fallback); }

    const E& error() const { assert(!hasValue()); return std::get<1>(m_v); }

private:
    std::variant<T, E> m_v;
};

// Success carries no value.
template <class E>
class Expected<void, E> {
public:
    Expected() = default;
    Expected(Unexpected<E> u) : m_error(std::move(u.error)), m_failed(true) {}
    bool hasValue() const { return !m_failed; }
    explicit operator bool() const { return hasValue(); }
    const E& error() const { assert(m_failed); return m_error; }

private:
    E m_error{};
    bool m_failed = false;
};

} // namespace qb::base

#pragma once
// A layer's setting in the writing configuration: either an explicit value or `inherit` (no
// opinion; the next layer down decides). In the writing-config document `inherit` is JSON null
// and a value is written as its payload.
#include <QHashFunctions>

#include <cassert>
#include <optional>
#include <utility>

namespace qb::core {

template <class T>
class OverrideValue {
public:
    // `inherit`.
    OverrideValue() = default;

    static OverrideValue inherit() { return OverrideValue(); }
    static OverrideValue value(T payload) { return OverrideValue(std::move(payload)); }

    bool isInherit() const { return !m_payload.has_value(); }
    bool isValue() const { return m_payload.has_value(); }

    // Only for a `value`.
    const T& payload() const
    {
        assert(isValue());
        return *m_payload;
    }
    // The payload, or `fallback` for `inherit`.
    T valueOr(T fallback) const { return m_payload ? *m_payload : std::move(fallback); }
    // True only for a `value` equal to `payload` (so `inherit` is never "value false").
    bool isValue(const T& payload) const { return m_payload && *m_payload == payload; }

    // Equal when both inherit, or both values with equal payloads.
    bool operator==(const OverrideValue&) const = default;

private:
    explicit OverrideValue(T payload) : m_payload(std::move(payload)) {}
    std::optional<T> m_payload;
};

// Discriminator 0 for `inherit`; 1 followed by the payload for a value.
template <class T>
size_t qHash(const OverrideValue<T>& v, size_t seed = 0)
{
    if (v.isInherit())
        return qHashMulti(seed, 0);
    return qHashMulti(seed, 1, v.payload());
}

} // namespace qb::core

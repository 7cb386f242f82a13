#pragma once
// Passes every call to another Accessibility and records the attribute names read and written,
// so tests can say which reads a step made (or never made).
#include "support/ForwardingAccessibility.h"

#include <QStringList>

namespace qb::test {

class RecordingAccessibility final : public ForwardingAccessibility {
public:
    explicit RecordingAccessibility(platform::Accessibility& inner) : ForwardingAccessibility(inner) {}

    QStringList reads;  // plain and parameterized attribute names, in call order
    QStringList writes; // "name=value" for Boolean writes, else the name

    int readCount(const QString& name) const { return int(reads.count(name)); }
    void clear()
    {
        reads.clear();
        writes.clear();
    }

    platform::AccessibilityResult<platform::AccessibilityValue> attributeValue(const platform::AccessibilityElement& e,
                                                                               const QString& a) override
    {
        reads << a;
        return m_inner.attributeValue(e, a);
    }
    base::Expected<void, platform::AccessibilityError> setAttributeValue(const platform::AccessibilityElement& e,
                                                                         const QString& a,
                                                                         const platform::AccessibilityValue& v) override
    {
        const auto b = v.toBool();
        writes << (b ? a + (*b ? QStringLiteral("=true") : QStringLiteral("=false")) : a);
        return m_inner.setAttributeValue(e, a, v);
    }
    platform::AccessibilityResult<platform::AccessibilityValue> parameterizedAttributeValue(
        const platform::AccessibilityElement& e, const QString& a, const platform::AccessibilityValue& p) override
    {
        reads << a;
        return m_inner.parameterizedAttributeValue(e, a, p);
    }
};

} // namespace qb::test

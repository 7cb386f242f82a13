#pragma once
// Passes every call to another Accessibility and records the attribute names read and written,
// so tests can say which reads a step made (or never made).
#include "Platform/Accessibility.h"

#include <QStringList>

namespace qb::test {

class RecordingAccessibility final : public platform::Accessibility {
public:
    explicit RecordingAccessibility(platform::Accessibility& inner) : m_inner(inner) {}

    QStringList reads;  // plain and parameterized attribute names, in call order
    QStringList writes; // "name=value" for Boolean writes, else the name

    int readCount(const QString& name) const { return int(reads.count(name)); }
    void clear()
    {
        reads.clear();
        writes.clear();
    }

    bool isProcessTrusted(bool prompt) override { return m_inner.isProcessTrusted(prompt); }
    platform::AccessibilityElement systemWideElement() override { return m_inner.systemWideElement(); }
    platform::AccessibilityElement applicationElement(int pid) override { return m_inner.applicationElement(pid); }
    void setMessagingTimeout(const platform::AccessibilityElement& e, double s) override { m_inner.setMessagingTimeout(e, s); }
    platform::AccessibilityResult<QStringList> attributeNames(const platform::AccessibilityElement& e) override
    {
        return m_inner.attributeNames(e);
    }
    platform::AccessibilityResult<platform::AccessibilityValue> attributeValue(const platform::AccessibilityElement& e,
                                                                               const QString& a) override
    {
        reads << a;
        return m_inner.attributeValue(e, a);
    }
    platform::AccessibilityResult<bool> isAttributeSettable(const platform::AccessibilityElement& e, const QString& a) override
    {
        return m_inner.isAttributeSettable(e, a);
    }
    base::Expected<void, platform::AccessibilityError> setAttributeValue(const platform::AccessibilityElement& e,
                                                                         const QString& a,
                                                                         const platform::AccessibilityValue& v) override
    {
        const auto b = v.toBool();
        writes << (b ? a + (*b ? QStringLiteral("=true") : QStringLiteral("=false")) : a);
        return m_inner.setAttributeValue(e, a, v);
    }
    platform::AccessibilityResult<QStringList> parameterizedAttributeNames(const platform::AccessibilityElement& e) override
    {
        return m_inner.parameterizedAttributeNames(e);
    }
    platform::AccessibilityResult<platform::AccessibilityValue> parameterizedAttributeValue(
        const platform::AccessibilityElement& e, const QString& a, const platform::AccessibilityValue& p) override
    {
        reads << a;
        return m_inner.parameterizedAttributeValue(e, a, p);
    }
    platform::AccessibilityResult<std::unique_ptr<platform::AccessibilityObserver>> createObserver(
        int pid, ObserverCallback callback) override
    {
        return m_inner.createObserver(pid, std::move(callback));
    }

private:
    platform::Accessibility& m_inner;
};

} // namespace qb::test

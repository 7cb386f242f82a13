#pragma once
// An accessibility implementation that passes every call to another; test decorators derive from
// it and override only the calls they record or change.
#include "Platform/Accessibility.h"

namespace qb::test {

class ForwardingAccessibility : public platform::Accessibility {
public:
    explicit ForwardingAccessibility(platform::Accessibility& inner) : m_inner(inner) {}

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
        return m_inner.setAttributeValue(e, a, v);
    }
    platform::AccessibilityResult<QStringList> parameterizedAttributeNames(const platform::AccessibilityElement& e) override
    {
        return m_inner.parameterizedAttributeNames(e);
    }
    platform::AccessibilityResult<platform::AccessibilityValue> parameterizedAttributeValue(
        const platform::AccessibilityElement& e, const QString& a, const platform::AccessibilityValue& p) override
    {
        return m_inner.parameterizedAttributeValue(e, a, p);
    }
    platform::AccessibilityResult<std::unique_ptr<platform::AccessibilityObserver>> createObserver(
        int pid, ObserverCallback callback) override
    {
        return m_inner.createObserver(pid, std::move(callback));
    }

protected:
    platform::Accessibility& m_inner;
};

} // namespace qb::test

#pragma once
// An accessibility implementation with a reading thread of its own, played on the simulated
// desktop: records which reads ran inside a piece handed to that thread, and may refuse pieces (a
// thread that does not take them in time).
#include "Platform/Accessibility.h"
#include "Platform/AccessibilityBatching.h"

namespace qb::test {

class ReadingThread final : public platform::Accessibility, public platform::AccessibilityBatching {
public:
    explicit ReadingThread(platform::Accessibility& inner) : m_inner(inner) {}

    int pieces = 0;
    int readsInPieces = 0;
    QStringList readsOutside;
    bool refusing = false;

    bool runTogether(const std::function<void()>& work, double) override
    {
        if (refusing)
            return false;
        ++pieces;
        inPiece = true;
        work();
        inPiece = false;
        return true;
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
        if (inPiece)
            ++readsInPieces;
        else
            readsOutside << a;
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

private:
    platform::Accessibility& m_inner;
    bool inPiece = false;
};

} // namespace qb::test

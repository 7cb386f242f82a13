#pragma once
// An accessibility implementation with a reading thread of its own, played on the simulated
// desktop: records which reads ran inside a piece handed to that thread, and may refuse pieces (a
// thread that does not take them in time).
#include "Platform/AccessibilityBatching.h"
#include "support/ForwardingAccessibility.h"

namespace qb::test {

class ReadingThread final : public ForwardingAccessibility, public platform::AccessibilityBatching {
public:
    explicit ReadingThread(platform::Accessibility& inner) : ForwardingAccessibility(inner) {}

    int pieces = 0;
    int readsInPieces = 0;
    QStringList readsOutside;
    bool refusing = false;

    bool runTogether(const std::function<void()>& work, double, Reads) override
    {
        if (refusing)
            return false;
        ++pieces;
        inPiece = true;
        work();
        inPiece = false;
        return true;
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

private:
    bool inPiece = false;
};

} // namespace qb::test

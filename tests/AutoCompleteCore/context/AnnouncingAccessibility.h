#pragma once
#include "Platform/AccessibilityChanges.h"
#include "support/ForwardingAccessibility.h"

#include <map>

namespace qb::test {

// The desktop's accessibility with a count of the changes each application announced, set by the
// test, a count of the windows' children read (one per element a walk visits) and a count of all
// the attributes read.
class AnnouncingAccessibility final : public ForwardingAccessibility, public platform::AccessibilityChanges {
public:
    using ForwardingAccessibility::ForwardingAccessibility;
    std::map<int, quint64> announced; // absent: not known to announce
    int childrenRead = 0;
    int attributesRead = 0;

    std::optional<quint64> announcedChanges(int pid) override
    {
        const auto it = announced.find(pid);
        return it == announced.end() ? std::nullopt : std::optional<quint64>(it->second);
    }
    platform::AccessibilityResult<platform::AccessibilityValue> attributeValue(const platform::AccessibilityElement& e,
                                                                               const QString& a) override
    {
        ++attributesRead;
        if (a == QLatin1String("AXChildren"))
            ++childrenRead;
        return m_inner.attributeValue(e, a);
    }
};

} // namespace qb::test

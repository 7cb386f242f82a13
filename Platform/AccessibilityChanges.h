#pragma once
// Announced changes. An accessibility implementation that hears the applications announce what
// changes in their windows (texts, names and descriptions, children added or removed, windows
// activated or gone) offers this beside Accessibility: a count per application that moves with
// every such announcement, so a reader can tell that a window it read has not changed since
// without reading it again.
//
// Any thread.
#include <QtGlobal>

#include <optional>

namespace qb::platform {

class AccessibilityChanges {
public:
    virtual ~AccessibilityChanges() = default;

    // The number of changes `pid`'s application has announced so far; nothing while it is not
    // known to announce its changes (it has announced no text change yet, or the connection to
    // it was renewed since), when an unchanged count says nothing.
    virtual std::optional<quint64> announcedChanges(int pid) = 0;
};

} // namespace qb::platform

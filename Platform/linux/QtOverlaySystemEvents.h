#pragma once
// System events for the overlay: screen configuration changes from Qt (screens added, removed,
// resized or moved) and, on X11, active-desktop changes from the window manager's
// `_NET_CURRENT_DESKTOP` root property. Global scroll and drag monitors need the X input
// extension's raw events, which this implementation does not read: those installs come back
// inactive, which the overlay reports and lives with.
#include "Platform/OverlaySystemEvents.h"

namespace qb::platform {

class QtOverlaySystemEvents final : public OverlaySystemEvents {
public:
    base::Subscription addGlobalScrollMonitor(std::function<void(const GlobalScrollEvent&)>) override { return {}; }
    base::Subscription addGlobalLeftMouseDragMonitor(std::function<void(const GlobalDragEvent&)>) override { return {}; }
    base::Subscription observeActiveSpaceChange(std::function<void()> handler) override;
    base::Subscription observeScreenConfigurationChange(std::function<void()> handler) override;
};

} // namespace qb::platform

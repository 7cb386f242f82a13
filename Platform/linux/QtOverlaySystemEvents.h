#pragma once
// System events for the overlay from Qt: screen configuration changes (screens added, removed,
// resized or moved). Global scroll and drag monitors and the active-desktop change are not
// available through Qt; those installs come back inactive, which the overlay reports and lives with.
#include "Platform/OverlaySystemEvents.h"

namespace qb::platform {

class QtOverlaySystemEvents final : public OverlaySystemEvents {
public:
    base::Subscription addGlobalScrollMonitor(std::function<void(const GlobalScrollEvent&)>) override { return {}; }
    base::Subscription addGlobalLeftMouseDragMonitor(std::function<void(const GlobalDragEvent&)>) override { return {}; }
    base::Subscription observeActiveSpaceChange(std::function<void()>) override { return {}; }
    base::Subscription observeScreenConfigurationChange(std::function<void()> handler) override;
};

} // namespace qb::platform

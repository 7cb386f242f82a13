#pragma once
// System events for the overlay: screen configuration changes from Qt (screens added, removed,
// resized or moved) and, on X11, active-desktop changes from the window manager's
// `_NET_CURRENT_DESKTOP` root property. Global scroll and left-button drag monitors read the X
// input extension's raw button and motion events on the root window, which reach us whatever
// window has the pointer or a grab. Off X11 (Wayland, offscreen) or without XInput 2 on the server,
// those installs come back inactive, which the overlay reports and lives with.
#include "Platform/OverlaySystemEvents.h"

namespace qb::platform {

class QtOverlaySystemEvents final : public OverlaySystemEvents {
public:
    base::Subscription addGlobalScrollMonitor(std::function<void(const GlobalScrollEvent&)> handler) override;
    base::Subscription addGlobalLeftMouseDragMonitor(std::function<void(const GlobalDragEvent&)> handler) override;
    base::Subscription observeActiveSpaceChange(std::function<void()> handler) override;
    base::Subscription observeScreenConfigurationChange(std::function<void()> handler) override;
};

} // namespace qb::platform

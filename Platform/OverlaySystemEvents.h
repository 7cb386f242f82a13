#pragma once
// System events that move what is under an overlay without telling the overlay: scroll wheels and
// left-button drags anywhere on the desktop, a change of the active desktop (workspace), and a
// change of the screen configuration. Handlers run on the main loop. A monitor the system cannot
// install comes back as an inactive subscription.
#include "Base/runtime/NotificationCenter.h"

#include <QPointF>

#include <functional>

namespace qb::platform {

struct GlobalScrollEvent {
    double deltaY = 0;  // vertical scrolling delta, points
    QPointF location;   // mouse location, global top-left points
};

struct GlobalDragEvent {
    double deltaX = 0; // movement since the previous drag event, points
    double deltaY = 0;
};

class OverlaySystemEvents {
public:
    virtual ~OverlaySystemEvents() = default;
    virtual base::Subscription addGlobalScrollMonitor(std::function<void(const GlobalScrollEvent&)> handler) = 0;
    virtual base::Subscription addGlobalLeftMouseDragMonitor(std::function<void(const GlobalDragEvent&)> handler) = 0;
    virtual base::Subscription observeActiveSpaceChange(std::function<void()> handler) = 0;
    virtual base::Subscription observeScreenConfigurationChange(std::function<void()> handler) = 0;
};

} // namespace qb::platform

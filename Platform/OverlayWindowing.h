#pragma once
// What an overlay panel needs from the window system beyond a frameless tool window: never take
// focus or input, stay above the focused application, and know whether partial transparency works
// (a compositing manager runs). Without compositing a panel can only show what its shape covers.
#include <QRegion>

class QWindow;

namespace qb::platform {

class OverlayWindowing {
public:
    virtual ~OverlayWindowing() = default;
    // Called once a panel's native window exists: no focus, no input (an empty input shape), above
    // other windows, on every desktop.
    virtual void configurePanel(QWindow& window) = 0;
    // Whether translucent windows are composited (on X11: `_NET_WM_CM_S0` has an owner).
    virtual bool compositingActive() const = 0;
    // The visible shape of the panel when compositing is off; an empty region removes the shape.
    virtual void setVisibleShape(QWindow& window, const QRegion& region) = 0;
};

} // namespace qb::platform

#pragma once
// Which part of the screen a process's own windows are what the X server shows: the root's
// children are walked bottom to top (the server's stacking order, override-redirect windows such
// as menus, tooltips and this program's panels included), and each viewable one adds its frame to
// the answer when its client belongs to the process, or takes it away when it does not. Read over
// a connection of its own (any thread; one read at a time).
#include <QRect>
#include <QRegion>

#include <mutex>
#include <optional>

struct _XDisplay;

namespace qb::platform {

class X11ShownWindows {
public:
    X11ShownWindows() = default;
    ~X11ShownWindows();
    X11ShownWindows(const X11ShownWindows&) = delete;
    X11ShownWindows& operator=(const X11ShownWindows&) = delete;

    // The part of `rect` (root-window pixels) where process `pid`'s windows are on top. None when
    // that cannot be told: no display, no pid, or no viewable window on the screen names `pid`
    // as its owner (_NET_WM_PID), so there is nothing to tell its windows by.
    std::optional<QRegion> shownBy(qint32 pid, const QRect& rect);

private:
    std::mutex m_lock;
    _XDisplay* m_display = nullptr;
    bool m_tried = false;
};

} // namespace qb::platform

#include "Platform/linux/X11ShownWindows.h"

#include "Platform/linux/X11ErrorTrap.h"
#include "Platform/linux/X11Properties.h"

#include <X11/Xlib.h>

#include <deque>
#include <utility>
#include <vector>

namespace qb::platform {

namespace {

std::vector<Window> childrenOf(Display* d, Window w)
{
    Window root = 0, parent = 0;
    Window* children = nullptr;
    unsigned int count = 0;
    std::vector<Window> out;
    if (XQueryTree(d, w, &root, &parent, &children, &count) && children)
        out.assign(children, children + count);
    if (children)
        XFree(children);
    return out;
}

// The pid a top-level names: its own _NET_WM_PID, or (a window manager's frame) that of the
// client window it holds, looked for a few levels down.
std::optional<qint32> ownerOf(Display* d, Window top)
{
    constexpr int kDepth = 3;
    std::deque<std::pair<Window, int>> queue{{top, 0}};
    while (!queue.empty()) {
        const auto [w, depth] = queue.front();
        queue.pop_front();
        const auto pid = x11::cardinals(d, w, "_NET_WM_PID");
        if (!pid.empty() && pid[0] != 0)
            return qint32(pid[0]);
        if (depth < kDepth)
            for (Window c : childrenOf(d, w))
                queue.emplace_back(c, depth + 1);
    }
    return std::nullopt;
}

} // namespace

X11ShownWindows::~X11ShownWindows()
{
    if (m_display)
        XCloseDisplay(m_display);
}

std::optional<QRegion> X11ShownWindows::shownBy(qint32 pid, const QRect& rect)
{
    std::lock_guard lock(m_lock);
    if (!m_tried) {
        m_tried = true;
        // Windows that vanish while they are read raise BadWindow: ignored, each such read
        // yields nothing.
        x11::ignoreErrorsFromNowOn();
        m_display = XOpenDisplay(nullptr);
    }
    if (!m_display || pid <= 0 || rect.isEmpty())
        return std::nullopt;
    QRegion shown;
    bool named = false;
    for (Window w : childrenOf(m_display, DefaultRootWindow(m_display))) {
        XWindowAttributes a;
        if (!XGetWindowAttributes(m_display, w, &a) || a.map_state != IsViewable || a.c_class == InputOnly)
            continue;
        const QRect frame(a.x, a.y, a.width + 2 * a.border_width, a.height + 2 * a.border_width);
        const bool own = ownerOf(m_display, w) == pid;
        named = named || own;
        if (!frame.intersects(rect))
            continue;
        if (own)
            shown += frame.intersected(rect);
        else
            shown -= frame;
    }
    if (!named)
        return std::nullopt;
    return shown;
}

} // namespace qb::platform

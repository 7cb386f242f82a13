#include "Platform/linux/X11ErrorTrap.h"

#include <X11/Xlib.h>

#include <mutex>

namespace qb::platform::x11 {

namespace {

// Held for every change of Xlib's handler and for as long as a trap lives. Recursive, so that a
// trap may be made inside another on the same thread, and so that the trap's handler, which runs
// inside the trap owner's own Xlib calls, can take it again.
std::recursive_mutex g_lock;
X11ErrorTrap* g_innermost = nullptr;   // under g_lock
XErrorHandler g_outsideTraps = nullptr; // under g_lock: the handler in place when the outermost trap began

int ignoreError(Display*, XErrorEvent*) { return 0; }

} // namespace

struct TrapAccess {
    // The handler while a trap lives. It runs on whichever thread read the error from its
    // connection; on another thread than the trap's it waits for the lock, so the trap it looks at
    // cannot end under it (and once they have ended, the error goes where it would have gone
    // without them).
    static int handle(Display* display, XErrorEvent* event)
    {
        XErrorHandler outside = nullptr;
        {
            std::lock_guard lock(g_lock);
            for (X11ErrorTrap* trap = g_innermost; trap; trap = trap->m_outer) {
                if (trap->m_display == display) {
                    trap->m_errors.push_back({event->error_code, event->request_code, event->resourceid});
                    return 0;
                }
            }
            outside = g_outsideTraps;
        }
        return outside && outside != &handle ? outside(display, event) : 0;
    }
};

void ignoreErrorsFromNowOn()
{
    std::lock_guard lock(g_lock);
    if (g_innermost)
        g_outsideTraps = ignoreError; // taken up when the outermost trap ends
    else
        XSetErrorHandler(ignoreError);
}

X11ErrorTrap::X11ErrorTrap(Display* display) : m_display(display)
{
    g_lock.lock();
    // Errors of requests made before the trap belong to the handler that was there for them.
    XSync(m_display, False);
    m_outer = g_innermost;
    if (!m_outer)
        g_outsideTraps = XSetErrorHandler(&TrapAccess::handle);
    g_innermost = this;
}

X11ErrorTrap::~X11ErrorTrap()
{
    XSync(m_display, False);
    g_innermost = m_outer;
    if (!m_outer)
        XSetErrorHandler(g_outsideTraps);
    g_lock.unlock();
}

const std::vector<XErrorRecord>& X11ErrorTrap::errors()
{
    XSync(m_display, False);
    return m_errors;
}

} // namespace qb::platform::x11

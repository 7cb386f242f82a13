#include "SoakWindows.h"

#include "Platform/linux/X11Properties.h"
#include "RealApps.h"
#include "tools/desktopsession/DesktopSession.h"

#include <X11/Xlib.h>

namespace soak {

namespace realapps = qb::test::realapps;
using qb::platform::x11::cardinals;
using qb::test::DesktopSession;

bool activate(int pid)
{
    Display* d = XOpenDisplay(DesktopSession::shared().display().toLatin1().constData());
    if (!d)
        return false;
    const Window root = DefaultRootWindow(d);
    Window found = None;
    for (unsigned long w : cardinals(d, root, "_NET_CLIENT_LIST")) {
        const auto owner = cardinals(d, Window(w), "_NET_WM_PID");
        if (!owner.empty() && realapps::ofApplication(int(owner[0]), pid))
            found = Window(w);
    }
    if (found != None) {
        XEvent e{};
        e.xclient.type = ClientMessage;
        e.xclient.window = found;
        e.xclient.message_type = XInternAtom(d, "_NET_ACTIVE_WINDOW", False);
        e.xclient.format = 32;
        e.xclient.data.l[0] = 2; // from a pager: honoured whatever the time
        e.xclient.data.l[1] = CurrentTime;
        XSendEvent(d, root, False, SubstructureRedirectMask | SubstructureNotifyMask, &e);
        XSync(d, False);
    }
    XCloseDisplay(d);
    return found != None;
}

} // namespace soak

#pragma once
// Holds the X server for a few requests of one connection: no other client's request (a claim of a
// selection, another program's key) is served between them. Released, and the requests sent, when
// it goes. Keep what runs under it short and free of waits on other clients.
#include <X11/Xlib.h>

namespace qb::platform::x11 {

class ServerGrab {
public:
    explicit ServerGrab(Display* display) : m_display(display) { XGrabServer(m_display); }
    ~ServerGrab()
    {
        XUngrabServer(m_display);
        XFlush(m_display);
    }
    ServerGrab(const ServerGrab&) = delete;
    ServerGrab& operator=(const ServerGrab&) = delete;

private:
    Display* m_display;
};

} // namespace qb::platform::x11

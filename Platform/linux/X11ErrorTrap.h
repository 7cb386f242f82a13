#pragma once
// The one place that sets Xlib's error handler. Xlib keeps a single handler for the whole process,
// and its default one ends the process; the platform layer's connections meet errors they expect
// (a window that vanished between a listing and a query, an image read off the screen), so every
// change of that handler goes through here, under one process-wide lock: two threads that each
// swapped it in and back without the lock could interleave, and leave the other's handler, or
// Xlib's default, in place for good. Kept free of Xlib's header: its macros clash with Qt's.
#include <vector>

struct _XDisplay;

namespace qb::platform::x11 {

// Installs the handler that ignores every X error (the requests that raised them simply fail).
// Called by each X connection of the platform layer before it opens its display: their errors
// arrive at any later request, long after the call that caused them. Any thread.
void ignoreErrorsFromNowOn();

// One X error, as the server reported it.
struct XErrorRecord {
    unsigned char errorCode = 0;   // BadWindow, BadMatch, BadAccess …
    unsigned char requestCode = 0; // the core or extension request that failed
    unsigned long resourceId = 0;  // the window, atom or other resource the request named
};

// While a trap lives, the errors of its display are recorded instead of handled, and errors of
// every other connection still go to the handler that was in place when the trap began (which is
// in place again once it ends). One trap at a time in the process: a second one, on another
// thread, waits for the first to end; one made inside another on the same thread is allowed.
// Syncs the display when made and when it ends, so the errors recorded are those of the requests
// made while it lives. Use it on the thread that uses its display.
class X11ErrorTrap {
public:
    explicit X11ErrorTrap(_XDisplay* display);
    ~X11ErrorTrap();
    X11ErrorTrap(const X11ErrorTrap&) = delete;
    X11ErrorTrap& operator=(const X11ErrorTrap&) = delete;

    // Syncs the display, then: the errors its requests raised since the trap began, oldest first.
    const std::vector<XErrorRecord>& errors();

private:
    friend struct TrapAccess;
    _XDisplay* m_display;
    X11ErrorTrap* m_outer = nullptr; // the trap this one was made inside, on the same thread
    std::vector<XErrorRecord> m_errors;
};

} // namespace qb::platform::x11

#pragma once
// What happens when the X display goes away (the server ends, as at every logout). Xlib's default
// prints a line and calls exit() from whichever thread noticed, while every other thread still
// runs: static objects are torn down under their feet. The connections this process opens instead
// report the loss to one process-wide handler and return errors to their callers, so the program
// can end in order on its main thread.
struct _XDisplay;

#include <functional>

namespace qb::platform::x11 {

// The process's handler for the loss of a display: runs on the thread that noticed, once per
// process, and must return (post the work to the main thread). Any thread; set before the
// connections open.
void setConnectionLossHandler(std::function<void()> handler);

// Makes the loss of `display` report to that handler instead of ending the process. Called right
// after XOpenDisplay, on the thread that opened it.
void reportConnectionLoss(_XDisplay* display);

// Whether a connection reported a loss. Any thread.
bool connectionLost();

} // namespace qb::platform::x11

#pragma once
// What happens when the X display goes away (the server ends, as at every logout). Xlib's default
// prints a line and calls exit() from whichever thread noticed, while every other thread still
// runs: static objects are torn down under their feet. Letting the call return instead is no
// better: Xlib then shrinks the connection's buffer to nothing, and the next request on it
// dereferences a null pointer. Every Xlib connection of this process (Qt's, the program's own and
// any a library opens) instead reports the loss to one process-wide handler, and the thread whose
// call noticed never returns into Xlib: the handler ends the process or the thread waits for it to
// end.
struct _XDisplay;

#include <functional>

namespace qb::platform::x11 {

// The process's handler for the loss of a display. It runs on the thread whose Xlib call noticed,
// once for every such call (several threads may notice, one after the other or at once), with no
// Xlib lock held. It may end the process; when it returns, that thread waits, without touching its
// connection again, until the process ends. Any thread.
void setConnectionLossHandler(std::function<void()> handler);

// Makes the loss of `display` report to that handler instead of ending the process: installs the
// process-wide Xlib handler (once; call it after the Qt platform opened its own display, which
// installs Qt's) and this display's exit handler, so the display keeps reporting even after a
// library replaced the process-wide one. Called right after XOpenDisplay, on the thread that
// opened it.
void reportConnectionLoss(_XDisplay* display);

// Whether a connection reported a loss. Any thread.
bool connectionLost();

} // namespace qb::platform::x11

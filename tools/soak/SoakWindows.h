#pragma once
// X11: activating an application's window as a user switching to it would.

namespace soak {

// Asks the window manager to activate the application's window (as a task switcher does); the
// element that had the keyboard focus in it gets it back. False when it has no managed window.
bool activate(int pid);

} // namespace soak

#pragma once
// Which client window the keys typed now go to. The window manager's active window can lag it: a
// window manager that was just replaced loses the activations asked of it while it starts, and
// leaves the focus at PointerRoot (the window under the pointer gets the keys) with the old
// active window still named.
// Kept free of Xlib's header: its macros clash with Qt's.
struct _XDisplay;

namespace qb::platform::x11 {

// The client window (one of the window manager's `_NET_CLIENT_LIST_STACKING`) holding the keyboard
// focus or holding the focused window, or, with the focus at PointerRoot, the one under the
// pointer. `active` is met first on the way up in the usual case, and the walk ends there. None
// when no client holds it (the focus on the window manager's own window, or nowhere). Errors on
// windows that vanish meanwhile must be ignored by the caller's handler.
unsigned long keyboardClient(_XDisplay* display, unsigned long active);

} // namespace qb::platform::x11

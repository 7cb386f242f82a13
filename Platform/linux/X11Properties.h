#pragma once
// Reading X window properties. Kept free of Xlib's header: its macros clash with Qt's.
#include <vector>

struct _XDisplay;

namespace qb::platform::x11 {

// A window's 32-bit property values (window ids, pids, atoms), empty when it has none or is gone;
// errors on a window that vanished must be ignored by the caller's handler.
std::vector<unsigned long> cardinals(_XDisplay* display, unsigned long window, const char* name);

} // namespace qb::platform::x11

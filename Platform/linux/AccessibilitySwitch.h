#pragma once
// The session's accessibility switch: the "IsEnabled" property of org.a11y.Status on the
// accessibility bus launcher (org.a11y.Bus, /org/a11y/bus) of the session bus, the switch a screen
// reader turns on. Toolkits and Chromium-based applications (browsers, Electron applications) build
// their accessibility trees only while it is on; this is what Linux offers in place of waking one
// application at a time.
//
// Blocking D-Bus calls of at most `timeoutMs`; any thread. They never start a launcher: one that is
// not running (the desktop restarting its accessibility bus) does not answer.
#include <optional>

namespace qb::platform::a11yswitch {

// Whether the switch is on; nothing when the session bus or the launcher does not answer.
std::optional<bool> isEnabled(int timeoutMs);
// Turns the switch on. True when it reads on afterwards.
bool enable(int timeoutMs);
// The accessibility wake-up of this desktop: turns the switch on where it reads off, and says so
// in the log once per process (or, once, that it cannot). Some toolkits (Qt 5) read the switch
// only when an application starts and stay off the accessibility bus for good when it was off.
// True when the switch reads on afterwards.
bool wake(int timeoutMs);
// Whether wake() in this process found the switch off and turned it on. Applications already
// running then stay off the bus until they restart where their toolkit reads the switch only at
// start (Qt 5 and Qt 6 alike; neither follows a later change).
bool turnedOnHere();

} // namespace qb::platform::a11yswitch

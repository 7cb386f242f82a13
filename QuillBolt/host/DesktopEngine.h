#pragma once
// The one place the desktop program chooses how engines are made for the host: the real engine
// over the Linux desktop backend, chosen once at the first creation. Without an X11 display (or
// the extensions and accessibility bus it needs) the factory logs why and makes none: the host
// runs, follows the settings and reports that no model is loaded.
#include "QuillBolt/host/EngineHandle.h"

namespace qb::base { class MainLoop; class NotificationCenter; }

namespace qb::app {

EngineFactory desktopEngineFactory(base::MainLoop& loop, base::NotificationCenter& notifications);

} // namespace qb::app

#pragma once
// The one place the desktop program chooses how engines are made for the host. Until the engine
// composition is bound here, the factory makes none: the host runs, follows the settings and
// reports that no model is loaded.
#include "QuillBolt/host/EngineHandle.h"

namespace qb::base { class MainLoop; class NotificationCenter; }

namespace qb::app {

EngineFactory desktopEngineFactory(base::MainLoop& loop, base::NotificationCenter& notifications);

} // namespace qb::app

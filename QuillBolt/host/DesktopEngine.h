#pragma once
// The one place the desktop program chooses how engines are made for the host: the real engine
// over the Linux desktop backend, chosen once at the first creation. Without an X11 display (or
// the extensions and accessibility bus it needs) the factory logs why and makes none: the host
// runs, follows the settings and reports that no model is loaded.
//
// The composition itself is engineFactoryOver: any desktop the engine can run on (the Linux
// backend here, the simulated desktop in tests) gets exactly the same engines from it.
#include "AutoCompleteCore/engine/Engine.h"
#include "QuillBolt/host/CoreEngineHandle.h"
#include "QuillBolt/host/EngineHandle.h"

#include <functional>
#include <memory>

namespace qb::base {
class MainLoop;
class NotificationCenter;
class UserDefaults;
} // namespace qb::base

namespace qb::app {

// A desktop engines are made over. It and what it hands out outlive every engine made from it.
class DesktopForEngines {
public:
    virtual ~DesktopForEngines() = default;
    // The platform one engine runs on. The factory adds the process-wide objects.
    virtual core::Engine::Platform platformFor(base::MainLoop& loop) = 0;
};

// The desktop, or why there is none.
struct DesktopForEnginesChoice {
    std::shared_ptr<DesktopForEngines> desktop;
    QString problem;
};

// Makes the engines of one process. At the first creation it chooses the desktop (once, also
// when that fails) and builds the process-wide overlay objects, which every later engine shares,
// so a core restart keeps them. Each engine reads the user default "SlowSurfaceSuppressionDisabled"
// when it is made (through `boolDefault`; absent reads false) and gets the context inspector when
// the creation switches it on.
EngineFactory engineFactoryOver(base::MainLoop& loop, std::function<DesktopForEnginesChoice()> chooseDesktop,
                                std::function<bool(const QString& key)> boolDefault = {});

// Posted when the accessibility bus goes away (userInfo "available": false) and when the backend is
// connected to its replacement ("available": true), once per change.
inline const QString kAccessibilityBusNotification = QStringLiteral("QuillBolt.accessibilityBusChanged");

// The Linux desktop backend the program's factory chooses at its first creation, or why there is
// none (no X11 display, a missing extension or accessibility bus). With `notifications`, the
// backend's accessibility bus changes are posted there (kAccessibilityBusNotification).
DesktopForEnginesChoice chooseLinuxDesktop(base::MainLoop& loop, base::NotificationCenter* notifications = nullptr);

// The program's factory over the Linux desktop backend; `defaults` (optional) is the user-defaults
// domain the program runs with. `chooseDesktop` (optional) stands in for chooseLinuxDesktop, for a
// program that chose its desktop ahead.
EngineFactory desktopEngineFactory(base::MainLoop& loop, base::NotificationCenter& notifications,
                                   const base::UserDefaults* defaults = nullptr,
                                   std::function<DesktopForEnginesChoice()> chooseDesktop = {});

} // namespace qb::app

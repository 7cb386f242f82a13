#pragma once
// The one place that decides, at start-up, which desktop backend serves fields, keys and windows.
// An X11 session (XWayland included, when DISPLAY reaches it) gets the AT-SPI2 + X11 backend;
// without an X11 display there is nothing that can read fields or watch keys, and the program is
// told so in words it can show the user.
#include "Base/runtime/MainLoop.h"
#include "Platform/Accessibility.h"
#include "Platform/EventTap.h"
#include "Platform/KeySynthesis.h"
#include "Platform/Pasteboard.h"
#include "Platform/Workspace.h"
#include "Platform/linux/X11EventTaps.h"

#include <QString>

#include <memory>
#include <optional>

namespace qb::platform {

class X11SyntheticKeyLedger;
class AtspiAccessibility;

// What the environment says about the session.
struct DesktopSessionFacts {
    QString display;        // DISPLAY
    QString waylandDisplay; // WAYLAND_DISPLAY
    QString sessionType;    // XDG_SESSION_TYPE
    static DesktopSessionFacts fromEnvironment();
};

// Nothing when the session can run the X11 backend; otherwise the message for the user.
std::optional<QString> desktopBackendProblem(const DesktopSessionFacts& facts);

struct LinuxDesktopBackend {
    std::shared_ptr<X11SyntheticKeyLedger> ledger;
    std::unique_ptr<Accessibility> accessibility;
    AtspiAccessibility* atspi = nullptr; // the AT-SPI2 backend inside `accessibility` (its bus state)
    std::unique_ptr<KeySynthesis> keySynthesis;
    std::unique_ptr<Workspace> workspace;
    std::unique_ptr<Pasteboard> pasteboard;
    std::unique_ptr<X11EventTaps> eventTaps;
};

// Builds the backend for this session, or says why it cannot (the problem above, or the display,
// XTest or the accessibility bus not answering). Main thread, once.
struct DesktopBackendChoice {
    std::unique_ptr<LinuxDesktopBackend> backend;
    QString problem; // empty when backend is set
};
DesktopBackendChoice chooseDesktopBackend(base::MainLoop& loop, const DesktopSessionFacts& facts = DesktopSessionFacts::fromEnvironment());

} // namespace qb::platform

#include "Platform/linux/DesktopBackendChooser.h"

#include "Platform/linux/AtspiAccessibility.h"
#include "Platform/linux/HungApplicationGuard.h"
#include "Platform/linux/X11EventTaps.h"
#include "Platform/linux/X11KeySynthesis.h"
#include "Platform/linux/X11Pasteboard.h"
#include "Platform/linux/X11Workspace.h"

#include <QCoreApplication>

namespace qb::platform {

DesktopSessionFacts DesktopSessionFacts::fromEnvironment()
{
    return {qEnvironmentVariable("DISPLAY"), qEnvironmentVariable("WAYLAND_DISPLAY"), qEnvironmentVariable("XDG_SESSION_TYPE")};
}

std::optional<QString> desktopBackendProblem(const DesktopSessionFacts& facts)
{
    if (!facts.display.trimmed().isEmpty())
        return std::nullopt;
    if (!facts.waylandDisplay.isEmpty() || facts.sessionType == QLatin1String("wayland"))
        return QCoreApplication::translate(
            "DesktopBackend",
            "QuillBolt needs an X11 session. This Wayland session offers no X11 display (XWayland is not running), "
            "so QuillBolt cannot read text fields or watch the keyboard here. Log in to an X11 session, or start "
            "XWayland for the applications you write in.");
    return QCoreApplication::translate("DesktopBackend",
                                       "QuillBolt needs an X11 desktop session: no X11 display was found (DISPLAY is not set).");
}

DesktopBackendChoice chooseDesktopBackend(base::MainLoop& loop, const DesktopSessionFacts& facts)
{
    DesktopBackendChoice choice;
    if (auto problem = desktopBackendProblem(facts)) {
        choice.problem = *problem;
        return choice;
    }
    // The accessibility thread connects (a few round trips to the bus and the registry) while the
    // X11 connections below are opened.
    auto accessibility = std::make_unique<AtspiAccessibility>(loop, AtspiAccessibility::Connecting::inBackground);
    auto backend = std::make_unique<LinuxDesktopBackend>();
    backend->ledger = std::make_shared<X11SyntheticKeyLedger>();
    backend->workspace = X11Workspace::open(loop, facts.display);
    if (!backend->workspace) {
        choice.problem = QCoreApplication::translate("DesktopBackend", "QuillBolt could not open the X11 display %1.").arg(facts.display);
        return choice;
    }
    backend->keySynthesis = X11KeySynthesis::open(backend->ledger, facts.display);
    if (!backend->keySynthesis) {
        choice.problem = QCoreApplication::translate("DesktopBackend", "The X11 display %1 has no XTest extension, which QuillBolt needs to insert text.")
                             .arg(facts.display);
        return choice;
    }
    backend->pasteboard = X11Pasteboard::open(facts.display);
    if (!backend->pasteboard) {
        choice.problem = QCoreApplication::translate("DesktopBackend", "The X11 display %1 has no XFixes extension, which QuillBolt needs to follow the clipboard.")
                             .arg(facts.display);
        return choice;
    }
    backend->eventTaps = X11EventTaps::open(loop, backend->ledger, facts.display);
    if (!backend->eventTaps) {
        choice.problem = QCoreApplication::translate("DesktopBackend", "The X11 display %1 has no XInput 2 extension, which QuillBolt needs to watch the keyboard.")
                             .arg(facts.display);
        return choice;
    }
    accessibility->waitUntilConnected();
    if (!accessibility->isProcessTrusted(false)) {
        choice.problem = QCoreApplication::translate(
            "DesktopBackend", "The accessibility bus (AT-SPI2) is not running, so QuillBolt cannot read text fields. "
                              "Install at-spi2-core and enable assistive technologies.");
        return choice;
    }
    accessibility->setFullScreenQuery(static_cast<X11Workspace&>(*backend->workspace).fullScreenQuery());
    accessibility->setWindowFrameQuery(static_cast<X11Workspace&>(*backend->workspace).windowFrameQuery());
    backend->atspi = accessibility.get();
    // A hung application costs one messaging timeout now and then, not one on every read.
    backend->accessibility = std::make_unique<HungApplicationGuard>(std::move(accessibility),
                                                                    AtspiAccessibility::kDefaultMessagingTimeout);
    choice.backend = std::move(backend);
    return choice;
}

} // namespace qb::platform

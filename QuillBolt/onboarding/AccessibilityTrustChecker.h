#pragma once
// Whether this program can read other applications' text: on a Linux desktop, whether the
// accessibility bus is enabled (the session bus's org.a11y.Bus object reports
// org.a11y.Status.IsEnabled). Toolkits only expose their widgets while it is on, so the engine
// cannot see any field before it is. Main thread only.
#include <QDBusConnection>
#include <QString>

namespace qb::app {

class AccessibilityTrustChecker {
public:
    virtual ~AccessibilityTrustChecker() = default;
    // Asks now; false whenever the answer cannot be had (no session bus, no accessibility bus
    // service, an error reply, a value that is not a boolean).
    virtual bool isTrusted() = 0;
};

// Reads the property with a blocking call of at most `timeoutMs`, so a hung bus costs the caller
// that long at worst; a healthy bus answers in well under a millisecond.
class DBusAccessibilityTrustChecker final : public AccessibilityTrustChecker {
public:
    explicit DBusAccessibilityTrustChecker(QDBusConnection connection = QDBusConnection::sessionBus(),
                                           int timeoutMs = 250);
    bool isTrusted() override;

private:
    QDBusConnection m_connection;
    int m_timeoutMs;
};

// How the user turns the accessibility bus on for the desktop they run, as one shell command.
struct AccessibilityEnableHint {
    QString desktopName; // "GNOME", "KDE Plasma", or empty for an unrecognised desktop
    QString command;
    bool operator==(const AccessibilityEnableHint&) const = default;
};

// Chooses by XDG_CURRENT_DESKTOP (a colon-separated list, "ubuntu:GNOME"): desktops built on
// GNOME's settings keep the switch in the persistent GSettings key that the accessibility bus
// launcher follows; every other desktop sets the bus's own property, which takes effect at once.
AccessibilityEnableHint accessibilityEnableHint(const QString& xdgCurrentDesktop);

} // namespace qb::app

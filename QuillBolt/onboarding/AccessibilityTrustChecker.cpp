#include "QuillBolt/onboarding/AccessibilityTrustChecker.h"

#include <QDBusMessage>
#include <QDBusVariant>
#include <QStringList>

namespace qb::app {

DBusAccessibilityTrustChecker::DBusAccessibilityTrustChecker(QDBusConnection connection, int timeoutMs)
    : m_connection(std::move(connection)), m_timeoutMs(timeoutMs)
{
}

bool DBusAccessibilityTrustChecker::isTrusted()
{
    if (!m_connection.isConnected())
        return false;
    QDBusMessage call = QDBusMessage::createMethodCall(QStringLiteral("org.a11y.Bus"), QStringLiteral("/org/a11y/bus"),
                                                       QStringLiteral("org.freedesktop.DBus.Properties"),
                                                       QStringLiteral("Get"));
    call << QStringLiteral("org.a11y.Status") << QStringLiteral("IsEnabled");
    // A question starts no launcher: none running means the switch is off, and one started here
    // would race the launcher a desktop starts when it restarts its accessibility bus.
    call.setAutoStartService(false);
    const QDBusMessage reply = m_connection.call(call, QDBus::Block, m_timeoutMs);
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty())
        return false;
    const QVariant value = qvariant_cast<QDBusVariant>(reply.arguments().constFirst()).variant();
    return value.metaType().id() == QMetaType::Bool && value.toBool();
}

AccessibilityEnableHint accessibilityEnableHint(const QString& xdgCurrentDesktop)
{
    const QStringList desktops = xdgCurrentDesktop.split(u':', Qt::SkipEmptyParts);
    const auto has = [&desktops](const char* name) {
        return desktops.contains(QLatin1String(name), Qt::CaseInsensitive);
    };
    if (has("GNOME") || has("Unity") || has("Budgie") || has("GNOME-Flashback") || has("GNOME-Classic"))
        return {QStringLiteral("GNOME"),
                QStringLiteral("gsettings set org.gnome.desktop.interface toolkit-accessibility true")};
    return {has("KDE") ? QStringLiteral("KDE Plasma") : QString(),
            QStringLiteral("busctl --user set-property org.a11y.Bus /org/a11y/bus org.a11y.Status IsEnabled b true")};
}

} // namespace qb::app

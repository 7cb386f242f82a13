#pragma once
// Starting the application at login: register, unregister and report the application's own login
// item. On Linux the item is an XDG autostart desktop entry.
#include "Base/Expected.h"

#include <QString>

namespace qb::app {

class LoginItemService {
public:
    virtual ~LoginItemService() = default;
    // Failure carries a description for the log.
    virtual base::Expected<void, QString> registerItem() = 0;
    virtual base::Expected<void, QString> unregisterItem() = 0;
    // Whether the item is in place and enabled.
    virtual bool isEnabled() const = 0;
};

// "<autostartFolder>/<appID>.desktop", normally ~/.config/autostart/quillbolt.desktop. An entry
// that says "Hidden=true" or "X-GNOME-Autostart-enabled=false" (as desktop settings tools write
// to switch an item off) counts as not enabled. Registering creates the folder when missing and
// writes the entry atomically; unregistering removes the entry (an absent entry is success).
// Any thread, one caller at a time.
class XdgAutostartLoginItem final : public LoginItemService {
public:
    XdgAutostartLoginItem(QString autostartFolder, QString executablePath,
                          QString appID = QStringLiteral("quillbolt"),
                          QString displayName = QStringLiteral("QuillBolt"));

    // $XDG_CONFIG_HOME/autostart, default ~/.config/autostart.
    static QString defaultAutostartFolder();

    base::Expected<void, QString> registerItem() override;
    base::Expected<void, QString> unregisterItem() override;
    bool isEnabled() const override;

    QString entryPath() const;
    // The program the entry starts: the executable given, unless that one lies in a build folder
    // (a CMakeCache.txt in its folder or up to four above) and a "<appID>" installed outside one is
    // on the PATH; then the installed program, which outlasts the build.
    QString startedProgram() const;
    // The entry's text; the executable path is quoted as the desktop-entry format requires, so a
    // path with spaces, quotes, "$" or "%" runs as that one program with no arguments.
    QString entryText() const;

private:
    QString m_folder;
    QString m_executable;
    QString m_appID;
    QString m_displayName;
};

// A scriptable, recording login-item service for tests.
class FakeLoginItemService final : public LoginItemService {
public:
    bool enabled = false;
    bool failRegister = false;
    bool failUnregister = false;
    int registerCalls = 0;
    int unregisterCalls = 0;
    mutable int statusCalls = 0;

    base::Expected<void, QString> registerItem() override
    {
        ++registerCalls;
        if (failRegister)
            return base::unexpected(QStringLiteral("The operation couldn't be completed."));
        enabled = true;
        return {};
    }
    base::Expected<void, QString> unregisterItem() override
    {
        ++unregisterCalls;
        if (failUnregister)
            return base::unexpected(QStringLiteral("The operation couldn't be completed."));
        enabled = false;
        return {};
    }
    bool isEnabled() const override
    {
        ++statusCalls;
        return enabled;
    }
};

} // namespace qb::app

#pragma once
// The built-in table of known applications, by bundle identifier: where suggestions stay off
// unless the user turns them on (password managers, the keychain applications, crypto wallets,
// finance applications, Finder), terminals, code editors and popular writing applications. Beside
// it, the Linux applications of the off-by-default categories under their Linux identifiers.
// Compiled in, never stored, never changed at run time.
//
// Threads: the table, the sets and seed() are built once under static initialisation and are safe
// from any thread. AppSeedInstallCache is main-thread only.
#include "Base/runtime/Clock.h"

#include <QList>
#include <QSet>
#include <QString>
#include <QStringList>

#include <functional>
#include <optional>

namespace qb::app {

// Whether an application with this bundle identifier is installed on this machine. Each call asks
// afresh.
using ApplicationLocator = std::function<bool(const QString& bundleID)>;

// The Linux locator: an application is installed when a desktop entry named "<bundleID>.desktop"
// exists in an "applications" folder of $XDG_DATA_HOME or of $XDG_DATA_DIRS (freedesktop
// defaults when unset).
ApplicationLocator desktopEntryLocator();

struct AppSeed {
    enum class Kind { secureOff, terminal, codeEditor, popular };
    enum class AXMaturity { knownGood, experimental, none };

    QString displayName;
    QStringList bundleIDs; // most preferred first; looked up without regard to letter case
    Kind kind = Kind::popular;
    // A code editor whose fields are prose composers: key defaults treat it as an ordinary
    // writing application.
    bool proseComposer = false;
    // Localized sentence telling why suggestions are off by default; empty unless secureOff.
    QString reason;
    AXMaturity axMaturity = AXMaturity::none;

    bool operator==(const AppSeed&) const = default;

    // The first bundle identifier, or the display name when the list is empty.
    QString id() const { return bundleIDs.isEmpty() ? displayName : bundleIDs.first(); }

    // The first of the row's identifiers for which the locator finds an installed application.
    std::optional<QString> installedBundleID(const ApplicationLocator& locator) const;

    // All 89 rows: password managers, crypto wallets, finance applications, Finder, terminals,
    // code editors, popular applications, each table in its own order.
    static const QList<AppSeed>& all();
    static const QList<AppSeed>& passwordManagers();
    static const QList<AppSeed>& cryptoWallets();
    static const QList<AppSeed>& financeApps();
    static const QList<AppSeed>& finder();
    static const QList<AppSeed>& terminals();
    static const QList<AppSeed>& codeEditors();
    static const QList<AppSeed>& popularApps();
    // The secureOff rows of this desktop: password managers (the keyring managers of GNOME and KDE
    // with the keychain reason), crypto wallets, finance applications and file managers, each
    // under the identifiers the X11 workspace reports for it (desktop-entry ids of distribution
    // packages, Flatpak and Snap, then executable names). Not part of all(); no identifier is
    // also a row's of all().
    static const QList<AppSeed>& linuxApplications();

    // Every identifier of every secureOff row (39 in all(), and those of linuxApplications()),
    // and the Linux secure-off identifiers of the application identifiers file
    // (core::LinuxAppIdentifiers).
    static const QSet<QString>& secureOffBundleIDs();
    // "com.apple.keychainaccess" and "com.apple.Passwords".
    static const QSet<QString>& keychainBundleIDs();
    // A copy of the first row (all(), then linuxApplications()) holding `bundleID`, letter case
    // aside (the desktop reports "Thunar" for the "thunar" entry); else, for a
    // Linux identifier the application identifiers file lists as a secure-off application, terminal or code editor, a
    // row of that kind named by the identifier; nothing for no match or "".
    static std::optional<AppSeed> seed(const QString& bundleID);
};

// The installed rows of all(), then of linuxApplications(), cached for 30 s. The applications list
// asks for them on every rebuild; the cache keeps that from repeating one locator query per
// identifier. Main thread only.
class AppSeedInstallCache {
public:
    static constexpr double kLifetimeSeconds = 30.0;

    // Both must outlive the cache.
    AppSeedInstallCache(ApplicationLocator locator, const base::Clock& clock);

    // The cached list while it is younger than 30 s (a stamp in the future counts as fresh);
    // otherwise the rows whose installedBundleID() is something, in table order, stamped with
    // the time taken after the walk.
    QList<AppSeed> installedSeeds();

private:
    ApplicationLocator m_locator;
    const base::Clock& m_clock;
    std::optional<double> m_stamp;
    QList<AppSeed> m_cached;
};

} // namespace qb::app

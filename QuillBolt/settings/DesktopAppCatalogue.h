#pragma once
// The installed applications of the Linux desktop, read from XDG desktop entries. An
// application's identifier is its desktop-file ID without ".desktop" (a file in a sub-folder of
// "applications" joins the folder names with "-"), which is what the per-application settings
// key on. The folders are searched in XDG order ($XDG_DATA_HOME, then each of $XDG_DATA_DIRS), and
// the first entry for an ID wins, as the desktop itself resolves them.
//
// An entry that is not of Type=Application, is marked Hidden=true or has no Name counts as not
// installed. NoDisplay=true entries are installed (they can be looked up) but are not offered in
// the list of applications to add. Found entries are cached for the catalogue's life (the cache
// only grows); entries not found are looked up again next time. Main thread only.
#include <QHash>
#include <QList>
#include <QString>
#include <QStringList>

#include <optional>

namespace qb::app {

struct DesktopApp {
    QString id;        // "org.gnome.TextEditor"
    QString name;      // the entry's Name, in the current locale when it has one
    QString iconName;  // the entry's Icon: a theme icon name or an absolute path; may be empty
    bool noDisplay = false;
    bool operator==(const DesktopApp&) const = default;
};

class DesktopAppCatalogue {
public:
    // `applicationFolders` in precedence order; `locale` picks Name[locale] ("de_DE", then "de").
    explicit DesktopAppCatalogue(QStringList applicationFolders = defaultApplicationFolders(),
                                 QString locale = {});

    // "$XDG_DATA_HOME/applications" (default ~/.local/share), then "<dir>/applications" for each
    // of $XDG_DATA_DIRS (default /usr/local/share:/usr/share), read from the environment now,
    // then Flatpak's exports (per user under $XDG_DATA_HOME, then system-wide) where not listed.
    static QStringList defaultApplicationFolders();

    std::optional<DesktopApp> find(const QString& id);
    bool isInstalled(const QString& id) { return find(id).has_value(); }
    // Every installed application that may be shown, one per ID, sorted by name (case-insensitive).
    QList<DesktopApp> installedApplications() const;

    // Reads one entry; none when it is not an installed application (see above).
    static std::optional<DesktopApp> readEntry(const QString& path, const QString& id, const QString& locale);

private:
    QStringList m_folders;
    QString m_locale;
    QHash<QString, DesktopApp> m_cache;
};

} // namespace qb::app

#include "QuillBolt/settings/DesktopAppCatalogue.h"

#include <QCollator>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QLocale>
#include <QSet>
#include <QTextStream>

#include <algorithm>

namespace qb::app {

namespace {

QString defaultLocale()
{
    return QLocale().name(); // "de_DE"
}

} // namespace

DesktopAppCatalogue::DesktopAppCatalogue(QStringList applicationFolders, QString locale)
    : m_folders(std::move(applicationFolders)), m_locale(locale.isEmpty() ? defaultLocale() : std::move(locale))
{
}

QStringList DesktopAppCatalogue::defaultApplicationFolders()
{
    QString home = qEnvironmentVariable("XDG_DATA_HOME");
    if (home.isEmpty() || !QDir::isAbsolutePath(home))
        home = QDir::homePath() + QStringLiteral("/.local/share");
    QStringList folders{home + QStringLiteral("/applications")};
    QString dirs = qEnvironmentVariable("XDG_DATA_DIRS");
    if (dirs.isEmpty())
        dirs = QStringLiteral("/usr/local/share:/usr/share");
    for (const QString& dir : dirs.split(u':', Qt::SkipEmptyParts))
        if (QDir::isAbsolutePath(dir))
            folders.append(dir + QStringLiteral("/applications"));
    // Flatpak's exports, for a session whose $XDG_DATA_DIRS was set without them.
    folders << home + QStringLiteral("/flatpak/exports/share/applications")
            << QStringLiteral("/var/lib/flatpak/exports/share/applications");
    folders.removeDuplicates();
    return folders;
}

std::optional<DesktopApp> DesktopAppCatalogue::readEntry(const QString& path, const QString& id, const QString& locale)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly | QIODevice::Text))
        return std::nullopt;
    QTextStream in(&file);
    in.setEncoding(QStringConverter::Utf8);
    bool inMain = false;
    QHash<QString, QString> keys;
    while (!in.atEnd()) {
        const QString line = in.readLine().trimmed();
        if (line.isEmpty() || line.startsWith(u'#'))
            continue;
        if (line.startsWith(u'[')) {
            inMain = line == QLatin1String("[Desktop Entry]");
            continue;
        }
        if (!inMain)
            continue;
        const qsizetype eq = line.indexOf(u'=');
        if (eq <= 0)
            continue;
        const QString key = line.left(eq).trimmed();
        if (!keys.contains(key))
            keys.insert(key, line.mid(eq + 1).trimmed());
    }
    if (keys.value(QStringLiteral("Type")) != QLatin1String("Application")
        || keys.value(QStringLiteral("Hidden")) == QLatin1String("true"))
        return std::nullopt;
    const QString language = locale.section(u'_', 0, 0);
    QString name = keys.value(QStringLiteral("Name[%1]").arg(locale));
    if (name.isEmpty())
        name = keys.value(QStringLiteral("Name[%1]").arg(language));
    if (name.isEmpty())
        name = keys.value(QStringLiteral("Name"));
    if (name.isEmpty())
        return std::nullopt;
    return DesktopApp{id, name, keys.value(QStringLiteral("Icon")),
                      keys.value(QStringLiteral("NoDisplay")) == QLatin1String("true")};
}

std::optional<DesktopApp> DesktopAppCatalogue::find(const QString& id)
{
    if (const auto it = m_cache.constFind(id); it != m_cache.constEnd())
        return *it;
    if (id.isEmpty() || id.contains(u'/'))
        return std::nullopt;
    for (const QString& folder : m_folders) {
        // A "-" in the ID may stand for a sub-folder: try the flat name first, then each split.
        QStringList candidates{id + QStringLiteral(".desktop")};
        for (qsizetype i = id.indexOf(u'-'); i > 0; i = id.indexOf(u'-', i + 1)) {
            QString nested = id;
            nested[i] = u'/';
            candidates.append(nested + QStringLiteral(".desktop"));
        }
        for (const QString& relative : candidates) {
            const QString path = folder + u'/' + relative;
            if (!QFile::exists(path))
                continue;
            // The first file for an ID decides, even when it hides the application.
            auto app = readEntry(path, id, m_locale);
            if (app)
                m_cache.insert(id, *app);
            return app;
        }
    }
    return std::nullopt;
}

QList<DesktopApp> DesktopAppCatalogue::installedApplications() const
{
    QSet<QString> seen;
    QList<DesktopApp> apps;
    for (const QString& folder : m_folders) {
        QDirIterator it(folder, {QStringLiteral("*.desktop")}, QDir::Files, QDirIterator::Subdirectories);
        QStringList paths;
        while (it.hasNext())
            paths.append(it.next());
        paths.sort();
        for (const QString& path : paths) {
            QString id = QDir(folder).relativeFilePath(path);
            id.chop(int(qstrlen(".desktop")));
            id.replace(u'/', u'-');
            if (seen.contains(id))
                continue;
            seen.insert(id);
            if (auto app = readEntry(path, id, m_locale); app && !app->noDisplay)
                apps.append(*app);
        }
    }
    QCollator collator;
    collator.setCaseSensitivity(Qt::CaseInsensitive);
    std::stable_sort(apps.begin(), apps.end(),
                     [&](const DesktopApp& a, const DesktopApp& b) { return collator.compare(a.name, b.name) < 0; });
    return apps;
}

} // namespace qb::app

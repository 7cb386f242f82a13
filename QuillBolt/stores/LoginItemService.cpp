#include "QuillBolt/stores/LoginItemService.h"

#include "Base/io/FileOps.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>

#include <cerrno>
#include <cstring>

#include <unistd.h>

namespace qb::app {

namespace {

// A value of the Exec key: the program in double quotes with `"`, `` ` ``, `$` and `\` escaped
// inside the quotes, then the string-level escaping of `\`, and "%" doubled so it is no field code.
QString execValue(const QString& program)
{
    QString quoted;
    for (QChar c : program) {
        if (c == u'"' || c == u'`' || c == u'$' || c == u'\\')
            quoted += u'\\';
        quoted += c;
    }
    quoted = u'"' + quoted + u'"';
    quoted.replace(QStringLiteral("\\"), QStringLiteral("\\\\"));
    quoted.replace(QStringLiteral("%"), QStringLiteral("%%"));
    return quoted;
}

// Whether `program` lies in a CMake build folder: a CMakeCache.txt in its folder or one of the four
// above it.
bool inBuildTree(const QString& program)
{
    QDir dir = QFileInfo(program).absoluteDir();
    for (int level = 0; level <= 4; ++level) {
        if (dir.exists(QStringLiteral("CMakeCache.txt")))
            return true;
        if (!dir.cdUp())
            break;
    }
    return false;
}

// Strings in a desktop entry cannot hold line breaks.
QString singleLine(QString text)
{
    text.replace(u'\n', u' ');
    text.replace(u'\r', u' ');
    return text;
}

} // namespace

XdgAutostartLoginItem::XdgAutostartLoginItem(QString autostartFolder, QString executablePath,
                                             QString appID, QString displayName)
    : m_folder(std::move(autostartFolder)),
      m_executable(std::move(executablePath)),
      m_appID(std::move(appID)),
      m_displayName(std::move(displayName))
{
}

QString XdgAutostartLoginItem::defaultAutostartFolder()
{
    return QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation) + QStringLiteral("/autostart");
}

QString XdgAutostartLoginItem::entryPath() const
{
    return m_folder + u'/' + m_appID + QStringLiteral(".desktop");
}

QString XdgAutostartLoginItem::startedProgram() const
{
    if (!inBuildTree(m_executable))
        return m_executable;
    const QString installed = QStandardPaths::findExecutable(m_appID);
    return installed.isEmpty() || inBuildTree(installed) ? m_executable : QFileInfo(installed).absoluteFilePath();
}

QString XdgAutostartLoginItem::entryText() const
{
    return QStringLiteral("[Desktop Entry]\nType=Application\nName=%1\nExec=%2\nTerminal=false\n"
                          "X-GNOME-Autostart-enabled=true\n")
        .arg(singleLine(m_displayName), singleLine(execValue(startedProgram())));
}

base::Expected<void, QString> XdgAutostartLoginItem::registerItem()
{
    if (auto made = base::io::ensureDirectory(m_folder); !made)
        return base::unexpected(made.error().message);
    if (auto written = base::io::atomicWrite(entryPath(), entryText().toUtf8()); !written)
        return base::unexpected(written.error().message);
    return {};
}

base::Expected<void, QString> XdgAutostartLoginItem::unregisterItem()
{
    const QByteArray path = QFile::encodeName(entryPath());
    if (::unlink(path.constData()) != 0 && errno != ENOENT)
        return base::unexpected(base::io::errnoError("unlink", entryPath(), errno).message);
    return {};
}

bool XdgAutostartLoginItem::isEnabled() const
{
    auto bytes = base::io::readFile(entryPath(), 64 * 1024);
    if (!bytes)
        return false;
    const QString text = QString::fromUtf8(*bytes);
    for (QString line : text.split(u'\n')) {
        line = line.trimmed();
        line.remove(u' ');
        if (line.compare(QStringLiteral("Hidden=true"), Qt::CaseInsensitive) == 0
            || line.compare(QStringLiteral("X-GNOME-Autostart-enabled=false"), Qt::CaseInsensitive) == 0)
            return false;
    }
    return true;
}

} // namespace qb::app

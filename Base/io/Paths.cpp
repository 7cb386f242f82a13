#include "Base/io/Paths.h"

#include <QDir>

namespace qb::base::io {

namespace {

// An XDG variable counts only when it holds an absolute path; otherwise (unset, empty or
// relative) the default under the home folder applies.
QString xdgFolder(const char* variable, const char* homeRelativeDefault)
{
    const QString value = qEnvironmentVariable(variable);
    if (!value.isEmpty() && QDir::isAbsolutePath(value))
        return QDir::cleanPath(value);
    return QDir::homePath() + QLatin1Char('/') + QLatin1String(homeRelativeDefault);
}

} // namespace

QString dataRoot() { return xdgFolder("XDG_DATA_HOME", ".local/share") + QStringLiteral("/QuillBolt"); }

QString configRoot() { return xdgFolder("XDG_CONFIG_HOME", ".config") + QStringLiteral("/QuillBolt"); }

QString cacheRoot() { return xdgFolder("XDG_CACHE_HOME", ".cache") + QStringLiteral("/QuillBolt"); }

} // namespace qb::base::io

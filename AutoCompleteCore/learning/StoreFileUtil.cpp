#include "AutoCompleteCore/learning/StoreFileUtil.h"

#include "Base/runtime/Clock.h"

#include <QFile>

#include <cerrno>
#include <cmath>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace qb::core::storefile {

namespace {

QByteArray native(const QString& path)
{
    return QFile::encodeName(path);
}

} // namespace

base::io::IoError posixError(int code, const char* operation, const QString& path)
{
    return {code, QStringLiteral("%1 %2: %3").arg(QLatin1String(operation), path,
                                                   QString::fromLocal8Bit(std::strerror(code)))};
}

bool exists(const QString& path)
{
    struct stat info {};
    return ::lstat(native(path).constData(), &info) == 0;
}

QString fileName(const QString& path)
{
    const qsizetype slash = path.lastIndexOf(QLatin1Char('/'));
    return slash < 0 ? path : path.mid(slash + 1);
}

QString folderOf(const QString& path)
{
    const qsizetype slash = path.lastIndexOf(QLatin1Char('/'));
    if (slash < 0)
        return QStringLiteral(".");
    return slash == 0 ? QStringLiteral("/") : path.left(slash);
}

void moveNoReplace(const QString& from, const QString& to)
{
    auto moved = base::io::moveNoReplace(from, to);
    if (!moved)
        throw moved.error();
}

int unlinkPath(const QString& path)
{
    return ::unlink(native(path).constData()) == 0 ? 0 : errno;
}

void setPermissions(const QString& path, unsigned mode)
{
    if (::chmod(native(path).constData(), static_cast<mode_t>(mode)) != 0)
        throw posixError(errno, "chmod", path);
}

std::optional<unsigned> setOwnFileMode(const QString& path, unsigned mode)
{
    // The file is pinned by a descriptor that does not follow a link, checked through it, and
    // changed through it: a link put in its place between the steps changes nothing.
    const int fd = ::open(native(path).constData(), O_PATH | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0)
        return std::nullopt;
    std::optional<unsigned> before;
    struct stat info {};
    if (::fstat(fd, &info) == 0 && S_ISREG(info.st_mode) && info.st_uid == ::geteuid()
        && (info.st_mode & 07777) != mode) {
        const QByteArray viaDescriptor = "/proc/self/fd/" + QByteArray::number(fd);
        if (::chmod(viaDescriptor.constData(), static_cast<mode_t>(mode)) == 0)
            before = static_cast<unsigned>(info.st_mode & 07777);
    }
    ::close(fd);
    return before;
}

std::int64_t wholeSecondsNow()
{
    return static_cast<std::int64_t>(std::trunc(base::Clock::system().wallSeconds()));
}

} // namespace qb::core::storefile

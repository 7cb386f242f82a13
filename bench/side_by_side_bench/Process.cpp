#include "Process.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>

namespace qb::bench::sidebyside {

void evict(const QString& path)
{
    const int fd = ::open(QFileInfo(path).canonicalFilePath().toLocal8Bit().constData(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return;
    ::fdatasync(fd);
    ::posix_fadvise(fd, 0, 0, POSIX_FADV_DONTNEED);
    ::close(fd);
}

void cacheFile(const QString& path)
{
    QFile f(path);
    if (f.open(QIODevice::ReadOnly))
        while (!f.read(1 << 20).isEmpty()) {
        }
}

QString buildDir() { return QDir::cleanPath(QCoreApplication::applicationDirPath() + QStringLiteral("/..")); }

} // namespace qb::bench::sidebyside

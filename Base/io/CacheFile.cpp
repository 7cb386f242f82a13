#include "Base/io/CacheFile.h"

#include <QFile>
#include <QFileInfo>

#include <zlib.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <algorithm>
#include <cstring>

namespace qb::base::io {
namespace {

constexpr qsizetype kCheckBytes = 4;

quint32 checkOf(const char* data, qsizetype size)
{
    uLong crc = crc32(0L, Z_NULL, 0);
    // zlib takes at most 4 GiB a call.
    for (qsizetype at = 0; at < size;) {
        const qsizetype n = std::min<qsizetype>(size - at, qsizetype(1) << 30);
        crc = crc32(crc, reinterpret_cast<const Bytef*>(data + at), uInt(n));
        at += n;
    }
    return quint32(crc);
}

// The whole regular file at `path`, read straight into one allocation of its size (a cache file
// is megabytes: no second copy); an error code otherwise (kNotRegularFile, EFBIG above maxBytes,
// or the errno of the failed call).
Expected<QByteArray, int> readWhole(const QString& path, qint64 maxBytes)
{
    // Opened without blocking: a named pipe at the path must not hold the reader.
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    if (fd < 0)
        return unexpected(errno);
    const auto fail = [fd](int code) {
        ::close(fd);
        return unexpected(code);
    };
    struct stat st {};
    if (::fstat(fd, &st) != 0)
        return fail(errno);
    if (!S_ISREG(st.st_mode))
        return fail(kNotRegularFile);
    if (st.st_size > maxBytes)
        return fail(EFBIG);
    QByteArray bytes(qsizetype(st.st_size), Qt::Uninitialized);
    qsizetype at = 0;
    while (at < bytes.size()) {
        const ssize_t n = ::read(fd, bytes.data() + at, std::size_t(bytes.size() - at));
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return fail(errno);
        if (n == 0)
            break;
        at += n;
    }
    ::close(fd);
    bytes.truncate(at); // cut short while read: the check tells
    return bytes;
}

} // namespace

CacheFileRead readCacheFile(const QString& path, qint64 maxBytes)
{
    CacheFileRead out;
    auto read = readWhole(path, maxBytes);
    if (!read) {
        if (read.error() == ENOENT || read.error() == ENOTDIR || read.error() == EACCES || read.error() == EPERM)
            return out;
        out.state = CacheFileRead::State::damaged;
        return out;
    }
    QByteArray& bytes = *read;
    out.state = CacheFileRead::State::damaged;
    if (bytes.size() < kCheckBytes)
        return out;
    const qsizetype bodySize = bytes.size() - kCheckBytes;
    quint32 stored = 0;
    std::memcpy(&stored, bytes.constData() + bodySize, sizeof stored);
    if (stored != checkOf(bytes.constData(), bodySize))
        return out;
    bytes.truncate(bodySize);
    out.state = CacheFileRead::State::intact;
    out.body = std::move(bytes);
    return out;
}

Expected<void, IoError> writeCacheFile(const QString& path, const QByteArray& body)
{
    if (auto folder = ensureDirectory(QFileInfo(path).absolutePath()); !folder)
        return folder;
    QByteArray bytes = body;
    const quint32 check = checkOf(body.constData(), body.size());
    bytes.append(reinterpret_cast<const char*>(&check), sizeof check);
    return atomicWrite(path, bytes, 0600, Durability::processCrash);
}

void setAsideCacheFile(const QString& path)
{
    const QByteArray from = QFile::encodeName(path);
    const QByteArray to = QFile::encodeName(path + QStringLiteral(".bak"));
    if (std::rename(from.constData(), to.constData()) != 0)
        std::remove(from.constData());
}

} // namespace qb::base::io

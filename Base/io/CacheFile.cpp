#include "Base/io/CacheFile.h"

#include "Base/io/DamagedFile.h"

#include <QFile>
#include <QFileInfo>

#include <zlib.h>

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

} // namespace

CacheFileRead readCacheFile(const QString& path, qint64 maxBytes)
{
    CacheFileRead out;
    auto read = readFile(path, maxBytes);
    if (!read) {
        if (read.error().code == ENOENT || read.error().code == ENOTDIR || isPermissionError(read.error()))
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

#include "Base/io/CacheFile.h"

#include <QFile>
#include <QFileInfo>

#include <zlib.h>

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace qb::base::io {
namespace {

constexpr qsizetype kCheckBytes = 4;
// From this size on a copy goes in huge pages (2 MiB each on x86-64 and on arm64 with 4 KiB pages).
constexpr qsizetype kHugePage = qsizetype(2) << 20;
constexpr qsizetype kHugeFrom = kHugePage / 2;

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

// The whole regular file at `path`, read straight into one allocation of its size; an error code
// otherwise (kNotRegularFile, EFBIG above maxBytes, or the errno of the failed call).
Expected<std::shared_ptr<CacheBytes>, int> readWhole(const QString& path, qint64 maxBytes)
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
    auto bytes = std::make_shared<CacheBytes>(qsizetype(st.st_size));
    if (bytes->size() != qsizetype(st.st_size))
        return fail(ENOMEM);
    qsizetype at = 0;
    while (at < bytes->size()) {
        const ssize_t n = ::read(fd, bytes->data() + at, std::size_t(bytes->size() - at));
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return fail(errno);
        if (n == 0)
            break;
        at += n;
    }
    ::close(fd);
    bytes->truncate(at); // cut short while read: the check tells
    return bytes;
}

} // namespace

CacheBytes::CacheBytes(qsizetype size) : m_size(size)
{
    if (size <= 0) {
        m_size = 0;
        return;
    }
    if (size < kHugeFrom) {
        m_data = static_cast<char*>(std::malloc(std::size_t(size)));
    } else {
        const qsizetype rounded = (size + kHugePage - 1) / kHugePage * kHugePage;
        m_data = static_cast<char*>(std::aligned_alloc(std::size_t(kHugePage), std::size_t(rounded)));
        // Only advice: without transparent huge pages the copy is in ordinary pages.
        if (m_data)
            ::madvise(m_data, std::size_t(rounded), MADV_HUGEPAGE);
    }
    if (!m_data)
        m_size = 0;
}

CacheBytes::~CacheBytes()
{
    std::free(m_data);
}

CacheFileRead readCacheFile(const QString& path, qint64 maxBytes)
{
    CacheFileRead out;
    auto read = readWhole(path, maxBytes);
    if (!read) {
        // No memory for it says nothing of the file: it is only not read this time.
        if (read.error() == ENOENT || read.error() == ENOTDIR || read.error() == EACCES || read.error() == EPERM
            || read.error() == ENOMEM)
            return out;
        out.state = CacheFileRead::State::damaged;
        return out;
    }
    std::shared_ptr<CacheBytes>& bytes = *read;
    out.state = CacheFileRead::State::damaged;
    if (bytes->size() < kCheckBytes)
        return out;
    const qsizetype bodySize = bytes->size() - kCheckBytes;
    quint32 stored = 0;
    std::memcpy(&stored, bytes->data() + bodySize, sizeof stored);
    if (stored != checkOf(bytes->data(), bodySize))
        return out;
    bytes->truncate(bodySize);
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

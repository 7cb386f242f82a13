#include "Base/io/FileOps.h"

#include "Base/io/UniqueFd.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <cstring>
#include <string>

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

namespace qb::base::io {

IoError errnoError(const char* operation, const QString& path, int code)
{
    return IoError{code, QStringLiteral("%1 %2: %3")
                             .arg(QLatin1String(operation), path,
                                  QString::fromLocal8Bit(std::strerror(code)))};
}

namespace {

using Fd = UniqueFd;

int writeAll(int fd, const char* data, std::size_t size)
{
    while (size > 0) {
        const ssize_t n = ::write(fd, data, size);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return errno;
        }
        if (n == 0)
            return EIO; // no progress on a regular file: give up rather than spin
        data += n;
        size -= static_cast<std::size_t>(n);
    }
    return 0;
}

QByteArray nativePath(const QString& path) { return QFile::encodeName(path); }

} // namespace

Expected<void, IoError> atomicWrite(const QString& path, const QByteArray& data, int mode, Durability durability)
{
    const bool sync = durability == Durability::machineCrash;
    const QFileInfo info(path);
    const QString folder = info.absolutePath();
    const QString tempPattern =
        folder + QStringLiteral("/.") + info.fileName() + QStringLiteral(".tmp-XXXXXX");
    QByteArray temp = nativePath(tempPattern);

    Fd fd(::mkostemp(temp.data(), O_CLOEXEC));
    if (fd.get() < 0)
        return unexpected(errnoError("create", tempPattern, errno));
    const QString tempPath = QFile::decodeName(temp);

    // Any failure after the temporary file exists removes it again.
    auto fail = [&](const char* operation, int code) -> Expected<void, IoError> {
        ::unlink(temp.constData());
        return unexpected(errnoError(operation, tempPath, code));
    };

    if (const int code = writeAll(fd.get(), data.constData(), static_cast<std::size_t>(data.size())))
        return fail("write", code);
    if (::fchmod(fd.get(), static_cast<mode_t>(mode)) != 0)
        return fail("chmod", errno);
    if (sync && ::fsync(fd.get()) != 0)
        return fail("fsync", errno);
    if (const int code = fd.close())
        return fail("close", code);
    if (::rename(temp.constData(), nativePath(path).constData()) != 0) {
        const int code = errno;
        ::unlink(temp.constData());
        return unexpected(errnoError("rename", path, code));
    }
    if (!sync)
        return {};

    // The rename is durable only once the folder entry is on disk. The new content is in place
    // either way, so a folder that cannot be synced is reported but nothing is undone.
    Fd dir(::open(nativePath(folder).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (dir.get() < 0)
        return unexpected(errnoError("open", folder, errno));
    if (::fsync(dir.get()) != 0 && errno != EINVAL)
        return unexpected(errnoError("fsync", folder, errno));
    return {};
}

std::optional<QString> writeProtection(const QString& path)
{
    struct stat info {};
    if (::lstat(QFile::encodeName(path).constData(), &info) != 0 || !S_ISREG(info.st_mode))
        return std::nullopt;
    if (info.st_uid != ::geteuid())
        return QStringLiteral("it belongs to another user (uid %1)").arg(info.st_uid);
    if (!(info.st_mode & S_IWUSR))
        return QStringLiteral("it is read-only (mode %1)").arg(QString::number(info.st_mode & 07777, 8).rightJustified(4, QLatin1Char('0')));
    return std::nullopt;
}

Expected<void, IoError> moveNoReplace(const QString& from, const QString& to)
{
    const QByteArray source = nativePath(from);
    const QByteArray target = nativePath(to);
    if (::renameat2(AT_FDCWD, source.constData(), AT_FDCWD, target.constData(), RENAME_NOREPLACE) == 0)
        return {};
    const int code = errno;
    if (code != EINVAL && code != ENOSYS)
        return unexpected(errnoError("rename", from, code));

    // The filesystem has no no-replace rename: link() also fails with EEXIST when `to` exists,
    // so the fallback never replaces either. It only moves files, not folders.
    if (::link(source.constData(), target.constData()) != 0)
        return unexpected(errnoError("link", from, errno));
    if (::unlink(source.constData()) != 0) {
        const int unlinkCode = errno;
        ::unlink(target.constData());
        return unexpected(errnoError("unlink", from, unlinkCode));
    }
    return {};
}

Expected<QByteArray, IoError> readFile(const QString& path, qint64 maxBytes)
{
    const QByteArray native = nativePath(path);
    // Opened without blocking: opening a FIFO for reading would otherwise wait for a writer.
    Fd fd(::open(native.constData(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY));
    if (fd.get() < 0)
        return unexpected(errnoError("open", path, errno));
    const bool limited = maxBytes >= 0;
    QByteArray content;
    struct stat st{};
    if (::fstat(fd.get(), &st) != 0)
        return unexpected(errnoError("stat", path, errno));
    if (S_ISDIR(st.st_mode))
        return unexpected(errnoError("read", path, EISDIR));
    if (!S_ISREG(st.st_mode))
        return unexpected(IoError{kNotRegularFile, QStringLiteral("read %1: not a regular file").arg(path)});
    if (st.st_size > 0) {
        if (limited && st.st_size > maxBytes)
            return unexpected(errnoError("read", path, EFBIG));
        content.reserve(static_cast<qsizetype>(st.st_size));
    }
    char buffer[64 * 1024];
    for (;;) {
        const ssize_t n = ::read(fd.get(), buffer, sizeof buffer);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return unexpected(errnoError("read", path, errno));
        }
        if (n == 0)
            break;
        content.append(buffer, n);
        if (limited && content.size() > maxBytes) // grew while read, or not a regular file
            return unexpected(errnoError("read", path, EFBIG));
    }
    return content;
}

Expected<void, IoError> ensureDirectory(const QString& path)
{
    if (path.isEmpty())
        return unexpected(errnoError("mkdir", path, ENOENT));
    const QByteArray native = nativePath(QDir::cleanPath(QFileInfo(path).absoluteFilePath()));
    // Walk the path, creating each missing component; an existing component must be a folder.
    for (qsizetype i = 1; i <= native.size(); ++i) {
        if (i < native.size() && native[i] != '/')
            continue;
        const QByteArray prefix = native.left(i);
        if (::mkdir(prefix.constData(), 0700) == 0)
            continue;
        const int code = errno;
        struct stat st{};
        if (code == EEXIST && ::stat(prefix.constData(), &st) == 0 && S_ISDIR(st.st_mode))
            continue;
        return unexpected(errnoError("mkdir", QFile::decodeName(prefix), code == EEXIST ? ENOTDIR : code));
    }
    return {};
}

} // namespace qb::base::io

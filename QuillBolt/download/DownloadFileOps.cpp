#include "QuillBolt/download/DownloadFileOps.h"

#include "Base/io/FileIntegrity.h"

#include <QFile>
#include <QFileInfo>

#include <cerrno>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace qb::app {

using base::unexpected;
using base::io::errnoError;

namespace {

QByteArray native(const QString& path) { return QFile::encodeName(path); }

class PosixWritableFile final : public WritableFile {
public:
    PosixWritableFile(int fd, QString path, qint64 position) : m_fd(fd), m_path(std::move(path)), m_position(position) {}
    ~PosixWritableFile() override { ::close(m_fd); }

    base::Expected<void, IoError> write(QByteArrayView data) override
    {
        const char* p = data.data();
        qsizetype left = data.size();
        while (left > 0) {
            const ssize_t n = ::write(m_fd, p, static_cast<size_t>(left));
            if (n < 0) {
                if (errno == EINTR)
                    continue;
                return unexpected(errnoError("write", m_path, errno));
            }
            if (n == 0)
                return unexpected(errnoError("write", m_path, EIO));
            p += n;
            left -= n;
            m_position += n;
        }
        return {};
    }

    base::Expected<void, IoError> truncate(qint64 size) override
    {
        if (::ftruncate(m_fd, size) != 0)
            return unexpected(errnoError("truncate", m_path, errno));
        if (::lseek(m_fd, size, SEEK_SET) < 0)
            return unexpected(errnoError("seek", m_path, errno));
        m_position = size;
        return {};
    }

    qint64 position() const override { return m_position; }

private:
    int m_fd;
    QString m_path;
    qint64 m_position;
};

int syncPath(const QByteArray& path, int flags)
{
    const int fd = ::open(path.constData(), flags | O_CLOEXEC);
    if (fd < 0)
        return errno;
    const int rc = ::fsync(fd) == 0 ? 0 : errno;
    ::close(fd);
    return rc;
}

} // namespace

base::Expected<void, IoError> PosixDownloadFileOps::ensureDirectory(const QString& path)
{
    return base::io::ensureDirectory(path);
}

base::Expected<std::unique_ptr<WritableFile>, IoError> PosixDownloadFileOps::openForWriting(const QString& path,
                                                                                           qint64 keep)
{
    const int fd = ::open(native(path).constData(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
    if (fd < 0)
        return unexpected(errnoError("open", path, errno));
    auto file = std::make_unique<PosixWritableFile>(fd, path, 0);
    struct stat st {};
    if (::fstat(fd, &st) != 0)
        return unexpected(errnoError("stat", path, errno));
    if (auto cut = file->truncate(std::min<qint64>(std::max<qint64>(keep, 0), st.st_size)); !cut)
        return unexpected(cut.error());
    return std::unique_ptr<WritableFile>(std::move(file));
}

base::Expected<void, IoError> PosixDownloadFileOps::rename(const QString& from, const QString& to)
{
    if (::rename(native(from).constData(), native(to).constData()) != 0)
        return unexpected(errnoError("rename", to, errno));
    return {};
}

base::Expected<void, IoError> PosixDownloadFileOps::replace(const QString& from, const QString& to)
{
    if (const int rc = syncPath(native(from), O_RDONLY); rc != 0)
        return unexpected(errnoError("sync", from, rc));
    if (::rename(native(from).constData(), native(to).constData()) != 0)
        return unexpected(errnoError("rename", to, errno));
    // The rename itself is durable once the folder is synced; a failure here leaves the new file
    // in place, so it is not reported.
    syncPath(native(QFileInfo(to).absolutePath()), O_RDONLY | O_DIRECTORY);
    return {};
}

void PosixDownloadFileOps::remove(const QString& path) { ::unlink(native(path).constData()); }

bool PosixDownloadFileOps::exists(const QString& path)
{
    struct stat st {};
    return ::lstat(native(path).constData(), &st) == 0;
}

std::optional<qint64> PosixDownloadFileOps::fileSize(const QString& path)
{
    struct stat st {};
    if (::stat(native(path).constData(), &st) != 0)
        return std::nullopt;
    return static_cast<qint64>(st.st_size);
}

base::Expected<QByteArray, IoError> PosixDownloadFileOps::readFile(const QString& path)
{
    // Only the small resume files are read whole (never the model being downloaded).
    return base::io::readFile(path, 16 * 1024 * 1024);
}

base::Expected<void, IoError> PosixDownloadFileOps::writeFile(const QString& path, const QByteArray& data)
{
    return base::io::atomicWrite(path, data);
}

base::Expected<QString, IoError> PosixDownloadFileOps::sha256Hex(const QString& path)
{
    return base::FileIntegrity::sha256Hex(path);
}

} // namespace qb::app

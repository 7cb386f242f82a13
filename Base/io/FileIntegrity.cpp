#include "Base/io/FileIntegrity.h"

#include <QCryptographicHash>
#include <QFile>

#include <cerrno>
#include <memory>

#include <fcntl.h>
#include <unistd.h>

namespace qb::base {

namespace {

constexpr std::size_t chunkSize = 0x400000; // 4 MiB: memory use is one chunk whatever the size

// Closes the descriptor when the digest returns; close errors are ignored, so they never
// replace the digest or the read error.
struct CloseOnExit {
    int fd;
    ~CloseOnExit() { ::close(fd); }
};

} // namespace

Expected<QString, io::IoError> FileIntegrity::sha256Hex(const QString& path) { return sha256Hex(path, {}); }

Expected<QString, io::IoError> FileIntegrity::sha256Hex(const QString& path,
                                                        const std::function<void(qint64 bytesRead)>& progress)
{
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return unexpected(io::errnoError("open", path, errno));
    const CloseOnExit closer{fd};

    QCryptographicHash hasher(QCryptographicHash::Sha256);
    const std::unique_ptr<char[]> chunk(new char[chunkSize]);
    qint64 total = 0;
    for (;;) {
        // Fill the chunk as far as the file allows, so each hasher update is one whole chunk.
        std::size_t filled = 0;
        while (filled < chunkSize) {
            const ssize_t n = ::read(fd, chunk.get() + filled, chunkSize - filled);
            if (n < 0) {
                if (errno == EINTR)
                    continue;
                return unexpected(io::errnoError("read", path, errno));
            }
            if (n == 0)
                break;
            filled += static_cast<std::size_t>(n);
        }
        if (filled == 0)
            break;
        hasher.addData(QByteArrayView(chunk.get(), static_cast<qsizetype>(filled)));
        total += static_cast<qint64>(filled);
        if (progress)
            progress(total);
        if (filled < chunkSize)
            break;
    }
    return QString::fromLatin1(hasher.result().toHex());
}

} // namespace qb::base

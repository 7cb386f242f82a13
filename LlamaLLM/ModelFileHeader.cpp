#include "LlamaLLM/ModelFileHeader.h"

#include <QFile>

#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace qb::llm {

namespace {

constexpr char kMagic[] = {'G', 'G', 'U', 'F'};
constexpr qsizetype kHeaderBytes = 8; // the magic and the version

ModelFileShape shapeOfType(mode_t mode)
{
    if (S_ISDIR(mode))
        return ModelFileShape::directory;
    if (S_ISFIFO(mode))
        return ModelFileShape::namedPipe;
    if (S_ISCHR(mode) || S_ISBLK(mode))
        return ModelFileShape::device;
    if (S_ISSOCK(mode))
        return ModelFileShape::socket;
    return ModelFileShape::otherType;
}

QString errnoText(int error) { return QString::fromLocal8Bit(std::strerror(error)); }

} // namespace

bool ModelFileInspection::isNotAFile() const
{
    switch (shape) {
    case ModelFileShape::directory:
    case ModelFileShape::namedPipe:
    case ModelFileShape::device:
    case ModelFileShape::socket:
    case ModelFileShape::otherType: return true;
    default: return false;
    }
}

QString ModelFileInspection::reason() const
{
    switch (shape) {
    case ModelFileShape::ggufFile: return {};
    case ModelFileShape::missing: return QStringLiteral("there is no file at this path (%1)").arg(errnoText(error));
    case ModelFileShape::directory: return QStringLiteral("it is a folder, not a file");
    case ModelFileShape::namedPipe: return QStringLiteral("it is a named pipe (FIFO), not a file");
    case ModelFileShape::device: return QStringLiteral("it is a device, not a file");
    case ModelFileShape::socket: return QStringLiteral("it is a socket, not a file");
    case ModelFileShape::otherType: return QStringLiteral("it is not a regular file");
    case ModelFileShape::unreadable: return QStringLiteral("it cannot be read (%1)").arg(errnoText(error));
    case ModelFileShape::notGguf:
        if (tooShort)
            return QStringLiteral("it is not a GGUF file: it is shorter than a GGUF header");
        return QStringLiteral("it is not a GGUF file: it starts with the bytes %1, not \u201CGGUF\u201D")
            .arg(QString::fromLatin1(firstBytes.toHex(' ')));
    case ModelFileShape::unsupportedVersion:
        return QStringLiteral("it is a GGUF file of version %1; versions %2 and %3 can be read")
            .arg(version)
            .arg(kOldestGgufVersion)
            .arg(kNewestGgufVersion);
    }
    return {};
}

ModelFileInspection inspectModelFile(const QString& path)
{
    ModelFileInspection out;
    const QByteArray native = QFile::encodeName(path);
    struct stat st {};
    if (native.isEmpty() || ::stat(native.constData(), &st) != 0) {
        out.shape = ModelFileShape::missing;
        out.error = native.isEmpty() ? ENOENT : errno;
        return out;
    }
    if (!S_ISREG(st.st_mode)) {
        out.shape = shapeOfType(st.st_mode);
        return out;
    }
    // Non-blocking: should the path have become a named pipe since the stat, the open returns at
    // once; fstat then tells what was opened.
    const int fd = ::open(native.constData(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    if (fd < 0) {
        out.shape = ModelFileShape::unreadable;
        out.error = errno;
        return out;
    }
    struct stat opened {};
    if (::fstat(fd, &opened) != 0) {
        out.shape = ModelFileShape::unreadable;
        out.error = errno;
        ::close(fd);
        return out;
    }
    if (!S_ISREG(opened.st_mode)) {
        out.shape = shapeOfType(opened.st_mode);
        ::close(fd);
        return out;
    }
    char header[kHeaderBytes] = {};
    qsizetype filled = 0;
    while (filled < kHeaderBytes) {
        const ssize_t n = ::pread(fd, header + filled, size_t(kHeaderBytes - filled), off_t(filled));
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0) {
            out.shape = ModelFileShape::unreadable;
            out.error = errno;
            ::close(fd);
            return out;
        }
        if (n == 0)
            break;
        filled += n;
    }
    ::close(fd);
    if (filled < kHeaderBytes || std::memcmp(header, kMagic, sizeof kMagic) != 0) {
        out.shape = ModelFileShape::notGguf;
        out.firstBytes = QByteArray(header, std::min<qsizetype>(filled, qsizetype(sizeof kMagic)));
        out.tooShort = filled < kHeaderBytes;
        return out;
    }
    // GGUF is little-endian; a file written the other way round reads as a version far out of range.
    const auto byte = [&](int i) { return std::uint32_t(static_cast<unsigned char>(header[4 + i])); };
    out.version = byte(0) | byte(1) << 8 | byte(2) << 16 | byte(3) << 24;
    out.shape = out.version >= kOldestGgufVersion && out.version <= kNewestGgufVersion ? ModelFileShape::ggufFile
                                                                                        : ModelFileShape::unsupportedVersion;
    return out;
}

} // namespace qb::llm

#include "QuillBolt/host/ModelLoadMarker.h"

#include "Base/io/FileOps.h"
#include "Base/io/Paths.h"
#include "Base/log/Logger.h"
#include "LlamaLLM/ModelFileCheck.h"

#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace qb::app {

namespace {
// A path is far shorter; anything longer is not a marker this program wrote.
constexpr qint64 kMaxMarkerBytes = 64 * 1024;

// Writes `data` to a temporary file beside `path` and renames it over `path`, as the atomic write
// does but without flushing either to disk: a process that dies at any point leaves the old file
// or the whole new one.
base::Expected<void, base::io::IoError> replaceWithoutFlush(const QString& path, const QByteArray& data, int mode)
{
    const QFileInfo info(path);
    QByteArray temp = QFile::encodeName(info.absolutePath() + QStringLiteral("/.") + info.fileName()
                                        + QStringLiteral(".tmp-XXXXXX"));
    const int fd = ::mkostemp(temp.data(), O_CLOEXEC);
    if (fd < 0)
        return base::unexpected(base::io::errnoError("create", QFile::decodeName(temp), errno));
    const auto fail = [&](const char* operation) {
        const int code = errno;
        ::close(fd);
        ::unlink(temp.constData());
        return base::unexpected(base::io::errnoError(operation, QFile::decodeName(temp), code));
    };
    for (qsizetype written = 0; written < data.size();) {
        const ssize_t n = ::write(fd, data.constData() + written, std::size_t(data.size() - written));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return fail("write");
        written += n;
    }
    if (::fchmod(fd, mode_t(mode)) != 0)
        return fail("chmod");
    if (::close(fd) != 0) {
        const int code = errno;
        ::unlink(temp.constData());
        return base::unexpected(base::io::errnoError("close", QFile::decodeName(temp), code));
    }
    if (::rename(temp.constData(), QFile::encodeName(path).constData()) != 0) {
        const int code = errno;
        ::unlink(temp.constData());
        return base::unexpected(base::io::errnoError("rename", path, code));
    }
    return {};
}
} // namespace

ModelLoadMarker::ModelLoadMarker(QString markerPath, QString verifiedModelsPath, Outlives outlives)
    : m_path(std::move(markerPath)), m_verifiedModelsPath(std::move(verifiedModelsPath)), m_outlives(outlives)
{
}

QString ModelLoadMarker::standardPath() { return base::io::dataRoot() + QStringLiteral("/model-load-in-progress"); }

std::optional<QString> ModelLoadMarker::leftBehind()
{
    if (std::exchange(m_read, true) || m_path.isEmpty())
        return m_leftBehind;
    const auto bytes = base::io::readFile(m_path, kMaxMarkerBytes);
    if (!bytes || bytes->trimmed().isEmpty())
        return m_leftBehind;
    m_leftBehind = QString::fromUtf8(bytes->trimmed());
    llm::ModelFileCheck::forget(m_verifiedModelsPath, *m_leftBehind);
    return m_leftBehind;
}

void ModelLoadMarker::loadStarting(const QString& modelPath)
{
    if (m_path.isEmpty())
        return;
    (void)leftBehind(); // the previous run's marker is read before this one replaces it
    const auto folder = base::io::ensureDirectory(QFileInfo(m_path).absolutePath());
    const auto written = !folder                                  ? folder
                         : m_outlives == Outlives::processCrash ? replaceWithoutFlush(m_path, modelPath.toUtf8(), 0600)
                                                                : base::io::atomicWrite(m_path, modelPath.toUtf8(), 0600);
    if (!written) {
        base::Logger::warn(QStringLiteral("[MODEL] Could not note the model load in progress: ") + written.error().message);
        return;
    }
    m_written = true;
}

void ModelLoadMarker::loadEnded()
{
    if (!std::exchange(m_written, false))
        return;
    if (!QFile::remove(m_path) && QFileInfo::exists(m_path))
        base::Logger::warn(QStringLiteral("[MODEL] Could not remove the model-load note %1").arg(m_path));
}

} // namespace qb::app

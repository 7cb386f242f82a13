#include "QuillBolt/host/ModelLoadMarker.h"

#include "Base/io/FileOps.h"
#include "Base/io/Paths.h"
#include "Base/log/Logger.h"
#include "LlamaLLM/ModelFileCheck.h"

#include <QFile>
#include <QFileInfo>

namespace qb::app {

namespace {
// A path is far shorter; anything longer is not a marker this program wrote.
constexpr qint64 kMaxMarkerBytes = 64 * 1024;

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
    const auto durability = m_outlives == Outlives::processCrash ? base::io::Durability::processCrash
                                                                  : base::io::Durability::machineCrash;
    const auto written = folder ? base::io::atomicWrite(m_path, modelPath.toUtf8(), 0600, durability) : folder;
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

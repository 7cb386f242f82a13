#include "QuillBolt/diagnostics/ModelPathDiagnostics.h"

#include "Base/log/Logger.h"
#include "QuillBolt/diagnostics/SystemReport.h"
#include "QuillBolt/stores/SettingsManager.h"

#include <QDateTime>
#include <QFileInfo>
#include <QTimeZone>
#include <QStringList>

namespace qb::app {

namespace {

QString boolText(bool v) { return v ? QStringLiteral("true") : QStringLiteral("false"); }

// A date as "2026-12-12 20:46:12 +0000", the same in every locale.
QString dateDescription(double seconds)
{
    return QDateTime::fromMSecsSinceEpoch(static_cast<qint64>(seconds * 1000.0), Qt::UTC)
               .toString(QStringLiteral("yyyy-MM-dd HH:mm:ss")) +
           QStringLiteral(" +0000");
}

} // namespace

ModelPathFacts gatherModelPathFacts(const AppState& state, const SettingsManager& settings, const DiagnosticsHost* host)
{
    ModelPathFacts f;
    f.rawModelPath = settings.modelPath();
    f.resolvedModelPath = settings.resolvedModelPath();
    if (!f.resolvedModelPath)
        f.resolvedModelPath = settings.discoverDownloadedModel();
    if (f.resolvedModelPath) {
        f.fileExists = QFileInfo::exists(*f.resolvedModelPath);
        f.fileSizeBytes = modelFileSizeBytes(*f.resolvedModelPath);
    }
    if (host) {
        if (const auto engine = host->engineDiagnostics()) {
            f.hasEngine = true;
            f.engineHasPipeline = engine->hasCompletionPipeline();
            f.engineModelLoaded = engine->isModelLoaded();
        }
        f.isEffectivelyEnabled = host->isEffectivelyEnabled();
        f.modelPollRunning = host->isModelPollActive();
    }
    f.isModelLoading = state.isModelLoading();
    f.isModelLoaded = state.isModelLoaded();
    f.modelError = state.modelError();
    f.axPermissionGranted = state.axPermissionGranted();
    f.isPaused = state.isPaused();
    f.pausedUntil = state.pausedUntil();
    f.isFullScreenActive = state.isFullScreenActive();
    f.hasCompletedOnboarding = settings.hasCompletedOnboarding();
    return f;
}

QString modelPathDiagnosticsText(const QString& reason, const ModelPathFacts& f)
{
    const QString none = QStringLiteral("(none)");
    QStringList lines;
    lines << QStringLiteral("[DIAG] ---- ") + reason + QStringLiteral(" ----");
    const auto add = [&lines](const char* label, const QString& value) {
        lines << QStringLiteral("[DIAG]   ") + QString::fromUtf8(label).leftJustified(28) + value;
    };
    add("settings.modelPath (raw):", f.rawModelPath.value_or(none));
    add("settings.resolvedModelPath:", f.resolvedModelPath.value_or(none));
    add("file exists:", boolText(f.resolvedModelPath && f.fileExists));
    add("file size:", f.fileSizeBytes ? QString::number(*f.fileSizeBytes) + QStringLiteral(" bytes") : QStringLiteral("n/a"));
    add("core running:", boolText(f.hasEngine));
    add("core.hasModel:", boolText(f.hasEngine && f.engineHasPipeline));
    add("core.isModelLoaded:", boolText(f.hasEngine && f.engineModelLoaded));
    add("appState.isModelLoading:", boolText(f.isModelLoading));
    add("appState.isModelLoaded:", boolText(f.isModelLoaded));
    add("appState.modelError:", f.modelError.value_or(none));
    add("appState.axPermission:", boolText(f.axPermissionGranted));
    add("appState.isPaused:", boolText(f.isPaused) + QStringLiteral(" (until: ") +
                                  (f.pausedUntil ? dateDescription(*f.pausedUntil) : none) + QLatin1Char(')'));
    add("appState.isFullScreen:", boolText(f.isFullScreenActive));
    add("isEffectivelyEnabled:", boolText(f.isEffectivelyEnabled));
    add("model load poll running:", boolText(f.modelPollRunning));
    add("hasCompletedOnboarding:", boolText(f.hasCompletedOnboarding));
    lines << QStringLiteral("[DIAG] ---- end ") + reason + QStringLiteral(" ----");
    return lines.join(QLatin1Char('\n'));
}

void logModelPathDiagnostics(const QString& reason, const AppState& state, const SettingsManager& settings,
                             const DiagnosticsHost* host)
{
    base::Logger::info(modelPathDiagnosticsText(reason, gatherModelPathFacts(state, settings, host)));
}

std::optional<std::int64_t> modelFileSizeBytes(const QString& path)
{
    const QFileInfo info(path);
    if (path.isEmpty() || !info.isFile())
        return std::nullopt;
    return info.size();
}

std::optional<QString> formattedFileSize(const QString& path)
{
    const auto bytes = modelFileSizeBytes(path);
    if (!bytes)
        return std::nullopt;
    return fileByteCountText(*bytes, true);
}

} // namespace qb::app

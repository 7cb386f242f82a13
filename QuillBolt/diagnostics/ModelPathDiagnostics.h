#pragma once
// The "[DIAG]" block the host logs about the model file and the engine's state at fixed points of
// the engine's life (after the first start, after a restart, when the model loaded, when the load
// poll gave up), and the file-size helpers the host's start-up uses. Main thread.
#include "QuillBolt/app/AppState.h"
#include "QuillBolt/diagnostics/DiagnosticsHost.h"

#include <QString>

#include <cstdint>
#include <optional>

namespace qb::app {

class SettingsManager;

struct ModelPathFacts {
    std::optional<QString> rawModelPath;      // as stored
    std::optional<QString> resolvedModelPath; // the stored file, else a downloaded catalogue model
    bool fileExists = false;
    std::optional<std::int64_t> fileSizeBytes;
    bool hasEngine = false;
    bool engineHasPipeline = false;
    bool engineModelLoaded = false;
    bool isModelLoading = false;
    bool isModelLoaded = false;
    std::optional<QString> modelError;
    bool axPermissionGranted = false;
    bool isPaused = false;
    std::optional<double> pausedUntil; // wall-clock seconds since 1970
    bool isFullScreenActive = false;
    bool isEffectivelyEnabled = false;
    bool modelPollRunning = false; // the poll that follows a model load
    bool hasCompletedOnboarding = false;
};

ModelPathFacts gatherModelPathFacts(const AppState& state, const SettingsManager& settings, const DiagnosticsHost* host);
// One log entry of 18 lines, labels padded to 28 characters, no final line feed.
QString modelPathDiagnosticsText(const QString& reason, const ModelPathFacts& facts);
// Writes the block as one INFO entry.
void logModelPathDiagnostics(const QString& reason, const AppState& state, const SettingsManager& settings,
                             const DiagnosticsHost* host);

// The file's size; none when it cannot be read or is not a regular file.
std::optional<std::int64_t> modelFileSizeBytes(const QString& path);
// The size as a file manager writes it ("4.37 GB"); none when it cannot be read.
std::optional<QString> formattedFileSize(const QString& path);

} // namespace qb::app

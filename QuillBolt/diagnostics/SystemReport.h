#pragma once
// The plain-text system report a user pastes into a support request: version, the desktop's
// inline-prediction preference, hardware, inference set-up, model and residency, key capture,
// process performance, the learning store and the other stored files, in a fixed order under fixed, padded labels.
//
// The report is built in two steps: gatherSystemReportFacts() reads every source once (the only
// step that touches the system), systemReportText() turns the facts into text and is pure. Every
// value that is not available prints its placeholder ("—" for a single value). Numbers are written
// in plain decimal without grouping and never through the C library's locale, so a desktop that
// writes decimal commas still gets "16 GB" and "412 ms". Main thread.
#include "AutoCompleteCore/engine/CompletionMetrics.h"
#include "AutoCompleteCore/engine/EngineBenchmark.h"
#include "AutoCompleteCore/input/TapGate.h"
#include "AutoCompleteCore/learning/LearningTypes.h"
#include "LlamaLLM/HardwareProfile.h"
#include "LlamaLLM/ProcessStats.h"
#include "QuillBolt/app/AppState.h"
#include "QuillBolt/diagnostics/DiagnosticsHost.h"
#include "QuillBolt/learning/LearningService.h"

#include <QString>

#include <cstdint>
#include <optional>

namespace qb::base { class Clock; }
namespace qb::platform { class ProcessInfo; }

namespace qb::app {

class SettingsManager;
class UsageInsightsStore;
class WritingConfigStore;

// The application state the report reads, copied at one moment.
struct ReportAppState {
    bool isModelLoaded = false;
    bool isModelLoading = false;
    std::optional<QString> loadedModelPath;
    std::optional<QString> modelError;
    bool isRunning = false;
    bool isEngineSuspendedByUser = false;
    bool suspendedModelUnloaded = false;
    std::optional<core::EngineAutoUnloadReason> modelAutoUnloadReason;
    std::optional<core::EngineBenchmark> engineBenchmark;
    std::optional<core::EngineBenchmarkFailure> engineBenchmarkFailure;
    bool isBenchmarkRunning = false;
    EngineHealth health;

    static ReportAppState from(const AppState& state);
};

struct ReportSettings {
    qint64 acceptAllKeyCode = 48;
    qint64 acceptAllModifiers = 0;
    int acceptKeyOverrideCount = 0; // applications with their own accept-all key
    bool overlayEnabled = true;
    bool learningEnabled = false;
    bool recallEnabled = false;
    bool voiceEnabled = false;
    bool recallSameDay = false;
    bool recentContext = false;
    int learningOptOutCount = 0;    // applications with learning turned off
    std::optional<QString> resolvedModelPath;
    std::optional<QString> discoveredModelPath;

    static ReportSettings from(const SettingsManager& settings, const WritingConfigStore& styles);
};

// A stored file other than the learning store, as its store knows it: what became of it at start
// when it could not be used (set aside, or kept unread), and why the last save did not reach it.
struct StoredFileFacts {
    std::optional<QString> loadNote;
    std::optional<QString> saveProblem;

    static StoredFileFacts of(const WritingConfigStore& styles);
    static StoredFileFacts of(const UsageInsightsStore& usage);
};

struct SystemReportFacts {
    std::optional<QString> appVersion;
    std::optional<QString> buildNumber;
    InlinePredictionStatus inlinePrediction = InlinePredictionStatus::unknown;
    llm::HardwareProfile hardware;
    std::optional<QString> gpuName;   // none: no GPU device the inference runtime uses
    bool gpuUnifiedMemory = false;

    bool hasHost = false;
    DiagnosticsHost::Residency residency = DiagnosticsHost::Residency::unloaded; // with a host only
    bool hasEngine = false;
    std::optional<std::int64_t> contextSize;
    std::optional<core::CompletionMetricsSummary> metrics;
    std::optional<core::KeyTapHealth> keyTap;     // none without an engine

    ReportAppState state;
    ReportSettings settings;
    std::optional<std::uint64_t> modelFileBytes;  // of reportModelPath(); none when unreadable
    std::optional<bool> secureInputEnabled;       // none where the desktop cannot tell
    std::optional<llm::ProcessStats::MemoryFootprint> memory;
    std::optional<double> uptime;
    LearningService::State learningState;
    core::LearningStats learningStats;
    std::optional<StoredFileFacts> writingConfigFile;
    std::optional<StoredFileFacts> usageFile; // none: the report runs without the usage store
    double now = 0; // wall-clock seconds since 1970, the benchmark's age is measured against it
};

// The loaded model's path, else the stored model file, else a downloaded catalogue model.
std::optional<QString> reportModelPath(const ReportAppState& state, const ReportSettings& settings);

struct SystemReportSources {
    const AppState& appState;
    const SettingsManager& settings;
    const WritingConfigStore& styles;
    const LearningService& learning;
    const llm::HardwareProfile& hardware;
    const platform::ProcessInfo& process;
    const base::Clock& clock;
    const DiagnosticsHost* host = nullptr; // none: the report runs without an engine host
    std::optional<QString> appVersion;
    std::optional<QString> buildNumber;
    const UsageInsightsStore* usage = nullptr; // none: the report has no usage ledger to name
};

SystemReportFacts gatherSystemReportFacts(const SystemReportSources& sources);
QString systemReportText(const SystemReportFacts& facts);

// The report's composed values, each one line's value.
QString modelStatusText(const ReportAppState& state);
QString benchmarkStatusText(const ReportAppState& state, double now);
QString acceptKeyText(const ReportSettings& settings);
QString eventTapText(const std::optional<core::KeyTapHealth>& health, const ReportAppState& state,
                     const ReportSettings& settings);
QString tapDisablesText(const std::optional<core::KeyTapHealth>& health);
QString keystrokesText(const std::optional<core::KeyTapHealth>& health);
QString acceptPressesText(const std::optional<core::KeyTapHealth>& health);
QString learningStateText(const LearningService::State& state);
QString learningSwitchesText(const ReportSettings& settings);
QString learningSchemaText(const LearningService::State& state, const core::LearningStats& stats);
QString learningCountsText(const LearningService::State& state, const core::LearningStats& stats);
QString learningStoreText(const LearningService::State& state, const core::LearningStats& stats);
// "ok" for a file with nothing to say; otherwise its load note and "not saved: <why>", joined by
// "; ". "—" without the store.
QString storedFileText(const std::optional<StoredFileFacts>& file);

// A byte count as a file manager writes it, in decimal units (1 KB = 1000 bytes), never through
// the locale: "0 KB", "12 KB", "1.5 MB", "1.23 GB". `withBytes` also allows "1 byte"/"512 bytes"
// below one kilobyte and writes "Zero KB" for nothing; otherwise anything under a kilobyte rounds
// to "1 KB". Negative counts are taken as 0.
QString fileByteCountText(std::int64_t bytes, bool withBytes = false);

} // namespace qb::app

#include "QuillBolt/diagnostics/SystemReport.h"

#include "Base/runtime/Clock.h"
#include "Platform/ProcessInfo.h"
#include "QuillBolt/diagnostics/InlinePrediction.h"
#include "QuillBolt/download/ModelCatalog.h"
#include "QuillBolt/insights/UsageInsightsStore.h"
#include "QuillBolt/settings/KeyRecorder.h"
#include "QuillBolt/stores/SettingsManager.h"
#include "QuillBolt/stores/WritingConfigStore.h"

#include <QFileInfo>
#include <QStringList>

#include <algorithm>
#include <cmath>

namespace qb::app {

namespace {

const QString kMissing = QString(QChar(0x2014));
constexpr std::int64_t kBuildSchemaVersion = 3;
constexpr std::int64_t kBuildRulesVersion = 1;

QString num(std::int64_t v) { return QString::number(v); }
QString num(std::uint64_t v) { return QString::number(v); }
QString num(int v) { return QString::number(v); }
// "%.0f" without the C library: QString::number always writes the C locale's digits.
QString wholeNumber(double v) { return QString::number(v, 'f', 0); }
QString onOff(bool v) { return v ? QStringLiteral("on") : QStringLiteral("off"); }
QString plural(std::int64_t n, const char* singular, const char* suffix)
{
    return QString::fromUtf8(singular) + (n == 1 ? QString() : QString::fromUtf8(suffix));
}
QString gigabytes(std::uint64_t bytes) { return wholeNumber(static_cast<double>(bytes) / 1073741824.0); }

QString inlinePredictionText(InlinePredictionStatus status)
{
    switch (status) {
    case InlinePredictionStatus::enabled:
        return QStringLiteral("on (can overlap QuillBolt's suggestions; turn it off in the desktop's keyboard or "
                              "input-method settings)");
    case InlinePredictionStatus::disabled:
        return QStringLiteral("off");
    case InlinePredictionStatus::unknown:
        break;
    }
    return QStringLiteral("unknown (this desktop has no inline predictive-text setting QuillBolt can read)");
}

QString coresText(const llm::HardwareProfile& hw)
{
    if (hw.performanceCoreCount > 0 || hw.efficiencyCoreCount > 0)
        return QStringLiteral("%1 physical (%2P + %3E)")
            .arg(num(hw.physicalCoreCount), num(hw.performanceCoreCount), num(hw.efficiencyCoreCount));
    return num(hw.physicalCoreCount) + QStringLiteral(" physical");
}

QString residencyText(const SystemReportFacts& f)
{
    if (!f.hasHost)
        return kMissing;
    switch (f.residency) {
    case DiagnosticsHost::Residency::loaded: return QStringLiteral("model in memory");
    case DiagnosticsHost::Residency::unloading: return QStringLiteral("unloading");
    case DiagnosticsHost::Residency::unloaded: return QStringLiteral("unloaded");
    case DiagnosticsHost::Residency::wedged: return QStringLiteral("unload wedged (restart needed)");
    }
    return kMissing;
}

QString healthText(const EngineHealth& health)
{
    using Kind = EngineHealth::Kind;
    switch (health.kind) {
    case Kind::paused: return health.modelUnloaded ? QStringLiteral("paused (model unloaded)") : QStringLiteral("paused (model loaded)");
    case Kind::modelNotLoaded: return QStringLiteral("model not loaded");
    case Kind::accessibilityRevoked: return QStringLiteral("accessibility permission missing");
    case Kind::modelLoading: return QStringLiteral("model loading");
    case Kind::lowMemory: return QStringLiteral("paused (low memory)");
    case Kind::modelSleeping: return QStringLiteral("sleeping (idle)");
    case Kind::healthy: return QStringLiteral("healthy");
    }
    return kMissing;
}

QString recommendedText(const llm::HardwareProfile& hw)
{
    const QString id = recommendedModelID(hw).id;
    for (const ModelOption& option : modelCatalog())
        if (option.id == id)
            return option.name;
    return id;
}

// Accepted out of shown, rounded half away from zero; none without a shown suggestion.
std::optional<std::int64_t> acceptanceRatePercent(const core::CompletionMetricsSummary& m)
{
    if (m.completionsShown < 1)
        return std::nullopt;
    return static_cast<std::int64_t>(std::round(static_cast<double>(m.accepted) * 100.0 / static_cast<double>(m.completionsShown)));
}

bool hasCompletions(const SystemReportFacts& f)
{
    return f.hasEngine && f.metrics && f.metrics->completionsShown + f.metrics->abstained > 0;
}

QString completionsText(const SystemReportFacts& f)
{
    if (!hasCompletions(f))
        return QStringLiteral("none yet this session");
    const auto& m = *f.metrics;
    QString text = num(m.completionsShown) + QStringLiteral(" shown / ") + num(m.accepted) + QStringLiteral(" accepted");
    if (const auto rate = acceptanceRatePercent(m))
        text += QStringLiteral(" (") + num(*rate) + QStringLiteral("%)");
    return text + QStringLiteral(" / ") + num(m.abstained) + QStringLiteral(" withheld");
}

QString latencyText(const SystemReportFacts& f)
{
    if (!hasCompletions(f) || !(f.metrics->averageLatencyMs > 0))
        return kMissing;
    return wholeNumber(f.metrics->averageLatencyMs) + QStringLiteral(" ms");
}

QString ago(double seconds) { return llm::ProcessStats::formatDuration(seconds) + QStringLiteral(" ago"); }

bool storeIsOpen(const LearningService::State& state)
{
    return state.kind == LearningService::State::Kind::available || state.kind == LearningService::State::Kind::readOnly;
}

// Fixed decimals with trailing zeros (and a bare point) dropped: 1.50 → "1.5", 2.0 → "2".
QString trimmedDecimal(double value, int decimals)
{
    QString text = QString::number(value, 'f', decimals);
    if (text.contains(QLatin1Char('.'))) {
        while (text.endsWith(QLatin1Char('0')))
            text.chop(1);
        if (text.endsWith(QLatin1Char('.')))
            text.chop(1);
    }
    return text;
}

class Lines {
public:
    void add(const QString& line) { m_lines << line; }
    void value(const char* label, const QString& v) { m_lines << QString::fromUtf8(label) + v; }
    void section(const char* title)
    {
        const QString t = QString::fromUtf8(title);
        m_lines << QString() << t << QString(t.size(), QLatin1Char('-'));
    }
    QString text() const { return m_lines.join(QLatin1Char('\n')); }

private:
    QStringList m_lines;
};

} // namespace

ReportAppState ReportAppState::from(const AppState& s)
{
    return {s.isModelLoaded(), s.isModelLoading(), s.loadedModelPath(), s.modelError(), s.isRunning(),
            s.isEngineSuspendedByUser(), s.suspendedModelUnloaded(), s.modelAutoUnloadReason(), s.engineBenchmark(),
            s.engineBenchmarkFailure(), s.isBenchmarkRunning(), s.engineHealth()};
}

ReportSettings ReportSettings::from(const SettingsManager& settings, const WritingConfigStore& styles)
{
    const base::UserDefaults& d = settings.defaults();
    ReportSettings r;
    r.acceptAllKeyCode = settings.acceptAllKeyCode();
    r.acceptAllModifiers = settings.acceptAllModifiers();
    r.acceptKeyOverrideCount = static_cast<int>(styles.keyOverridesByBundleID(WritingConfigStore::KeyField::acceptKeys).size());
    r.overlayEnabled = d.boolValue(QStringLiteral("quillbolt.overlayEnabled"));
    r.learningEnabled = d.boolValue(QStringLiteral("quillbolt.learning.enabled"));
    r.recallEnabled = d.boolValue(QStringLiteral("quillbolt.learning.recallEnabled"));
    r.voiceEnabled = d.boolValue(QStringLiteral("quillbolt.learning.voiceEnabled"));
    r.recallSameDay = d.boolValue(QStringLiteral("quillbolt.learning.recallSameDay"));
    r.recentContext = d.boolValue(QStringLiteral("quillbolt.learning.recentContext"));
    r.learningOptOutCount = static_cast<int>(styles.learningDisabledBundleIDs().size());
    r.resolvedModelPath = settings.resolvedModelPath();
    r.discoveredModelPath = settings.discoverDownloadedModel();
    return r;
}

std::optional<QString> reportModelPath(const ReportAppState& state, const ReportSettings& settings)
{
    if (state.loadedModelPath)
        return state.loadedModelPath;
    if (settings.resolvedModelPath)
        return settings.resolvedModelPath;
    return settings.discoveredModelPath;
}

StoredFileFacts StoredFileFacts::of(const WritingConfigStore& styles) { return {styles.loadNote(), styles.saveProblem()}; }

StoredFileFacts StoredFileFacts::of(const UsageInsightsStore& usage) { return {usage.loadNote(), usage.saveProblem()}; }

SystemReportFacts gatherSystemReportFacts(const SystemReportSources& s)
{
    SystemReportFacts f;
    f.appVersion = s.appVersion;
    f.buildNumber = s.buildNumber;
    f.inlinePrediction = currentInlinePredictionStatus();
    f.hardware = s.hardware;
    if (s.host) {
        f.hasHost = true;
        f.residency = s.host->modelResidency();
        if (const auto engine = s.host->engineDiagnostics()) {
            f.hasEngine = true;
            f.contextSize = engine->modelContextSize();
            f.metrics = engine->completionMetricsSummary();
            f.keyTap = engine->keyTapHealth();
        }
    }
    f.state = ReportAppState::from(s.appState);
    f.settings = ReportSettings::from(s.settings, s.styles);
    if (const auto path = reportModelPath(f.state, f.settings)) {
        const QFileInfo info(*path);
        if (info.isFile())
            f.modelFileBytes = static_cast<std::uint64_t>(info.size());
    }
    f.secureInputEnabled = std::nullopt; // no desktop-wide secure-input flag to read here
    f.memory = llm::ProcessStats::memoryFootprint(s.process);
    f.now = s.clock.wallSeconds();
    if (const auto start = s.process.startTime(); start && f.now - *start >= 0)
        f.uptime = f.now - *start;
    f.learningState = s.learning.state();
    f.learningStats = s.learning.stats();
    f.writingConfigFile = StoredFileFacts::of(s.styles);
    if (s.usage)
        f.usageFile = StoredFileFacts::of(*s.usage);
    return f;
}

QString systemReportText(const SystemReportFacts& f)
{
    const llm::HardwareProfile& hw = f.hardware;
    const llm::InferenceTuning tuning = llm::InferenceTuning::recommended(hw);
    const std::optional<QString> modelPath = reportModelPath(f.state, f.settings);

    Lines r;
    r.add(QStringLiteral("QuillBolt System Report"));
    r.add(QString(23, QLatin1Char('=')));
    r.value("App:    ", f.appVersion.value_or(kMissing) + QStringLiteral(" (build ") + f.buildNumber.value_or(kMissing) + QLatin1Char(')'));
    r.value("OS:     ", hw.osVersion);
    r.value("Desktop inline predictions: ", inlinePredictionText(f.inlinePrediction));

    r.section("Hardware");
    r.value("Chip:    ", hw.chipName);
    r.value("Arch:    ", hw.isArm64() ? QStringLiteral("arm64") : QStringLiteral("x86_64"));
    r.value("Memory:  ", gigabytes(hw.physicalMemoryBytes) + QStringLiteral(" GB"));
    r.value("Cores:   ", coresText(hw));
    r.value("GPU:     ", f.gpuName.value_or(kMissing) + QStringLiteral(" (unified memory: ") +
                             (f.gpuName && f.gpuUnifiedMemory ? QStringLiteral("yes") : QStringLiteral("no")) + QLatin1Char(')'));

    r.section("Inference");
    r.value("GPU offload:      ", tuning.nGpuLayers > 0 ? QStringLiteral("all layers (this build runs them on the CPU)")
                                                        : QStringLiteral("off (CPU-only)"));
    r.value("Flash attention:  ", onOff(tuning.flashAttention));
    r.value("Threads:          ", tuning.nThreads == 0 ? QStringLiteral("default") : num(std::max(tuning.nThreads, 1)));
    r.value("Context:          ", f.hasEngine && f.contextSize ? num(*f.contextSize) + QStringLiteral(" tokens (n_ctx)") : kMissing);

    r.section("Model");
    QString active = QStringLiteral("None");
    if (modelPath) {
        const auto entry = catalogEntry(*modelPath);
        active = entry ? entry->name : QStringLiteral("Custom model");
    }
    r.value("Active:       ", active);
    r.value("File:         ", modelPath ? QFileInfo(*modelPath).fileName() : kMissing);
    r.value("Status:       ", modelStatusText(f.state));
    r.value("Residency:    ", residencyText(f));
    r.value("Health:       ", healthText(f.state.health));
    r.value("Recommended:  ", recommendedText(hw));
    r.value("Core engine:  ", f.state.isRunning ? QStringLiteral("running") : QStringLiteral("stopped"));

    const std::optional<core::KeyTapHealth> tap = f.hasEngine ? f.keyTap : std::nullopt;
    r.section("Key capture");
    r.value("Event tap:      ", eventTapText(tap, f.state, f.settings));
    r.value("Disables:       ", tapDisablesText(tap));
    r.value("Secure input:   ", !f.secureInputEnabled ? kMissing
                                : *f.secureInputEnabled
                                    ? QStringLiteral("ON (an application holds the keyboard for secure entry; key "
                                                     "events bypass every key tap, so no key can reach QuillBolt)")
                                    : QStringLiteral("off"));
    r.value("Keystrokes:     ", keystrokesText(tap));
    r.value("Accept key:     ", acceptKeyText(f.settings));
    r.value("Accept presses: ", acceptPressesText(tap));

    r.section("Performance");
    r.value("Memory:       ", f.memory ? llm::ProcessStats::formatBytes(f.memory->currentBytes) + QStringLiteral(" now / ") +
                                             llm::ProcessStats::formatBytes(f.memory->peakBytes) + QStringLiteral(" peak")
                                       : kMissing);
    r.value("Uptime:       ", f.uptime ? llm::ProcessStats::formatDuration(*f.uptime) : kMissing);
    r.value("Model size:   ", modelPath && f.modelFileBytes
                                  ? llm::ProcessStats::formatBytes(*f.modelFileBytes) + QStringLiteral(" file / ") +
                                        gigabytes(hw.physicalMemoryBytes) + QStringLiteral(" GB RAM")
                                  : kMissing);
    r.value("Completions:  ", completionsText(f));
    r.value("Avg latency:  ", latencyText(f));
    r.value("Benchmark:    ", benchmarkStatusText(f.state, f.now));

    r.section("Learning");
    r.value("State:        ", learningStateText(f.learningState));
    r.value("Switches:     ", learningSwitchesText(f.settings));
    r.value("Schema:       ", learningSchemaText(f.learningState, f.learningStats));
    r.value("Counts:       ", learningCountsText(f.learningState, f.learningStats));
    r.value("Store:        ", learningStoreText(f.learningState, f.learningStats));
    r.value("Last error:   ", f.learningStats.lastError.value_or(QStringLiteral("none")));

    r.section("Files");
    r.value("Writing styles: ", storedFileText(f.writingConfigFile));
    r.value("Usage ledger:   ", storedFileText(f.usageFile));
    return r.text();
}

QString modelStatusText(const ReportAppState& s)
{
    if (s.isModelLoading)
        return QStringLiteral("Loading");
    if (s.isEngineSuspendedByUser)
        return s.suspendedModelUnloaded ? QStringLiteral("Paused (model unloaded to save memory)") : QStringLiteral("Paused (model loaded)");
    if (s.modelAutoUnloadReason == core::EngineAutoUnloadReason::memoryPressure)
        return QStringLiteral("Unloaded (low memory — reloads on typing once memory frees up)");
    if (s.modelAutoUnloadReason == core::EngineAutoUnloadReason::idle)
        return QStringLiteral("Sleeping (idle — wakes when you type)");
    if (s.modelError && !s.modelError->isEmpty())
        return s.isModelLoaded ? QStringLiteral("Loaded (warning: ") + *s.modelError + QLatin1Char(')') : QStringLiteral("Error: ") + *s.modelError;
    return s.isModelLoaded ? QStringLiteral("Loaded") : QStringLiteral("Not loaded");
}

QString benchmarkStatusText(const ReportAppState& s, double now)
{
    if (s.engineBenchmark)
        return s.engineBenchmark->summaryText(now);
    if (s.isBenchmarkRunning)
        return QStringLiteral("still running — copy this report again shortly for the result");
    if (!s.engineBenchmarkFailure)
        return QStringLiteral("not run (runs automatically when this report is copied)");
    switch (*s.engineBenchmarkFailure) {
    case core::EngineBenchmarkFailure::notReady: return QStringLiteral("not run (model not loaded)");
    case core::EngineBenchmarkFailure::interrupted: return QStringLiteral("not run (stepped aside for typing)");
    case core::EngineBenchmarkFailure::generationFailed: break;
    }
    return QStringLiteral("failed to run");
}

QString acceptKeyText(const ReportSettings& s)
{
    QString text = KeyVocabulary::displayString(s.acceptAllKeyCode, s.acceptAllModifiers);
    if (const int n = s.acceptKeyOverrideCount; n > 0)
        text += QStringLiteral(" (") + num(n) + QStringLiteral(" per-app override") + (n == 1 ? QString() : QStringLiteral("s")) + QLatin1Char(')');
    return text;
}

QString eventTapText(const std::optional<core::KeyTapHealth>& h, const ReportAppState& s, const ReportSettings& settings)
{
    if (!h)
        return kMissing;
    if (h->isInstalled && h->isEnabled)
        return QStringLiteral("installed, enabled (") + (h->onDedicatedThread ? QStringLiteral("dedicated thread") : QStringLiteral("main thread")) + QLatin1Char(')');
    if (s.isEngineSuspendedByUser)
        return QStringLiteral("off (QuillBolt is paused — expected)");
    if (!settings.overlayEnabled)
        return QStringLiteral("off (suggestions are turned off — expected)");
    if (s.health.kind == EngineHealth::Kind::accessibilityRevoked)
        return QStringLiteral("not installed (accessibility permission missing)");
    if (!h->isInstalled)
        return QStringLiteral("NOT INSTALLED while running — accept keys can't work");
    return QStringLiteral("installed but DISABLED — accept keys can't work");
}

QString tapDisablesText(const std::optional<core::KeyTapHealth>& h)
{
    if (!h)
        return kMissing;
    if (h->disableEventCount == 0)
        return QStringLiteral("none since engine start");
    return num(h->disableEventCount) + QStringLiteral(" since engine start (last ") +
           (h->secondsSinceLastDisable ? ago(*h->secondsSinceLastDisable) : QStringLiteral("unknown")) +
           QStringLiteral(", auto re-enable attempted)");
}

QString keystrokesText(const std::optional<core::KeyTapHealth>& h)
{
    if (!h)
        return kMissing;
    QString text;
    if (h->keystrokesSeen == 0) {
        text = QStringLiteral("none seen yet this engine run");
    } else {
        text = num(h->keystrokesSeen) + QStringLiteral(" seen (last ") + h->lastKeystrokeName.value_or(QStringLiteral("unnamed key"));
        if (h->secondsSinceLastKeystroke)
            text += QStringLiteral(", ") + ago(*h->secondsSinceLastKeystroke);
        text += QLatin1Char(')');
    }
    if (h->pointerPressesSeen > 0)
        text += QStringLiteral("; ") + num(h->pointerPressesSeen) + QStringLiteral(" pointer press") +
                (h->pointerPressesSeen == 1 ? QString() : QStringLiteral("es")) + QStringLiteral(" seen");
    return text;
}

QString acceptPressesText(const std::optional<core::KeyTapHealth>& h)
{
    if (!h)
        return kMissing;
    if (h->acceptKeysSeen == 0)
        return QStringLiteral("none seen yet this engine run");
    QString text = QStringLiteral("seen ") + num(h->acceptKeysSeen) + QStringLiteral(", swallowed ") + num(h->acceptPressesSwallowed) +
                   QStringLiteral(", passed through ") + num(h->acceptKeysPassedThrough);
    if (!h->acceptKeyPassThroughReasons.empty()) {
        QStringList parts;
        for (const auto& tally : h->acceptKeyPassThroughReasons)
            parts << num(tally.count) + QStringLiteral(" with ") + tally.reason;
        text += QStringLiteral(" (") + parts.join(QStringLiteral(", ")) + QLatin1Char(')');
    }
    if (h->secondsSinceLastAcceptKey)
        text += QStringLiteral("; last seen ") + ago(*h->secondsSinceLastAcceptKey);
    return text;
}

QString learningStateText(const LearningService::State& state)
{
    using Kind = LearningService::State::Kind;
    switch (state.kind) {
    case Kind::closed: return QStringLiteral("closed (Learning is off; the store is opened when it is turned on or Settings asks)");
    case Kind::opening: return QStringLiteral("opening");
    case Kind::available: return QStringLiteral("available");
    case Kind::unavailable: return QStringLiteral("unavailable (") + state.reason + QLatin1Char(')');
    case Kind::readOnly: break;
    }
    const auto& reason = state.readOnlyReason;
    if (reason.kind == core::LearningStore::ReadOnlyReason::Kind::fileNotWritable && !reason.keptFile.isEmpty())
        return QStringLiteral("read-only (") + reason.keptFile + QLatin1Char(')');
    if (reason.kind == core::LearningStore::ReadOnlyReason::Kind::fileNotWritable)
        return QStringLiteral("read-only (the file cannot be written: its permissions, owner or folder)");
    if (reason.kind == core::LearningStore::ReadOnlyReason::Kind::newerSchema)
        return QStringLiteral("read-only (the file's schema %1 is newer than this build's %2)").arg(num(reason.fileVersion), num(kBuildSchemaVersion));
    return QStringLiteral("read-only (the file's rules version %1 is newer than this build's %2)").arg(num(reason.fileVersion), num(kBuildRulesVersion));
}

QString learningSwitchesText(const ReportSettings& s)
{
    const int n = s.learningOptOutCount;
    return QStringLiteral("learning %1, recall %2, voice %3, same-day recall %4, recent context %5; %6 app%7 opted out")
        .arg(onOff(s.learningEnabled), onOff(s.recallEnabled), onOff(s.voiceEnabled), onOff(s.recallSameDay),
             onOff(s.recentContext), num(n), n == 1 ? QString() : QStringLiteral("s"));
}

QString learningSchemaText(const LearningService::State& state, const core::LearningStats& stats)
{
    if (!storeIsOpen(state))
        return QStringLiteral("build %1, rules %2 (file not open)").arg(num(kBuildSchemaVersion), num(kBuildRulesVersion));
    return QStringLiteral("file %1 / build %2, rules %3 / build %4")
        .arg(num(stats.schemaVersion), num(kBuildSchemaVersion), num(stats.rulesVersion), num(kBuildRulesVersion));
}

QString learningCountsText(const LearningService::State& state, const core::LearningStats& s)
{
    if (!storeIsOpen(state))
        return kMissing;
    return QStringLiteral("%1 events / %2 compositions / %3 phrases (%4 stable) / %5 words / %6 apps")
        .arg(num(s.eventCount), num(s.compositionCount), num(s.phraseCount), num(s.stablePhraseCount), num(s.wordCount), num(s.appCount));
}

QString learningStoreText(const LearningService::State& state, const core::LearningStats& s)
{
    if (!storeIsOpen(state))
        return kMissing;
    const std::int64_t orphaned = s.orphanedSidecarCount;
    const std::int64_t quarantined = s.quarantineCopyCount - s.orphanedSidecarCount;
    return fileByteCountText(s.fileSizeBytes) + QStringLiteral(" (log ") + fileByteCountText(s.logSizeBytes) +
           QStringLiteral("); set aside: ") + num(quarantined) + QStringLiteral(" quarantined ") + plural(quarantined, "file", "s") +
           QStringLiteral(", ") + num(orphaned) + QStringLiteral(" orphaned ") + plural(orphaned, "log", "s");
}

QString storedFileText(const std::optional<StoredFileFacts>& file)
{
    if (!file)
        return kMissing;
    QStringList parts;
    if (file->loadNote)
        parts << *file->loadNote;
    if (file->saveProblem)
        parts << QStringLiteral("not saved: ") + *file->saveProblem;
    return parts.isEmpty() ? QStringLiteral("ok") : parts.join(QStringLiteral("; "));
}

QString fileByteCountText(std::int64_t bytes, bool withBytes)
{
    const std::int64_t b = std::max<std::int64_t>(bytes, 0);
    if (b == 0)
        return withBytes ? QStringLiteral("Zero KB") : QStringLiteral("0 KB");
    if (withBytes && b < 1000)
        return num(b) + (b == 1 ? QStringLiteral(" byte") : QStringLiteral(" bytes"));
    const double d = static_cast<double>(b);
    const std::int64_t kb = std::max<std::int64_t>(std::llround(d / 1e3), 1);
    if (kb < 1000)
        return num(kb) + QStringLiteral(" KB");
    if (std::round(d / 1e5) < 10000)
        return trimmedDecimal(d / 1e6, 1) + QStringLiteral(" MB");
    return trimmedDecimal(d / 1e9, 2) + QStringLiteral(" GB");
}

} // namespace qb::app

#pragma once
// Scripted stand-ins for the engine controller, the engine host and the clipboard, recording what
// the diagnostics ask of them. Replies are held until the test delivers them.
#include "QuillBolt/diagnostics/DiagnosticsHost.h"
#include "QuillBolt/diagnostics/SystemReportCopier.h"

#include <QStringList>

#include <functional>
#include <memory>
#include <vector>

namespace qb::app::testing {

class FakeEngine final : public EngineDiagnostics {
public:
    bool hasCompletionPipeline() const override { return pipeline; }
    bool isModelLoaded() const override { return loaded; }
    std::optional<std::int64_t> modelContextSize() const override { return contextSize; }
    std::optional<core::CompletionMetricsSummary> completionMetricsSummary() const override { return metrics; }
    core::KeyTapHealth keyTapHealth() const override { return tap; }
    void reloadModel(bool retrigger, std::function<void(bool)> completion) override
    {
        reloadRetriggers.push_back(retrigger);
        pendingReload = std::move(completion);
    }
    void runEngineBenchmark(std::function<void(EngineBenchmarkOutcome)> completion) override
    {
        ++benchmarkRuns;
        pendingBenchmark = std::move(completion);
    }

    void finishReload(bool ok) { std::exchange(pendingReload, nullptr)(ok); }
    void finishBenchmark(EngineBenchmarkOutcome outcome) { std::exchange(pendingBenchmark, nullptr)(outcome); }

    bool pipeline = true;
    bool loaded = true;
    std::optional<std::int64_t> contextSize = 2048;
    std::optional<core::CompletionMetricsSummary> metrics;
    core::KeyTapHealth tap;
    std::vector<bool> reloadRetriggers;
    int benchmarkRuns = 0;
    std::function<void(bool)> pendingReload;
    std::function<void(EngineBenchmarkOutcome)> pendingBenchmark;
};

class FakeHost final : public DiagnosticsHost {
public:
    std::shared_ptr<EngineDiagnostics> engineDiagnostics() const override { return engineRef; }
    Residency modelResidency() const override { return residency; }
    void setModelResidency(Residency r) override { residency = r; }
    bool isRestarting() const override { return restarting; }
    void setCriticalResumeAttempted(bool a) override { criticalResumeAttempted = a; }
    core::EnginePressureLevel currentMemoryPressure() const override { return pressure; }
    bool isSuspendedByUser() const override { return suspended; }
    bool isEffectivelyEnabled() const override { return effectivelyEnabled; }
    bool isModelPollActive() const override { return pollActive; }
    void startModelLoadPoll() override { ++pollStarts; }
    void rearmIdleUnloadTimer() override { ++idleRearms; }

    std::shared_ptr<EngineDiagnostics> engineRef;
    Residency residency = Residency::loaded;
    bool restarting = false;
    bool criticalResumeAttempted = true;
    core::EnginePressureLevel pressure = core::EnginePressureLevel::normal;
    bool suspended = false;
    bool effectivelyEnabled = true;
    bool pollActive = false;
    int pollStarts = 0;
    int idleRearms = 0;
};

class RecordingClipboard final : public ReportClipboard {
public:
    void setText(const QString& text) override { texts << text; }
    QStringList texts;
};

} // namespace qb::app::testing

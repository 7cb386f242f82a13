#include "QuillBolt/diagnostics/SystemReportCopier.h"

#include "Base/log/Logger.h"
#include "Base/runtime/Clock.h"

#include <QClipboard>
#include <QGuiApplication>

namespace qb::app {

void QtReportClipboard::setText(const QString& text)
{
    if (QClipboard* clipboard = QGuiApplication::clipboard())
        clipboard->setText(text, QClipboard::Clipboard);
}

namespace {

// What the benchmark's completion does: the running flag falls, a failure is kept beside any
// earlier result, a result replaces the earlier one. Only AppState is touched, which outlives
// the engine, so the reply needs nothing else alive.
std::function<void(EngineBenchmarkOutcome)> benchmarkCompletion(AppState& state)
{
    return [&state](EngineBenchmarkOutcome outcome) {
        state.setIsBenchmarkRunning(false);
        if (const auto* failure = std::get_if<core::EngineBenchmarkFailure>(&outcome))
            state.setEngineBenchmarkFailure(*failure);
        else
            state.setEngineBenchmark(std::get<core::EngineBenchmark>(outcome));
    };
}

} // namespace

SystemReportCopier::SystemReportCopier(Services services)
    : m_s(std::move(services)), m_self(std::make_shared<SystemReportCopier*>(this))
{
}

SystemReportCopier::~SystemReportCopier() = default;

void SystemReportCopier::copySystemReport(std::function<void()> completion)
{
    m_wait.cancel();
    const auto& benchmark = m_s.state.engineBenchmark();
    const bool recent = benchmark && m_s.loop.clock().wallSeconds() - benchmark->capturedAt < kBenchmarkReuseSeconds;
    if (!recent && !m_s.state.isBenchmarkRunning())
        startReportBenchmark();
    if (!m_s.state.isBenchmarkRunning()) {
        copyNow(completion);
        return;
    }
    const double deadline = m_s.loop.now() + kWaitLimitSeconds;
    m_wait = m_s.loop.every(kWaitCheckSeconds, [this, deadline, completion = std::move(completion)] {
        if (m_s.state.isBenchmarkRunning() && m_s.loop.now() < deadline)
            return;
        // Cancelling releases this closure: keep what the copy needs on the stack first.
        SystemReportCopier* self = this;
        const std::function<void()> done = completion;
        self->m_wait.cancel();
        self->copyNow(done);
    });
}

void SystemReportCopier::copyNow(const std::function<void()>& completion)
{
    m_s.clipboard.setText(m_s.buildReport ? m_s.buildReport() : QString());
    if (completion)
        completion();
}

void SystemReportCopier::recordNotReady()
{
    if (m_s.state.engineBenchmarkFailure() != core::EngineBenchmarkFailure::notReady)
        m_s.state.setEngineBenchmarkFailure(core::EngineBenchmarkFailure::notReady);
}

void SystemReportCopier::runBenchmark(const std::shared_ptr<EngineDiagnostics>& engine)
{
    engine->runEngineBenchmark(benchmarkCompletion(m_s.state));
}

void SystemReportCopier::startReportBenchmark()
{
    AppState& state = m_s.state;
    if (state.isBenchmarkRunning())
        return;
    DiagnosticsHost* host = m_s.host;
    const std::shared_ptr<EngineDiagnostics> engine = host ? host->engineDiagnostics() : nullptr;
    const auto reason = state.modelAutoUnloadReason();
    if (!reason) {
        if (engine && !host->isRestarting() && host->modelResidency() == DiagnosticsHost::Residency::loaded &&
            state.isModelLoaded() && !state.isModelLoading() && !state.isEngineSuspendedByUser()) {
            state.setIsBenchmarkRunning(true);
            state.setEngineBenchmarkFailure(std::nullopt);
            runBenchmark(engine);
        } else {
            recordNotReady();
        }
        return;
    }

    const bool lowMemory = *reason == core::EngineAutoUnloadReason::memoryPressure;
    if (!engine || host->isRestarting() || host->isSuspendedByUser() || state.isModelLoading() ||
        host->modelResidency() == DiagnosticsHost::Residency::wedged ||
        (lowMemory && host->currentMemoryPressure() == core::EnginePressureLevel::critical)) {
        recordNotReady();
        return;
    }
    base::Logger::info(QStringLiteral("[LIFECYCLE] Benchmark click while model ") +
                       (lowMemory ? QStringLiteral("unloaded for low memory") : QStringLiteral("sleeping")) +
                       QStringLiteral(" — waking it (explicit demand)"));
    state.setIsBenchmarkRunning(true);
    state.setEngineBenchmarkFailure(std::nullopt);
    state.setModelAutoUnloadReason(std::nullopt);
    host->setCriticalResumeAttempted(false);
    host->setModelResidency(DiagnosticsHost::Residency::loaded);
    state.setIsModelLoading(true);

    std::weak_ptr<SystemReportCopier*> weakSelf = m_self;
    engine->reloadModel(false, [weakSelf, engine, &state](bool loaded) {
        const auto self = weakSelf.lock();
        DiagnosticsHost* currentHost = self ? (*self)->m_s.host : nullptr;
        if (!currentHost || currentHost->engineDiagnostics() != engine) {
            state.setIsBenchmarkRunning(false);
            return;
        }
        if (!loaded) {
            state.setIsBenchmarkRunning(false);
            (*self)->recordNotReady();
            return;
        }
        (*self)->runBenchmark(engine);
    });
    host->startModelLoadPoll();
    host->rearmIdleUnloadTimer();
}

} // namespace qb::app

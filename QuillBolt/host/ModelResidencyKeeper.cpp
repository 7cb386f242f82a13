#include "QuillBolt/host/ModelResidencyKeeper.h"

#include "Base/log/Logger.h"
#include "QuillBolt/app/AppState.h"
#include "QuillBolt/host/EngineHandle.h"
#include "QuillBolt/host/HostPlatform.h"
#include "QuillBolt/host/ModelLoadMarker.h"
#include "QuillBolt/host/ModelLoadPoll.h"
#include "QuillBolt/stores/SettingsManager.h"

namespace qb::app {

using base::Logger;
using core::EnginePressureLevel;

QString rawValue(ModelUnloadTrigger trigger)
{
    switch (trigger) {
    case ModelUnloadTrigger::pauseGraceExpired: return QStringLiteral("pauseGraceExpired");
    case ModelUnloadTrigger::pauseCriticalPressure: return QStringLiteral("pauseCriticalPressure");
    case ModelUnloadTrigger::memoryPressure: return QStringLiteral("memoryPressure");
    case ModelUnloadTrigger::idle: return QStringLiteral("idle");
    }
    return {};
}

QString rawValue(EnginePressureLevel level)
{
    switch (level) {
    case EnginePressureLevel::normal: return QStringLiteral("normal");
    case EnginePressureLevel::warning: return QStringLiteral("warning");
    case EnginePressureLevel::critical: return QStringLiteral("critical");
    }
    return {};
}

ModelResidencyKeeper::ModelResidencyKeeper(Services services) : m_s(std::move(services))
{
    m_lastCompletionDemandAt = m_s.platform.bootClock();
}

// The engine's memory rules, rebuilt from the user's idle override (0 when unset) each time the
// keeper decides: every unload and resume decision is the policy's.
core::EngineMemoryPolicy ModelResidencyKeeper::memoryPolicy() const
{
    const double override = m_s.settings.defaults().doubleValue(idleOverrideKey);
    return core::EngineMemoryPolicy(override > 0 ? std::optional(override) : std::nullopt);
}

void ModelResidencyKeeper::engineStarted(bool loaded)
{
    m_residency = loaded ? ModelResidency::loaded : ModelResidency::unloaded;
    m_s.state.setIsEngineSuspendedByUser(m_s.isSuspendedByUser());
    m_s.state.setSuspendedModelUnloaded(m_residency == ModelResidency::unloaded);
    m_s.state.setModelAutoUnloadReason(std::nullopt);
    m_activeUnloadTrigger.reset();
    m_criticalResumeAttempted = false;
    m_lastCompletionDemandAt = m_s.platform.bootClock();
}

void ModelResidencyKeeper::stop()
{
    cancelUnloadTimers();
    m_idleTimer.cancel();
    m_pressureSubscription.cancel();
}

void ModelResidencyKeeper::applyEngineActiveState()
{
    EngineHandle* engine = m_s.engine.get();
    if (!engine)
        return;
    const bool enabled = m_s.isEffectivelyEnabled();
    const bool wasSuspended = m_s.state.isEngineSuspendedByUser();
    engine->setEngineSuspended(!enabled);
    const bool suspended = m_s.isSuspendedByUser();
    m_s.state.setIsEngineSuspendedByUser(suspended);
    m_s.state.setSuspendedModelUnloaded(m_residency == ModelResidency::unloaded);
    if (enabled) {
        cancelUnloadTimers();
        if (wasSuspended && !suspended)
            resumeAfterCriticalPressure();
        reloadModelOnResume(false);
    } else if (suspended) {
        scheduleSuspensionUnload();
    } else {
        cancelUnloadTimers();
    }
    rearmIdleUnloadTimer();
}

void ModelResidencyKeeper::scheduleSuspensionUnload()
{
    if (m_modelUnloadTimer.isValid() || m_residency != ModelResidency::loaded || !m_s.engine ||
        !m_s.engine->hasCompletionPipeline())
        return;
    Logger::info(QStringLiteral("[LIFECYCLE] Suspension is pause/master-off — model unloads in 300s unless resumed"));
    m_modelUnloadTimer = m_s.loop.after(kSuspensionUnloadDelay, [this] {
        if (m_s.isSuspendedByUser())
            unloadModel(ModelUnloadTrigger::pauseGraceExpired);
    });
}

void ModelResidencyKeeper::cancelUnloadTimers()
{
    m_modelUnloadTimer.cancel();
    m_unloadWatchdog.cancel();
}

void ModelResidencyKeeper::resumeAfterCriticalPressure()
{
    using Action = core::EngineMemoryPolicy::ExplicitResumeAction;
    switch (memoryPolicy().explicitResumeAction(m_s.state.modelAutoUnloadReason(), m_pressure, m_criticalResumeAttempted)) {
    case Action::none:
        return;
    case Action::stayUnloadedRememberAttempt:
        m_criticalResumeAttempted = true;
        Logger::info(QStringLiteral("[PRESSURE] Explicit resume during persistent critical pressure — staying unloaded; "
                                    "a second resume will reload"));
        return;
    case Action::reloadNow:
        m_s.state.setModelAutoUnloadReason(std::nullopt);
        m_criticalResumeAttempted = false;
        return;
    }
}

void ModelResidencyKeeper::reloadModelOnResume(bool demand)
{
    EngineHandle* engine = m_s.engine.get();
    if (m_s.state.modelAutoUnloadReason() || !engine)
        return;
    if ((m_residency == ModelResidency::unloading || m_residency == ModelResidency::unloaded) &&
        engine->hasCompletionPipeline()) {
        const bool wasUnloading = m_residency == ModelResidency::unloading;
        m_residency = ModelResidency::loaded;
        m_s.state.setIsModelLoading(true);
        m_s.state.setSuspendedModelUnloaded(false);
        Logger::info(QStringLiteral("[LIFECYCLE] Resume — reloading model") +
                     (wasUnloading ? QStringLiteral(" (queued behind in-flight unload drain)") : QString()));
        if (m_s.pendingModelPath)
            m_s.loadMarker.loadStarting(*m_s.pendingModelPath);
        engine->reloadModel(demand, {});
        m_s.poll.start();
    } else if (m_residency == ModelResidency::wedged) {
        Logger::error(QStringLiteral("[LIFECYCLE] Resume with a wedged inference queue — rebuilding the engine instead of "
                                     "enqueueing on it"));
        m_s.restartEngine();
    }
}

void ModelResidencyKeeper::noteCompletionDemand()
{
    m_lastCompletionDemandAt = m_s.platform.bootClock();
    const auto reason = m_s.state.modelAutoUnloadReason();
    if (!m_s.engine || m_s.isSuspendedByUser() || !reason)
        return;
    if (*reason == core::EngineAutoUnloadReason::memoryPressure && m_pressure == EnginePressureLevel::critical) {
        Logger::info(QStringLiteral("[PRESSURE] User demand while pressure is still critical — reload deferred"));
        return;
    }
    Logger::info(QStringLiteral("[LIFECYCLE] User demand while model %1 — reloading")
                     .arg(*reason == core::EngineAutoUnloadReason::idle ? QStringLiteral("sleeping")
                                                                        : QStringLiteral("unloaded for low memory")));
    m_s.state.setModelAutoUnloadReason(std::nullopt);
    m_criticalResumeAttempted = false;
    reloadModelOnResume(true);
    rearmIdleUnloadTimer();
}

void ModelResidencyKeeper::unloadModel(ModelUnloadTrigger trigger)
{
    if (m_residency != ModelResidency::loaded || !m_s.engine)
        return;
    cancelUnloadTimers();
    m_s.lastWorkingModel.record(m_s.engine->modelLoadOutcome(), m_s.pendingModelPath);
    if (m_s.state.isModelLoading()) {
        m_s.poll.cancel();
        m_s.state.setIsModelLoading(false);
    }
    m_residency = ModelResidency::unloading;
    m_activeUnloadTrigger = trigger;
    Logger::info(QStringLiteral("[LIFECYCLE] Unloading model (trigger: %1, footprint before: %2 MB)")
                     .arg(rawValue(trigger))
                     .arg(m_s.platform.footprintMiB()));
    m_unloadWatchdog = m_s.loop.after(kWatchdogSeconds, [this] { unloadWatchdogFired(); });
    std::weak_ptr<bool> alive = m_alive;
    std::weak_ptr<EngineHandle> target = m_s.engine;
    m_s.engine->unloadModel([this, alive, target] {
        if (alive.lock())
            unloadCompleted(target);
    });
}

void ModelResidencyKeeper::unloadCompleted(const std::weak_ptr<EngineHandle>& target)
{
    const auto engine = target.lock();
    if (!engine || engine != m_s.engine)
        return;
    m_unloadWatchdog.cancel();
    m_s.loadMarker.loadEnded(); // a load still running when the unload was asked has ended before it
    if (m_residency != ModelResidency::loaded) {
        if (m_residency == ModelResidency::wedged)
            Logger::info(QStringLiteral("[LIFECYCLE] Wedged unload drain completed late — recovered"));
        m_residency = ModelResidency::unloaded;
        m_s.state.setIsModelLoaded(false);
        m_s.state.setIsModelLoading(false);
        m_s.state.setSuspendedModelUnloaded(m_s.state.isEngineSuspendedByUser());
        std::optional<core::EngineAutoUnloadReason> reason;
        if (m_activeUnloadTrigger == ModelUnloadTrigger::memoryPressure)
            reason = core::EngineAutoUnloadReason::memoryPressure;
        else if (m_activeUnloadTrigger == ModelUnloadTrigger::idle)
            reason = core::EngineAutoUnloadReason::idle;
        m_s.state.setModelAutoUnloadReason(reason);
        Logger::info(QStringLiteral("[LIFECYCLE] Model unloaded — footprint now %1 MB").arg(m_s.platform.footprintMiB()));
    }
    m_activeUnloadTrigger.reset();
    rearmIdleUnloadTimer();
}

void ModelResidencyKeeper::unloadWatchdogFired()
{
    if (m_residency != ModelResidency::unloading)
        return;
    m_residency = ModelResidency::wedged;
    m_activeUnloadTrigger.reset();
    Logger::error(QStringLiteral("[LIFECYCLE] Model unload did not complete within 10s — inference queue presumed wedged; "
                                 "memory NOT freed"));
    if (!m_s.state.isModelLoading() && m_s.isSuspendedByUser())
        return;
    m_s.restartEngine();
}

// ---- Memory pressure and idle sleep --------------------------------------------------------------

void ModelResidencyKeeper::startPressureMonitoring()
{
    if (m_pressureStarted)
        return;
    m_pressureStarted = true;
    m_pressureSubscription = m_s.platform.pressure.start([this](EnginePressureLevel level) { handleMemoryPressureEvent(level); });
    Logger::info(QStringLiteral("[PRESSURE] Memory-pressure monitoring started"));
}

void ModelResidencyKeeper::handleMemoryPressureEvent(EnginePressureLevel level)
{
    if (level != m_pressure)
        Logger::info(QStringLiteral("[PRESSURE] System memory pressure → %1 (footprint: %2 MB)")
                         .arg(rawValue(level))
                         .arg(m_s.platform.footprintMiB()));
    m_pressure = level;
    if (memoryPolicy().pressureEventAction(level, m_residency == ModelResidency::loaded) ==
        core::EngineMemoryPolicy::PressureEventAction::unloadNow)
        unloadModel(m_s.isSuspendedByUser() ? ModelUnloadTrigger::pauseCriticalPressure : ModelUnloadTrigger::memoryPressure);
    if (level != EnginePressureLevel::critical)
        m_criticalResumeAttempted = false;
    checkIdleUnload();
    rearmIdleUnloadTimer();
}

void ModelResidencyKeeper::checkIdleUnload()
{
    const double elapsed = m_s.platform.bootClock() - m_lastCompletionDemandAt;
    if (!memoryPolicy().shouldUnloadForIdle(m_pressure, m_residency == ModelResidency::loaded, m_s.isSuspendedByUser(),
                                            elapsed))
        return;
    Logger::info(QStringLiteral("[LIFECYCLE] No completion demand for %1s (pressure: %2) — model going to sleep")
                     .arg(static_cast<long long>(elapsed))
                     .arg(rawValue(m_pressure)));
    unloadModel(ModelUnloadTrigger::idle);
}

void ModelResidencyKeeper::rearmIdleUnloadTimer()
{
    if (!m_s.isSuspendedByUser() && m_residency == ModelResidency::loaded && m_s.engine) {
        if (!m_idleTimer.isValid())
            m_idleTimer = m_s.loop.every(kIdleCheckInterval, [this] { checkIdleUnload(); });
    } else {
        m_idleTimer.cancel();
    }
}

} // namespace qb::app

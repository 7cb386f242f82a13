#pragma once
// Decides when the engine's model may stay in memory, and carries out each unload and reload: a
// pause or master switch held past its grace period, system memory pressure, an idle spell with
// no completion demand, and a resume or a user's demand that brings the model back. An unload
// that does not finish within its watchdog marks the inference queue wedged, and the engine is
// rebuilt rather than queued on again. Every decision is the engine memory policy's. Main thread
// only; every timer and subscription is a member.
#include "AutoCompleteCore/configuration/EngineMemoryPolicy.h"
#include "Base/runtime/MainLoop.h"
#include "Base/runtime/NotificationCenter.h"
#include "LlamaLLM/ModelSelectionResolver.h"
#include "QuillBolt/diagnostics/DiagnosticsHost.h"

#include <QString>

#include <functional>
#include <memory>
#include <optional>

namespace qb::app {

class AppState;
class EngineHandle;
class ModelLoadMarker;
class ModelLoadPoll;
class SettingsManager;
struct HostPlatform;

// Whether the engine's model is in memory as far as the host knows.
using ModelResidency = DiagnosticsHost::Residency;
// Why the host unloads the model.
enum class ModelUnloadTrigger { pauseGraceExpired, pauseCriticalPressure, memoryPressure, idle };
QString rawValue(ModelUnloadTrigger trigger);
QString rawValue(core::EnginePressureLevel level);

class ModelResidencyKeeper {
public:
    static constexpr double kSuspensionUnloadDelay = 300;
    static constexpr double kWatchdogSeconds = 10;
    static constexpr double kIdleCheckInterval = 60;
    static inline const QString idleOverrideKey = QStringLiteral("idleUnloadSecondsOverride");

    struct Services {
        base::MainLoop& loop;
        SettingsManager& settings;
        AppState& state;
        HostPlatform& platform;
        // The host's engine (null while there is none) and what it is loading.
        const std::shared_ptr<EngineHandle>& engine;
        ModelLoadMarker& loadMarker;
        llm::LastWorkingModel& lastWorkingModel;
        const std::optional<QString>& pendingModelPath;
        ModelLoadPoll& poll;
        std::function<bool()> isSuspendedByUser;
        std::function<bool()> isEffectivelyEnabled;
        // Rebuilds the engine (a wedged inference queue).
        std::function<void()> restartEngine;
    };

    explicit ModelResidencyKeeper(Services services);
    ModelResidencyKeeper(const ModelResidencyKeeper&) = delete;
    ModelResidencyKeeper& operator=(const ModelResidencyKeeper&) = delete;

    // A new engine starts, with its model loading (`loaded`) or without it.
    void engineStarted(bool loaded);
    // Suspends or resumes the engine as the settings, the pause and full screen say, and
    // schedules or cancels the unload that goes with it.
    void applyEngineActiveState();
    // The engine asked for a completion: the idle clock starts again, and a model put to sleep
    // comes back.
    void noteCompletionDemand();
    void unloadModel(ModelUnloadTrigger trigger);
    // Follows the system's memory pressure (once).
    void startPressureMonitoring();
    // Runs the idle check while a loaded model could go to sleep.
    void rearmIdleUnloadTimer();
    // Cancels a scheduled unload and its watchdog.
    void cancelUnloadTimers();
    // Cancels every timer and the pressure subscription (the program quits).
    void stop();

    ModelResidency residency() const { return m_residency; }
    void setResidency(ModelResidency residency) { m_residency = residency; }
    void setCriticalResumeAttempted(bool attempted) { m_criticalResumeAttempted = attempted; }
    core::EnginePressureLevel pressure() const { return m_pressure; }
    bool isIdleTimerRunning() const { return m_idleTimer.isValid(); }

private:
    core::EngineMemoryPolicy memoryPolicy() const;
    void scheduleSuspensionUnload();
    void resumeAfterCriticalPressure();
    void reloadModelOnResume(bool demand);
    void unloadCompleted(const std::weak_ptr<EngineHandle>& engine);
    void unloadWatchdogFired();
    void handleMemoryPressureEvent(core::EnginePressureLevel level);
    void checkIdleUnload();

    Services m_s;
    ModelResidency m_residency = ModelResidency::unloaded;
    std::optional<ModelUnloadTrigger> m_activeUnloadTrigger;
    bool m_criticalResumeAttempted = false;
    double m_lastCompletionDemandAt = 0; // boot clock
    base::Timer m_modelUnloadTimer;
    base::Timer m_unloadWatchdog;
    base::Subscription m_pressureSubscription;
    bool m_pressureStarted = false;
    core::EnginePressureLevel m_pressure = core::EnginePressureLevel::normal;
    base::Timer m_idleTimer;
    std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);
};

} // namespace qb::app

#pragma once
// The engine host: owns the one running engine for the program's whole life. It creates the
// engine from the settings, the writing configuration and the environment, pushes every live
// setting into it, restarts it when the model file or the overlay switch changes, decides when the
// model may stay in memory (timed pause, idle sleep, memory pressure, an inference queue that
// stops answering), follows model loads into the application state, watches the accessibility
// permission, the frontmost application and full screen, and stops everything in order when the
// program quits. It is also what the diagnostics and the status tab act on: the system report's
// copy with its benchmark, the "[DIAG]" dumps at the engine's lifecycle points, and the
// inline-prediction status. Main thread only; every timer and subscription is a member, so nothing
// the host scheduled outlives it.
#include "Base/runtime/MainLoop.h"
#include "LlamaLLM/ModelSelectionResolver.h"
#include "Platform/Workspace.h"
#include "QuillBolt/diagnostics/DiagnosticsHost.h"
#include "QuillBolt/diagnostics/StatusActions.h"
#include "QuillBolt/host/CoreRestart.h"
#include "QuillBolt/host/EngineHandle.h"
#include "QuillBolt/host/FrontmostWatch.h"
#include "QuillBolt/host/HostPlatform.h"
#include "QuillBolt/host/LaunchPanels.h"
#include "QuillBolt/host/LiveSettings.h"
#include "QuillBolt/host/ModelLoadMarker.h"
#include "QuillBolt/host/ModelLoadPoll.h"
#include "QuillBolt/host/ModelResidencyKeeper.h"
#include "QuillBolt/host/PermissionWatch.h"
#include "QuillBolt/host/TaskbarPolicy.h"
#include "QuillBolt/host/TimedPause.h"
#include "QuillBolt/stores/SettingsSnapshot.h"

#include <QString>
#include <QStringList>

#include <functional>
#include <memory>
#include <optional>

namespace qb::base { class NotificationCenter; }
namespace qb::core { class LearningProviding; }

namespace qb::app {

class AppState;
class LearningEngineLink;
class LearningService;
class ReportClipboard;
class SettingsManager;
class SystemReportCopier;
class WritingConfigStore;

// What the host asks of the learning service (normally bound to LearningService by bind()).
struct HostLearning {
    core::LearningProviding* provider = nullptr;
    std::function<void(const std::shared_ptr<LearningEngineLink>&)> setCore;
    std::function<bool()> hasCore;
    std::function<void()> refreshLexicon;
    std::function<bool()> isAvailable; // the store is open for writing
    std::function<void(const std::optional<QString>& bundleID)> prewarm;
    std::function<void()> discardMigrationMarker;

    static HostLearning bind(LearningService& service);
};

// The host composes one collaborator per job and keeps only the wiring between them: the engine
// it creates and stops, and the calls each collaborator makes into the others.
class QuillBoltAppDelegate final : public DiagnosticsHost, public StatusActions {
public:
    static constexpr double kSuspensionUnloadDelay = ModelResidencyKeeper::kSuspensionUnloadDelay;
    static constexpr double kWatchdogSeconds = ModelResidencyKeeper::kWatchdogSeconds;
    static constexpr double kRestartDebounce = CoreRestart::kDebounce;
    static constexpr double kShortcutPushDelay = LiveSettings::kShortcutPushDelay;
    static constexpr double kIdleCheckInterval = ModelResidencyKeeper::kIdleCheckInterval;
    static constexpr double kPollStep = ModelLoadPoll::kStep;
    static constexpr int kPollLimit = ModelLoadPoll::kLimit;
    static constexpr double kPanelDelay = LaunchPanels::kPanelDelay;
    static constexpr double kLearningIntroDelay = LaunchPanels::kLearningIntroDelay;
    static constexpr double kLearningIntroSeenAfter = LaunchPanels::kLearningIntroSeenAfter;
    static constexpr double kPauseWallCheckInterval = TimedPause::kWallCheckInterval;
    static inline const QString idleOverrideKey = ModelResidencyKeeper::idleOverrideKey;
    static inline const QString openSettingsNotification = QStringLiteral("QuillBolt.openSettings");
    static inline const QString dismissOnboardingNotification = QStringLiteral("QuillBolt.dismissOnboarding");
    static inline const QString noModelText = ModelLoadPoll::noModelText;
    static inline const QString pollTimeoutText = ModelLoadPoll::timeoutText;
    // %1: the model's file name.
    static inline const QString crashedLoadText = QStringLiteral(
        "QuillBolt quit unexpectedly while loading %1, so it was not loaded again. Choose a model in "
        "Settings → Model to try again.");

    struct Services {
        base::MainLoop& loop;
        base::NotificationCenter& notifications;
        SettingsManager& settings;
        WritingConfigStore& styles;
        AppState& state;
        HostLearning learning;
        // The engine's usage events land here (the usage store's record).
        EngineHandle::UsageRecorder recordUsage;
        // Writes the usage ledger now (at termination).
        std::function<void()> flushUsage;
        HostPlatform platform;
        EngineFactory makeEngine;
        QStringList arguments; // the program's arguments ("--open-settings")
        // Where copySystemReport puts the report, and the report for this host at the moment of
        // copying. Without a clipboard a copy only runs its completion.
        ReportClipboard* reportClipboard = nullptr;
        std::function<QString(const DiagnosticsHost& host)> systemReport;
        // The note of a model load under way (ModelLoadMarker) and the memory of verified model
        // files; empty: no note is kept, so a model whose load ends the program is loaded again at
        // the next start.
        QString modelLoadMarkerPath = {};
        QString verifiedModelsPath = {};
    };

    explicit QuillBoltAppDelegate(Services services);
    ~QuillBoltAppDelegate() override;
    QuillBoltAppDelegate(const QuillBoltAppDelegate&) = delete;
    QuillBoltAppDelegate& operator=(const QuillBoltAppDelegate&) = delete;

    // --- Launch and termination ------------------------------------------------------------------
    void applicationDidFinishLaunching();
    // Flushes both stores, stops every timer and observer, lets the engine shut down. Idempotent.
    // `drained` (may be empty) runs on the main thread once the engine's model work has stopped
    // (at once without an engine).
    void applicationWillTerminate(std::function<void()> drained = {});
    // Reopening the running program: returns whether the default handling should run.
    bool applicationShouldHandleReopen(bool hasVisibleWindows);
    bool isReadyForSettings() const;

    // --- Engine creation ---------------------------------------------------------------------------
    struct ModelChoice {
        std::optional<QString> path;
        std::optional<llm::ModelFormat> format;
        std::optional<QString> message;
    };
    ModelChoice validateSelectedModel() const;
    void startCoreServices();
    void stopCoreServices(std::function<void()> completion);
    bool isSuspendedByUser() const override;
    bool isEffectivelyEnabled() const override;
    static bool environmentFlag(const std::optional<QString>& value, bool fallback);

    // --- Settings window and changes ---------------------------------------------------------------
    void openSettingsWindow(bool selectGeneralWhenNoTab, std::optional<SettingsTab> tab);
    void settingsWindowClosed();
    std::optional<QString> effectiveBundleID() const { return m_liveSettings.effectiveBundleID(); }

    // --- Residency ---------------------------------------------------------------------------------
    void unloadModel(ModelUnloadTrigger trigger) { m_residencyKeeper.unloadModel(trigger); }
    void restartCoreSequentially() { m_restart.restart(); }

    // --- Permission and model-load poll --------------------------------------------------------------
    void requestAccessibilityPermission() override { m_permission.request(); }
    void checkAccessibilityPermission() override { m_permission.check(); }
    void startModelLoadPoll() override { m_poll.start(); }
    // Asks for the access the way requestAccessibilityPermission does (the desktop has no settings
    // page of its own for it) and tells the user what came of it.
    void openAccessibilitySettings() override;

    // --- Timed pause ---------------------------------------------------------------------------------
    void schedulePauseResumeTimer(double seconds) { m_pause.pauseFor(seconds); }
    void pauseUntilTomorrow() { m_pause.pauseUntilTomorrow(); }
    void endPause() { m_pause.end(); }

    // --- Diagnostics and the status tab --------------------------------------------------------------
    // Re-reads the desktop's inline-prediction preference into AppState (at launch, on every
    // activation of another application, when the status tab comes on screen).
    void refreshInlinePredictionStatus() override;
    // Puts the system report on the clipboard, with a recent benchmark (run first when needed).
    void copySystemReport(std::function<void()> completion) override;
    // The one adapter over the running engine; null while there is none.
    std::shared_ptr<EngineDiagnostics> engineDiagnostics() const override { return m_engineDiagnostics; }
    void setModelResidency(ModelResidency residency) override { m_residencyKeeper.setResidency(residency); }
    void setCriticalResumeAttempted(bool attempted) override { m_residencyKeeper.setCriticalResumeAttempted(attempted); }
    bool isModelPollActive() const override { return m_poll.isActive(); }
    void rearmIdleUnloadTimer() override { m_residencyKeeper.rearmIdleUnloadTimer(); }

    // --- Observation (status report, tests) ----------------------------------------------------------
    EngineHandle* engine() const { return m_engine.get(); }
    ModelResidency modelResidency() const override { return m_residencyKeeper.residency(); }
    core::EnginePressureLevel currentMemoryPressure() const override { return m_residencyKeeper.pressure(); }
    const llm::LastWorkingModel& lastWorkingModel() const { return m_lastWorkingModel; }
    const std::optional<QString>& pendingModelPath() const { return m_pendingModelPath; }
    bool isRestarting() const override { return m_restart.isRestarting(); }
    bool isIdleTimerRunning() const { return m_residencyKeeper.isIdleTimerRunning(); }
    bool isShownInTaskbar() const { return m_taskbar.isShownInTaskbar(); }
    bool hasTerminated() const { return m_terminated; }

private:
    void createCoreAfterRestart();
    void applyEngineActiveState() { m_residencyKeeper.applyEngineActiveState(); }
    void observeChanges();
    void handleSettingsChanged();
    void handleModelDownloadCompleted(const std::optional<QString>& path);
    void otherAppInFront();
    // A model was chosen in the settings: a model the last run died loading may load again.
    void modelChosen();
    void logDiagnostics(const QString& reason) const;

    Services m_s;
    std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);
    std::shared_ptr<EngineHandle> m_engine;
    std::shared_ptr<EngineDiagnostics> m_engineDiagnostics; // made with m_engine, dropped with it
    bool m_launched = false;
    bool m_terminated = false;

    // Engine creation.
    ModelLoadMarker m_loadMarker;
    // The model the last run died loading, not loaded until a model is chosen in the settings.
    std::optional<QString> m_crashedModel;
    std::optional<QString> m_pendingModelPath;
    llm::LastWorkingModel m_lastWorkingModel;
    SettingsSnapshot m_lastSettingsSnapshot;

    // One collaborator per job; each owns its timers and subscriptions.
    ModelLoadPoll m_poll;
    CoreRestart m_restart;
    ModelResidencyKeeper m_residencyKeeper;
    LiveSettings m_liveSettings;
    TaskbarPolicy m_taskbar;
    PermissionWatch m_permission;
    TimedPause m_pause;
    FrontmostWatch m_frontmost;
    LaunchPanels m_panels;

    // Change observers.
    base::Subscription m_settingsSubscription;
    base::Subscription m_writingConfigSubscription;
    base::Subscription m_downloadSubscription;
    base::Subscription m_openSettingsSubscription;
    base::Subscription m_dismissOnboardingSubscription;

    // Diagnostics. The copier is declared last so it goes first: a copy waiting for its benchmark
    // never runs on a host that is being destroyed.
    std::unique_ptr<SystemReportCopier> m_reportCopier;
};

} // namespace qb::app

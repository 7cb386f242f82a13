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
#include "AutoCompleteCore/configuration/EngineMemoryPolicy.h"
#include "Base/runtime/MainLoop.h"
#include "LlamaLLM/ModelSelectionResolver.h"
#include "Platform/Workspace.h"
#include "QuillBolt/diagnostics/DiagnosticsHost.h"
#include "QuillBolt/diagnostics/StatusActions.h"
#include "QuillBolt/host/EngineHandle.h"
#include "QuillBolt/host/HostPlatform.h"
#include "QuillBolt/host/ModelLoadMarker.h"
#include "QuillBolt/stores/SettingsSnapshot.h"

#include <QString>
#include <QStringList>

#include <cstdint>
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

// Whether the engine's model is in memory as far as the host knows.
using ModelResidency = DiagnosticsHost::Residency;
// Why the host unloads the model.
enum class ModelUnloadTrigger { pauseGraceExpired, pauseCriticalPressure, memoryPressure, idle };
QString rawValue(ModelUnloadTrigger trigger);
QString rawValue(core::EnginePressureLevel level);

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

class QuillBoltAppDelegate final : public DiagnosticsHost, public StatusActions {
public:
    static constexpr double kSuspensionUnloadDelay = 300;
    static constexpr double kWatchdogSeconds = 10;
    static constexpr double kRestartDebounce = 0.5;
    static constexpr double kShortcutPushDelay = 0.15;
    static constexpr double kIdleCheckInterval = 60;
    static constexpr double kPollStep = 0.5;
    static constexpr int kPollLimit = 240;
    static constexpr double kPanelDelay = 0.8;
    static constexpr double kLearningIntroDelay = 1.2;
    // A learning introduction closed other than by its buttons counts as seen after this long.
    static constexpr double kLearningIntroSeenAfter = 1.5;
    // While a timed pause runs, its end is also checked against the wall clock this often, so a
    // pause that ended while the machine slept ends soon after waking even without a wake signal.
    static constexpr double kPauseWallCheckInterval = 15;
    static inline const QString idleOverrideKey = QStringLiteral("idleUnloadSecondsOverride");
    static inline const QString openSettingsNotification = QStringLiteral("QuillBolt.openSettings");
    static inline const QString dismissOnboardingNotification = QStringLiteral("QuillBolt.dismissOnboarding");
    static inline const QString noModelText =
        QStringLiteral("No model is loaded. Open Settings → Model to download or select one.");
    static inline const QString pollTimeoutText = QStringLiteral(
        "The model didn't finish loading. Try restarting QuillBolt, or choose a smaller model in Settings → Model.");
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

    // --- Settings window, taskbar policy, changes -----------------------------------------------------
    void openSettingsWindow(bool selectGeneralWhenNoTab, std::optional<SettingsTab> tab);
    void settingsWindowClosed();
    void applyTaskbarPolicy();
    void handleSettingsChanged();
    void handleModelDownloadCompleted(const std::optional<QString>& path);
    void scheduleCoreRestart();

    // --- Live settings -----------------------------------------------------------------------------
    std::optional<QString> effectiveBundleID() const;
    core::EffectiveConfig makeEffectiveConfig() const;
    void pushWritingConfigToEngine();
    void pushShortcutBindings();
    void scheduleShortcutPush();
    void pushGhostTextAppearance(bool force);
    void pushContextToggles();

    // --- Residency -----------------------------------------------------------------------------------
    void applyEngineActiveState();
    void noteCompletionDemand();
    void unloadModel(ModelUnloadTrigger trigger);
    void restartCoreSequentially();

    // --- Memory pressure and idle sleep --------------------------------------------------------------
    void handleMemoryPressureEvent(core::EnginePressureLevel level);
    void checkIdleUnload();

    // --- Permission and model-load poll --------------------------------------------------------------
    void requestAccessibilityPermission() override;
    void checkAccessibilityPermission() override;
    void startModelLoadPoll() override;
    // Asks for the access the way requestAccessibilityPermission does (the desktop has no settings
    // page of its own for it) and tells the user what came of it.
    void openAccessibilitySettings() override;

    // --- Timed pause, frontmost application, full screen ---------------------------------------------
    void schedulePauseResumeTimer(double seconds);
    void pauseUntilTomorrow();
    void endPause();
    void handleWake();
    void handleFrontmostAppChange();
    void checkFrontmostFullScreen();
    // The frontmost application, with the program's own identifier on its own windows.
    std::optional<platform::RunningApplication> frontmostApplication() const;
    void applyFullScreenState(bool isFullScreen);

    // --- Diagnostics and the status tab --------------------------------------------------------------
    // Re-reads the desktop's inline-prediction preference into AppState (at launch, on every
    // activation of another application, when the status tab comes on screen).
    void refreshInlinePredictionStatus() override;
    // Puts the system report on the clipboard, with a recent benchmark (run first when needed).
    void copySystemReport(std::function<void()> completion) override;
    // The one adapter over the running engine; null while there is none.
    std::shared_ptr<EngineDiagnostics> engineDiagnostics() const override { return m_engineDiagnostics; }
    void setModelResidency(ModelResidency residency) override { m_residency = residency; }
    void setCriticalResumeAttempted(bool attempted) override { m_criticalResumeAttempted = attempted; }
    bool isModelPollActive() const override { return m_pollTimer.isValid(); }
    void rearmIdleUnloadTimer() override;

    // --- Observation (status report, tests) ----------------------------------------------------------
    EngineHandle* engine() const { return m_engine.get(); }
    ModelResidency modelResidency() const override { return m_residency; }
    core::EnginePressureLevel currentMemoryPressure() const override { return m_pressure; }
    const llm::LastWorkingModel& lastWorkingModel() const { return m_lastWorkingModel; }
    const std::optional<QString>& pendingModelPath() const { return m_pendingModelPath; }
    bool isRestarting() const override { return m_isRestarting; }
    bool isIdleTimerRunning() const { return m_idleTimer.isValid(); }
    bool isShownInTaskbar() const { return m_shownInTaskbar; }
    bool hasTerminated() const { return m_terminated; }

private:
    void cancelModelUnloadTimer();
    void scheduleSuspensionUnload();
    void resumeAfterCriticalPressure();
    void reloadModelOnResume(bool demand);
    void unloadCompleted(const std::weak_ptr<EngineHandle>& engine);
    void unloadWatchdogFired();
    void createCoreAfterRestart();
    void startMemoryPressureMonitoring();
    void startAccessibilityPermissionWatch();
    void pollStep();
    void endPoll();
    void startAppSwitchObservers();
    void observeChanges();
    void writingConfigChanged();
    // A model was chosen in the settings: a model the last run died loading may load again.
    void modelChosen();
    void scheduleLearningIntro();
    bool isLearningIntroDue() const;
    void showLearningIntroPanel();
    void closeLearningIntro(std::optional<bool> enableLearning, bool openSettings, bool markShown);
    void rearmPauseWallCheck();
    QSet<QString> suppressedBundleIDs() const;
    core::GlobalDefaults globalDefaults() const;
    void logDiagnostics(const QString& reason) const;
    double now() const;

    Services m_s;
    std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);
    std::shared_ptr<EngineHandle> m_engine;
    std::shared_ptr<EngineDiagnostics> m_engineDiagnostics; // made with m_engine, dropped with it
    bool m_launched = false;
    bool m_terminated = false;

    // Engine creation and residency.
    ModelLoadMarker m_loadMarker;
    // The model the last run died loading, not loaded until a model is chosen in the settings.
    std::optional<QString> m_crashedModel;
    std::optional<QString> m_pendingModelPath;
    llm::LastWorkingModel m_lastWorkingModel;
    ModelResidency m_residency = ModelResidency::unloaded;
    std::optional<ModelUnloadTrigger> m_activeUnloadTrigger;
    bool m_criticalResumeAttempted = false;
    double m_lastCompletionDemandAt = 0; // boot clock
    base::Timer m_modelUnloadTimer;
    base::Timer m_unloadWatchdog;
    bool m_isRestarting = false;
    bool m_pendingRestart = false;
    std::uint64_t m_restartToken = 0;
    base::Timer m_restartWatchdog;

    // Memory pressure and idle.
    base::Subscription m_pressureSubscription;
    bool m_pressureStarted = false;
    core::EnginePressureLevel m_pressure = core::EnginePressureLevel::normal;
    base::Timer m_idleTimer;

    // Settings and live pushes.
    SettingsSnapshot m_lastSettingsSnapshot;
    base::Timer m_restartDebounceTimer;
    base::Timer m_shortcutPushTimer;
    std::optional<GhostTextAppearanceChoice> m_lastPushedGhostAppearance;
    bool m_settingsWindowIsOpen = false;
    bool m_shownInTaskbar = true;
    base::Subscription m_settingsSubscription;
    base::Subscription m_writingConfigSubscription;
    base::Subscription m_downloadSubscription;
    base::Subscription m_openSettingsSubscription;
    base::Subscription m_dismissOnboardingSubscription;

    // Permission and poll.
    base::Subscription m_permissionWatch;
    std::optional<bool> m_lastObservedTrust;
    bool m_permissionRecoveryPending = false;
    base::Timer m_pollTimer;
    int m_pollCounter = 0;

    // Pause, frontmost application, full screen.
    base::Timer m_pauseTimer;
    base::Timer m_pauseWallCheck;
    base::Subscription m_pauseSubscription;
    bool m_editingPause = false;
    base::Subscription m_activationSubscription;
    base::Subscription m_wakeSubscription;

    // Delayed launch steps.
    base::Timer m_onboardingTimer;
    base::Timer m_learningIntroTimer;
    bool m_learningIntroOpen = false;
    std::optional<double> m_learningIntroShownAt; // monotonic seconds
    base::Timer m_openSettingsTimer;

    // Diagnostics. The copier is declared last so it goes first: a copy waiting for its benchmark
    // never runs on a host that is being destroyed.
    std::unique_ptr<SystemReportCopier> m_reportCopier;
};

} // namespace qb::app

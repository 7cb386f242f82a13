#include "QuillBolt/host/QuillBoltAppDelegate.h"

#include "Base/log/Logger.h"
#include "Base/runtime/NotificationCenter.h"
#include "QuillBolt/app/AppState.h"
#include "QuillBolt/diagnostics/InlinePrediction.h"
#include "QuillBolt/diagnostics/ModelPathDiagnostics.h"
#include "QuillBolt/diagnostics/SystemReportCopier.h"
#include "QuillBolt/download/ModelCatalog.h"
#include "QuillBolt/download/ModelDownloadManager.h"
#include "QuillBolt/host/EngineHandleDiagnostics.h"
#include "QuillBolt/learning/LearningService.h"
#include "QuillBolt/stores/SettingsManager.h"
#include "QuillBolt/stores/WritingConfigStore.h"

#include <QFileInfo>
#include <QLocale>

namespace qb::app {

using base::Logger;

namespace {

QString boolText(bool v) { return v ? QStringLiteral("true") : QStringLiteral("false"); }

bool isSameFile(const QString& a, const QString& b)
{
    const QString ca = QFileInfo(a).canonicalFilePath();
    return a == b || (!ca.isEmpty() && ca == QFileInfo(b).canonicalFilePath());
}

} // namespace

HostLearning HostLearning::bind(LearningService& service)
{
    HostLearning h;
    h.provider = &service;
    h.setCore = [&service](const std::shared_ptr<LearningEngineLink>& link) { service.setCore(link); };
    h.hasCore = [&service] { return service.core() != nullptr; };
    h.refreshLexicon = [&service] { service.refreshLexicon(); };
    h.isAvailable = [&service] { return service.state().kind == LearningService::State::Kind::available; };
    h.prewarm = [&service](const std::optional<QString>& id) { service.prewarm(id); };
    h.discardMigrationMarker = [&service] { service.discardMigrationMarker(); };
    return h;
}

QuillBoltAppDelegate::QuillBoltAppDelegate(Services services)
    : m_s(std::move(services))
    , m_loadMarker(m_s.modelLoadMarkerPath, m_s.verifiedModelsPath)
    , m_poll({m_s.loop, m_s.state, m_engine, m_loadMarker, m_lastWorkingModel, m_pendingModelPath,
              [this](const QString& reason) { logDiagnostics(reason); }})
    , m_restart({m_s.loop, [this] { return m_engine != nullptr; },
                 [this](std::function<void()> stopped) { stopCoreServices(std::move(stopped)); },
                 [this] { createCoreAfterRestart(); }})
    , m_residencyKeeper({m_s.loop, m_s.settings, m_s.state, m_s.platform, m_engine, m_loadMarker, m_lastWorkingModel,
                         m_pendingModelPath, m_poll, [this] { return isSuspendedByUser(); },
                         [this] { return isEffectivelyEnabled(); }, [this] { m_restart.restart(); }})
    , m_liveSettings({m_s.loop, m_s.settings, m_s.styles, m_s.state, m_engine})
    , m_taskbar(m_s.settings, m_s.platform.windows)
    , m_permission({m_s.platform.trust, m_s.state, [this] { m_restart.schedule(); }})
    , m_pause({m_s.loop, m_s.state, m_s.platform.sleep, [this] { applyEngineActiveState(); }})
    , m_frontmost({m_s.platform.workspace, m_s.state, m_s.settings, [this] { otherAppInFront(); },
                   [this] { refreshInlinePredictionStatus(); }, [this] { applyEngineActiveState(); }})
    , m_panels({m_s.loop, m_s.settings, m_s.platform.windows, m_s.learning.isAvailable,
                [this](bool selectGeneral, std::optional<SettingsTab> tab) { openSettingsWindow(selectGeneral, tab); }})
{
    m_lastSettingsSnapshot.overlayEnabled = true;
    if (m_s.reportClipboard)
        m_reportCopier = std::make_unique<SystemReportCopier>(SystemReportCopier::Services{
            m_s.state, m_s.loop, *m_s.reportClipboard,
            [this] { return m_s.systemReport ? m_s.systemReport(*this) : QString(); }, this});
}

QuillBoltAppDelegate::~QuillBoltAppDelegate() = default;

// ---- Launch and termination ------------------------------------------------------------------------

void QuillBoltAppDelegate::applicationDidFinishLaunching()
{
    if (m_launched)
        return;
    m_launched = true;
    m_taskbar.apply();
    m_lastSettingsSnapshot = SettingsSnapshot(m_s.settings);
    m_crashedModel = m_loadMarker.leftBehind();
    if (m_crashedModel)
        Logger::warn(QStringLiteral("[MODEL] The last run ended while loading %1; that model is not loaded again until a "
                                    "model is chosen in Settings → Model")
                         .arg(*m_crashedModel));
    startCoreServices();
    logDiagnostics(QStringLiteral("after initial startCoreServices"));
    m_permission.start();
    m_residencyKeeper.startPressureMonitoring();
    refreshInlinePredictionStatus();
    m_poll.start();
    m_s.state.setIsRunning(true);
    m_panels.scheduleAtLaunch();
    m_frontmost.start();
    m_pause.start();
    observeChanges();
    if (m_s.arguments.contains(QStringLiteral("--open-settings")))
        m_panels.scheduleSettingsWindow();
}

bool QuillBoltAppDelegate::applicationShouldHandleReopen(bool hasVisibleWindows)
{
    if (hasVisibleWindows)
        return true;
    if (!m_s.settings.hasCompletedOnboarding())
        m_s.platform.windows.showOnboarding();
    else
        openSettingsWindow(false, std::nullopt);
    return false;
}

bool QuillBoltAppDelegate::isReadyForSettings() const { return m_s.settings.hasCompletedOnboarding(); }

void QuillBoltAppDelegate::applicationWillTerminate(std::function<void()> drained)
{
    if (m_terminated) {
        if (drained)
            drained();
        return;
    }
    m_terminated = true;
    if (m_s.flushUsage)
        m_s.flushUsage();
    m_s.styles.flushNow();
    m_permission.stop();
    m_restart.cancel();
    m_pause.stop();
    m_residencyKeeper.stop();
    m_liveSettings.cancel();
    m_poll.cancel();
    m_panels.cancel();
    // The note of a load under way goes once the model's work has stopped: a load that ends the
    // process while the program quits still counts.
    std::weak_ptr<bool> alive = m_alive;
    auto stopped = [this, alive, drained = std::move(drained)] {
        if (alive.lock())
            m_loadMarker.loadEnded();
        if (drained)
            drained();
    };
    if (m_engine)
        m_engine->applicationWillTerminate(std::move(stopped));
    else
        stopped();
    if (m_s.learning.discardMigrationMarker)
        m_s.learning.discardMigrationMarker();
    m_s.state.setIsRunning(false);
    m_frontmost.stop();
    m_dismissOnboardingSubscription.cancel();
    m_settingsSubscription.cancel();
    m_downloadSubscription.cancel();
    m_openSettingsSubscription.cancel();
    m_writingConfigSubscription.cancel();
}

// ---- Engine creation and teardown ------------------------------------------------------------------

bool QuillBoltAppDelegate::isSuspendedByUser() const
{
    return m_s.state.isPaused() || !m_s.settings.isEnabled();
}

bool QuillBoltAppDelegate::isEffectivelyEnabled() const
{
    return m_s.settings.isEnabled() && !m_s.state.isPaused() &&
           !(m_s.settings.disableInFullScreenApps() && m_s.state.isFullScreenActive());
}

bool QuillBoltAppDelegate::environmentFlag(const std::optional<QString>& value, bool fallback)
{
    if (!value)
        return fallback;
    const QString v = value->trimmed().toLower();
    if (v == QLatin1String("1") || v == QLatin1String("true") || v == QLatin1String("yes") || v == QLatin1String("on"))
        return true;
    if (v == QLatin1String("0") || v == QLatin1String("false") || v == QLatin1String("no") || v == QLatin1String("off"))
        return false;
    return fallback;
}

QuillBoltAppDelegate::ModelChoice QuillBoltAppDelegate::validateSelectedModel() const
{
    const auto selected = m_s.settings.resolvedModelPath();
    std::optional<QString> lastWorking;
    if (m_lastWorkingModel.path && QFileInfo::exists(*m_lastWorkingModel.path))
        lastWorking = m_lastWorkingModel.path;
    const auto discovered = m_s.settings.discoverDownloadedModel();
    const auto check = [](const QString& path) -> std::optional<llm::ModelFormat> {
        if (const auto entry = catalogEntry(path))
            return entry->modelFormat;
        return llm::detectModelFormat(QFileInfo(path).fileName());
    };
    const llm::ModelSelection pick = llm::ModelSelectionResolver::resolve(selected, lastWorking, discovered, check);
    if (pick.path && !pick.usedFallback)
        return {pick.path, pick.format, std::nullopt};
    if (pick.path) {
        Logger::warn(QStringLiteral("[MODEL] model-rejected-non-it: %1 — keeping %2").arg(selected.value_or(QString()), *pick.path));
        return {pick.path, pick.format,
                QStringLiteral("QuillBolt works best with instruction-tuned models, so it kept %1 running.")
                    .arg(QFileInfo(*pick.path).completeBaseName())};
    }
    if (selected) {
        Logger::warn(QStringLiteral("[MODEL] model-rejected-non-it: ") + *selected);
        return {std::nullopt, std::nullopt,
                QStringLiteral("Selected model is not instruction-tuned. Select an IT model to enable suggestions.")};
    }
    if (discovered) {
        Logger::warn(QStringLiteral("[MODEL] model-rejected-non-it: ") + *discovered);
        return {std::nullopt, std::nullopt,
                QStringLiteral("Resolved model is not instruction-tuned. Select an IT model to enable suggestions.")};
    }
    return {};
}

void QuillBoltAppDelegate::startCoreServices()
{
    ModelChoice choice = validateSelectedModel();
    if (choice.path && m_crashedModel && isSameFile(*choice.path, *m_crashedModel)) {
        Logger::warn(QStringLiteral("[MODEL] Not loading %1: the last run ended while loading it").arg(*choice.path));
        choice = {std::nullopt, std::nullopt, crashedLoadText.arg(QFileInfo(*choice.path).fileName())};
    }
    m_s.state.setModelError(choice.message);
    const auto env = [this](const char* name) { return m_s.platform.environment(QString::fromLatin1(name)); };
    EngineCreation c;
    c.contextPipelineEnabled = environmentFlag(env("QUILLBOLT_CONTEXT_PIPELINE_ENABLED"), true);
    c.contextPipelineApplyDefaultProfile = environmentFlag(env("QUILLBOLT_CONTEXT_PIPELINE_APPLY_DEFAULT"), true);
    c.contextPipelineTraceEnabled = environmentFlag(env("QUILLBOLT_CONTEXT_PIPELINE_TRACE"), false);
    c.contextInspectorEnabled = environmentFlag(env("QUILLBOLT_CONTEXT_INSPECTOR_ENABLED"), false);
    const bool enabled = isEffectivelyEnabled();
    Logger::info(QStringLiteral("Starting core: modelPath=%1, overlayEnabled=%2, isEnabled=%3, effectivelyEnabled=%4")
                     .arg(choice.path.value_or(QStringLiteral("(none)")), boolText(m_s.settings.overlayEnabled()),
                          boolText(m_s.settings.isEnabled()), boolText(enabled)));
    if (choice.message)
        Logger::warn(QStringLiteral("[MODEL] ") + *choice.message);
    if (c.contextPipelineEnabled)
        Logger::info(QStringLiteral("[WINDOW-CTX] Context pipeline enabled (applyDefault=%1, trace=%2)")
                         .arg(boolText(c.contextPipelineApplyDefaultProfile), boolText(c.contextPipelineTraceEnabled)));
    if (c.contextInspectorEnabled)
        Logger::info(QStringLiteral("[INSPECTOR] Context inspector enabled (dev)"));

    m_pendingModelPath = choice.path;
    m_s.state.setLoadedModelPath(std::nullopt);
    if (choice.path) {
        m_s.state.setModelName(QFileInfo(*choice.path).completeBaseName());
        std::optional<QString> size;
        if (const auto entry = catalogEntry(*choice.path))
            size = entry->size;
        else if (QFileInfo info(*choice.path); info.exists())
            size = QLocale().formattedDataSize(info.size(), 1, QLocale::DataSizeSIFormat);
        m_s.state.setModelSize(size);
        m_s.state.setIsModelLoading(enabled);
    } else {
        m_s.state.setModelName(std::nullopt);
        m_s.state.setModelSize(std::nullopt);
        m_s.state.setIsModelLoading(false);
    }
    m_residencyKeeper.engineStarted(choice.path && enabled);

    m_liveSettings.fillCreation(c);
    c.suspended = !enabled;
    c.modelPath = choice.path;
    c.modelFormat = choice.format;

    if (choice.path && enabled)
        m_loadMarker.loadStarting(*choice.path);
    m_engine = m_s.makeEngine ? m_s.makeEngine(c) : nullptr;
    m_engineDiagnostics = m_engine ? std::make_shared<EngineHandleDiagnostics>(m_engine) : nullptr;
    if (m_engine) {
        m_engine->setRecordUsage(m_s.recordUsage);
        std::weak_ptr<bool> alive = m_alive;
        m_engine->setOnCompletionDemand([this, alive] {
            if (alive.lock())
                m_residencyKeeper.noteCompletionDemand();
        });
        m_engine->setLearningProvider(m_s.learning.provider);
        if (m_s.learning.setCore)
            m_s.learning.setCore(m_engine->learningLink());
        if (m_s.learning.refreshLexicon)
            m_s.learning.refreshLexicon();
        if (m_s.learning.hasCore && m_s.learning.hasCore())
            if (const auto link = m_engine->learningLink())
                link->pushLexiconOptOutApps(m_s.styles.learningDisabledBundleIDs());
        m_engine->applicationDidFinishLaunching();
    }
    m_liveSettings.pushToNewEngine();
    m_residencyKeeper.rearmIdleUnloadTimer();
}

void QuillBoltAppDelegate::stopCoreServices(std::function<void()> completion)
{
    Logger::info(QStringLiteral("[LIFECYCLE] stopCoreServices() — cancelling poll, draining core (awaited=%1)")
                     .arg(boolText(bool(completion))));
    m_poll.cancel();
    m_residencyKeeper.cancelUnloadTimers();
    m_lastWorkingModel.record(m_engine ? m_engine->modelLoadOutcome() : std::nullopt, m_pendingModelPath);
    const std::shared_ptr<EngineHandle> old = std::exchange(m_engine, nullptr);
    m_engineDiagnostics.reset();
    if (old)
        old->shutdown(std::move(completion));
    // A benchmark still queued on the drained engine is dropped without an answer: nothing would
    // ever clear the flag, and every later report copy would wait for it. An answer that does
    // come late still records its outcome.
    if (m_s.state.isBenchmarkRunning())
        m_s.state.setIsBenchmarkRunning(false);
    m_s.state.setIsModelLoaded(false);
    m_s.state.setIsModelLoading(false);
    m_residencyKeeper.rearmIdleUnloadTimer();
}

void QuillBoltAppDelegate::createCoreAfterRestart()
{
    startCoreServices();
    Logger::info(QStringLiteral("[LIFECYCLE] New core created (hasModel=%1)")
                     .arg(boolText(m_engine && m_engine->hasCompletionPipeline())));
    m_poll.start();
    m_lastSettingsSnapshot = SettingsSnapshot(m_s.settings);
    logDiagnostics(QStringLiteral("after sequential core restart"));
}

// ---- Settings window and change observers -----------------------------------------------------------

void QuillBoltAppDelegate::openSettingsWindow(bool selectGeneralWhenNoTab, std::optional<SettingsTab> tab)
{
    m_taskbar.openSettingsWindow(selectGeneralWhenNoTab, tab);
}

void QuillBoltAppDelegate::settingsWindowClosed() { m_taskbar.settingsWindowClosed(); }

void QuillBoltAppDelegate::observeChanges()
{
    std::weak_ptr<bool> alive = m_alive;
    base::MainLoop& loop = m_s.loop;
    // The domain calls its listeners on the writing thread; the handler runs on the main loop.
    m_settingsSubscription = m_s.settings.defaults().observeChanges([this, alive, &loop](const QString& key) {
        const bool modelPath = key == SettingsManager::key(SettingsManager::Property::modelPath);
        loop.post([this, alive, modelPath] {
            if (!alive.lock() || m_terminated)
                return;
            if (modelPath)
                modelChosen();
            handleSettingsChanged();
        });
    });
    m_writingConfigSubscription = m_s.notifications.observe(WritingConfigStore::writingConfigDidChangeName,
                                                            [this](const base::Notification&) { m_liveSettings.writingConfigChanged(); });
    m_downloadSubscription = m_s.notifications.observe(kModelDownloadCompletedNotification, [this](const base::Notification& n) {
        const QVariant object = n.userInfo.value(kNotificationObjectKey);
        handleModelDownloadCompleted(object.typeId() == QMetaType::QString ? std::optional(object.toString()) : std::nullopt);
    });
    m_openSettingsSubscription = m_s.notifications.observe(openSettingsNotification, [this](const base::Notification&) {
        openSettingsWindow(true, std::nullopt);
    });
    m_dismissOnboardingSubscription = m_s.notifications.observe(dismissOnboardingNotification,
                                                                [this](const base::Notification&) { m_taskbar.apply(); });
}

void QuillBoltAppDelegate::handleSettingsChanged()
{
    m_taskbar.apply();
    m_liveSettings.pushGhostTextAppearance(false);
    applyEngineActiveState();
    m_liveSettings.settingsChanged();
    const SettingsSnapshot snapshot(m_s.settings);
    if (snapshot == m_lastSettingsSnapshot)
        return;
    Logger::info(QStringLiteral("Settings changed, scheduling core restart (modelPath: %1)")
                     .arg(snapshot.modelPath.value_or(QStringLiteral("(none)"))));
    m_lastSettingsSnapshot = snapshot;
    m_restart.schedule();
}

void QuillBoltAppDelegate::modelChosen()
{
    if (!m_crashedModel)
        return;
    Logger::info(QStringLiteral("[MODEL] A model was chosen — %1 may load again").arg(*m_crashedModel));
    m_crashedModel.reset();
    m_restart.schedule();
}

void QuillBoltAppDelegate::handleModelDownloadCompleted(const std::optional<QString>& path)
{
    Logger::info(QStringLiteral("Model download completed: %1 — restarting core now").arg(path.value_or(QStringLiteral("(none)"))));
    m_lastSettingsSnapshot = SettingsSnapshot(m_s.settings);
    m_restart.restartNow();
}

void QuillBoltAppDelegate::otherAppInFront()
{
    m_liveSettings.applyEffectiveConfig();
    if (m_s.learning.prewarm)
        m_s.learning.prewarm(m_liveSettings.effectiveBundleID());
}

// ---- Permission, diagnostics and the status tab -------------------------------------------------------

void QuillBoltAppDelegate::openAccessibilitySettings()
{
    m_permission.request();
    m_s.platform.windows.tellAccessibilityOutcome(m_s.state.axPermissionGranted());
}

void QuillBoltAppDelegate::logDiagnostics(const QString& reason) const
{
    logModelPathDiagnostics(reason, m_s.state, m_s.settings, this);
}

void QuillBoltAppDelegate::refreshInlinePredictionStatus()
{
    qb::app::refreshInlinePredictionStatus(m_s.state);
}

void QuillBoltAppDelegate::copySystemReport(std::function<void()> completion)
{
    if (m_reportCopier)
        m_reportCopier->copySystemReport(std::move(completion));
    else if (completion)
        completion();
}

} // namespace qb::app

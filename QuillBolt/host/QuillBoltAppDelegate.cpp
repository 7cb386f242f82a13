#include "QuillBolt/host/QuillBoltAppDelegate.h"

#include "AutoCompleteCore/configuration/ConfigResolver.h"
#include "Base/log/Logger.h"
#include "Base/runtime/Clock.h"
#include "Base/runtime/NotificationCenter.h"
#include "Platform/Workspace.h"
#include "QuillBolt/app/AppState.h"
#include "QuillBolt/app/DesktopShell.h"
#include "QuillBolt/diagnostics/InlinePrediction.h"
#include "QuillBolt/diagnostics/ModelPathDiagnostics.h"
#include "QuillBolt/diagnostics/SystemReportCopier.h"
#include "QuillBolt/download/ModelCatalog.h"
#include "QuillBolt/download/ModelDownloadManager.h"
#include "QuillBolt/host/EngineHandleDiagnostics.h"
#include "QuillBolt/learning/LearningService.h"
#include "QuillBolt/stores/AppSeed.h"
#include "QuillBolt/stores/SettingsManager.h"
#include "QuillBolt/stores/WritingConfigStore.h"

#include <QDateTime>
#include <QFileInfo>
#include <QLocale>

#include <algorithm>
#include <cmath>

namespace qb::app {

using base::Logger;
using core::EnginePressureLevel;

namespace {

QString boolText(bool v) { return v ? QStringLiteral("true") : QStringLiteral("false"); }

// The engine's memory rules, rebuilt from the user's idle override (0 when unset) each time the
// host decides: every unload and resume decision of the host is the policy's.
core::EngineMemoryPolicy memoryPolicy(SettingsManager& settings)
{
    const double override = settings.defaults().doubleValue(QuillBoltAppDelegate::idleOverrideKey);
    return core::EngineMemoryPolicy(override > 0 ? std::optional(override) : std::nullopt);
}

core::OverlayMode overlayModeFrom(const QString& raw)
{
    if (raw == QLatin1String("inline"))
        return core::OverlayMode::inline_;
    if (raw == QLatin1String("bubble"))
        return core::OverlayMode::bubble;
    return core::OverlayMode::auto_;
}

// A stored modifier below zero is no flag set: it counts as no modifiers.
std::uint64_t flags(qint64 stored) { return stored < 0 ? 0u : static_cast<std::uint64_t>(stored); }

QString elapsedText(int steps) { return QString::number(steps * 0.5, 'f', 1); }

} // namespace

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
    : m_s(std::move(services)), m_loadMarker(m_s.modelLoadMarkerPath, m_s.verifiedModelsPath)
{
    m_lastCompletionDemandAt = m_s.platform.bootClock();
    m_lastSettingsSnapshot.overlayEnabled = true;
    if (m_s.reportClipboard)
        m_reportCopier = std::make_unique<SystemReportCopier>(SystemReportCopier::Services{
            m_s.state, m_s.loop, *m_s.reportClipboard,
            [this] { return m_s.systemReport ? m_s.systemReport(*this) : QString(); }, this});
}

QuillBoltAppDelegate::~QuillBoltAppDelegate() = default;

double QuillBoltAppDelegate::now() const { return m_s.loop.clock().wallSeconds(); }

// ---- Launch and termination ------------------------------------------------------------------------

void QuillBoltAppDelegate::applicationDidFinishLaunching()
{
    if (m_launched)
        return;
    m_launched = true;
    applyTaskbarPolicy();
    m_lastSettingsSnapshot = SettingsSnapshot(m_s.settings);
    m_crashedModel = m_loadMarker.leftBehind();
    if (m_crashedModel)
        Logger::warn(QStringLiteral("[MODEL] The last run ended while loading %1; that model is not loaded again until a "
                                    "model is chosen in Settings → Model")
                         .arg(*m_crashedModel));
    startCoreServices();
    logDiagnostics(QStringLiteral("after initial startCoreServices"));
    startAccessibilityPermissionWatch();
    startMemoryPressureMonitoring();
    refreshInlinePredictionStatus();
    startModelLoadPoll();
    m_s.state.setIsRunning(true);
    if (!m_s.settings.hasCompletedOnboarding())
        m_onboardingTimer = m_s.loop.after(kPanelDelay, [this] { m_s.platform.windows.showOnboarding(); });
    scheduleLearningIntro();
    startAppSwitchObservers();
    observeChanges();
    if (m_s.arguments.contains(QStringLiteral("--open-settings")) && m_s.settings.hasCompletedOnboarding())
        m_openSettingsTimer = m_s.loop.after(kPanelDelay, [this] { openSettingsWindow(true, std::nullopt); });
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
    m_permissionWatch.cancel();
    m_restartDebounceTimer.cancel();
    m_pauseTimer.cancel();
    m_pauseWallCheck.cancel();
    cancelModelUnloadTimer();
    m_restartWatchdog.cancel();
    m_shortcutPushTimer.cancel();
    m_pollTimer.cancel();
    m_idleTimer.cancel();
    m_pressureSubscription.cancel();
    m_onboardingTimer.cancel();
    m_learningIntroTimer.cancel();
    m_openSettingsTimer.cancel();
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
    m_activationSubscription.cancel();
    m_wakeSubscription.cancel();
    m_pauseSubscription.cancel();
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

QSet<QString> QuillBoltAppDelegate::suppressedBundleIDs() const
{
    QSet<QString> suppressed = m_s.styles.suggestionsOffBundleIDs();
    const auto& overrides = m_s.styles.appOverrides();
    // The user's choice for an application counts under any letter case of its identifier: the
    // applications list may have stored it as the window reported it.
    const auto turnedOn = [&overrides](const QString& id) {
        for (const auto& [key, ov] : overrides)
            if (key.compare(id, Qt::CaseInsensitive) == 0 && (ov.enableSuggestions.isValue(true) || ov.hidden))
                return true;
        return false;
    };
    for (const QString& id : AppSeed::secureOffBundleIDs())
        if (!turnedOn(id))
            suppressed.insert(id);
    return suppressed;
}

namespace {

bool isSameFile(const QString& a, const QString& b)
{
    const QString ca = QFileInfo(a).canonicalFilePath();
    return a == b || (!ca.isEmpty() && ca == QFileInfo(b).canonicalFilePath());
}

} // namespace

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
    m_residency = choice.path && enabled ? ModelResidency::loaded : ModelResidency::unloaded;
    m_s.state.setIsEngineSuspendedByUser(isSuspendedByUser());
    m_s.state.setSuspendedModelUnloaded(m_residency == ModelResidency::unloaded);
    m_s.state.setModelAutoUnloadReason(std::nullopt);
    m_activeUnloadTrigger.reset();
    m_criticalResumeAttempted = false;
    m_lastCompletionDemandAt = m_s.platform.bootClock();

    c.overlayEnabled = m_s.settings.overlayEnabled();
    c.suspended = !enabled;
    c.overlayMode = overlayModeFrom(m_s.settings.overlayMode());
    c.fieldPolicy = m_s.settings.inputFieldPolicy();
    c.modelPath = choice.path;
    c.modelFormat = choice.format;
    c.frequency = m_s.settings.suggestionFrequency();
    c.cadence = m_s.settings.suggestionCadence();
    c.continueAfterSentenceEnd = m_s.settings.continueAfterSentenceEnd();
    c.insertsSpaceAfterAcceptedWord = m_s.settings.spaceAfterAcceptedWord();
    c.maxWords = globalDefaults().maxWords;
    c.activeConfig = makeEffectiveConfig();
    c.suppressedBundleIDs = suppressedBundleIDs();
    c.acceptAllKeyCode = m_s.settings.acceptAllKeyCode();
    c.acceptAllModifiers = flags(m_s.settings.acceptAllModifiers());
    c.acceptWordKeyCode = m_s.settings.acceptWordKeyCode();
    c.acceptWordModifiers = flags(m_s.settings.acceptWordModifiers());
    c.dismissKeyCode = m_s.settings.dismissKeyCode();
    c.dismissModifiers = flags(m_s.settings.dismissModifiers());
    c.windowContextDisabled = !m_s.settings.windowContextEnabled();
    c.clipboardContextDisabled = !m_s.settings.clipboardContextEnabled();

    if (choice.path && enabled)
        m_loadMarker.loadStarting(*choice.path);
    m_engine = m_s.makeEngine ? m_s.makeEngine(c) : nullptr;
    m_engineDiagnostics = m_engine ? std::make_shared<EngineHandleDiagnostics>(m_engine) : nullptr;
    if (m_engine) {
        m_engine->setRecordUsage(m_s.recordUsage);
        std::weak_ptr<bool> alive = m_alive;
        m_engine->setOnCompletionDemand([this, alive] {
            if (alive.lock())
                noteCompletionDemand();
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
    m_lastPushedGhostAppearance = m_s.settings.ghostTextAppearance();
    if (m_engine)
        m_engine->applyGhostTextAppearance(*m_lastPushedGhostAppearance);
    pushWritingConfigToEngine();
    if (m_engine)
        m_engine->applyEffectiveConfig(makeEffectiveConfig());
    rearmIdleUnloadTimer();
}

void QuillBoltAppDelegate::stopCoreServices(std::function<void()> completion)
{
    Logger::info(QStringLiteral("[LIFECYCLE] stopCoreServices() — cancelling poll, draining core (awaited=%1)")
                     .arg(boolText(bool(completion))));
    m_pollTimer.cancel();
    cancelModelUnloadTimer();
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
    rearmIdleUnloadTimer();
}

// ---- Settings window, taskbar policy and change observers ---------------------------------------------

void QuillBoltAppDelegate::openSettingsWindow(bool selectGeneralWhenNoTab, std::optional<SettingsTab> tab)
{
    m_settingsWindowIsOpen = true;
    applyTaskbarPolicy();
    m_s.platform.windows.openSettingsWindow(selectGeneralWhenNoTab, tab);
}

void QuillBoltAppDelegate::settingsWindowClosed()
{
    m_settingsWindowIsOpen = false;
    applyTaskbarPolicy();
}

void QuillBoltAppDelegate::applyTaskbarPolicy()
{
    m_shownInTaskbar = !m_s.settings.hasCompletedOnboarding() || m_s.settings.showInTaskbar() || m_settingsWindowIsOpen;
    m_s.platform.windows.setShownInTaskbar(m_shownInTaskbar);
}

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
                                                            [this](const base::Notification&) { writingConfigChanged(); });
    m_downloadSubscription = m_s.notifications.observe(kModelDownloadCompletedNotification, [this](const base::Notification& n) {
        const QVariant object = n.userInfo.value(kNotificationObjectKey);
        handleModelDownloadCompleted(object.typeId() == QMetaType::QString ? std::optional(object.toString()) : std::nullopt);
    });
    m_openSettingsSubscription = m_s.notifications.observe(openSettingsNotification, [this](const base::Notification&) {
        openSettingsWindow(true, std::nullopt);
    });
    m_dismissOnboardingSubscription = m_s.notifications.observe(dismissOnboardingNotification,
                                                                [this](const base::Notification&) { applyTaskbarPolicy(); });
}

void QuillBoltAppDelegate::handleSettingsChanged()
{
    applyTaskbarPolicy();
    pushGhostTextAppearance(false);
    applyEngineActiveState();
    scheduleShortcutPush();
    pushWritingConfigToEngine();
    if (m_engine)
        m_engine->applyEffectiveConfig(makeEffectiveConfig());
    pushContextToggles();
    const SettingsSnapshot snapshot(m_s.settings);
    if (snapshot == m_lastSettingsSnapshot)
        return;
    Logger::info(QStringLiteral("Settings changed, scheduling core restart (modelPath: %1)")
                     .arg(snapshot.modelPath.value_or(QStringLiteral("(none)"))));
    m_lastSettingsSnapshot = snapshot;
    scheduleCoreRestart();
}

void QuillBoltAppDelegate::modelChosen()
{
    if (!m_crashedModel)
        return;
    Logger::info(QStringLiteral("[MODEL] A model was chosen — %1 may load again").arg(*m_crashedModel));
    m_crashedModel.reset();
    scheduleCoreRestart();
}

void QuillBoltAppDelegate::handleModelDownloadCompleted(const std::optional<QString>& path)
{
    Logger::info(QStringLiteral("Model download completed: %1 — restarting core now").arg(path.value_or(QStringLiteral("(none)"))));
    m_restartDebounceTimer.cancel();
    m_lastSettingsSnapshot = SettingsSnapshot(m_s.settings);
    restartCoreSequentially();
}

void QuillBoltAppDelegate::scheduleCoreRestart()
{
    m_restartDebounceTimer = m_s.loop.after(kRestartDebounce, [this] { restartCoreSequentially(); });
}

// ---- Live application of settings -----------------------------------------------------------------

std::optional<QString> QuillBoltAppDelegate::effectiveBundleID() const
{
    const auto& current = m_s.state.currentBundleID();
    const auto& own = m_s.state.ownBundleID();
    if (current && (!own || *current != *own))
        return current;
    if (!current && own)
        return std::nullopt;
    return m_s.state.lastNonSelfBundleID();
}

core::GlobalDefaults QuillBoltAppDelegate::globalDefaults() const
{
    core::GlobalDefaults g;
    g.enableSuggestions = true;
    g.frequency = m_s.settings.suggestionFrequency();
    const qint64 words = m_s.settings.completionMaxWords();
    g.maxWords = words > 0 ? words : 4;
    g.cadence = m_s.settings.suggestionCadence();
    g.continueAfterSentenceEnd = m_s.settings.continueAfterSentenceEnd();
    g.fieldPolicy = m_s.settings.inputFieldPolicy();
    g.overlayMode = overlayModeFrom(m_s.settings.overlayMode());
    g.spaceAfterAcceptedWords = m_s.settings.spaceAfterAcceptedWord();
    g.disableWindowContext = !m_s.settings.windowContextEnabled();
    g.disableClipboardContext = !m_s.settings.clipboardContextEnabled();
    return g;
}

core::EffectiveConfig QuillBoltAppDelegate::makeEffectiveConfig() const
{
    const auto bundleID = effectiveBundleID();
    core::AppOverrideMap overrides;
    for (const auto& [id, ov] : m_s.styles.appOverrides())
        overrides.insert(id, ov);
    const QList<core::WritingStyle>& styles = m_s.styles.styles();
    const QUuid styleID = core::ConfigResolver::assignedStyle(bundleID, overrides, m_s.styles.activeStyleID(), styles);
    const auto it = std::find_if(styles.begin(), styles.end(), [&](const core::WritingStyle& s) { return s.id() == styleID; });
    const core::WritingStyle style = it != styles.end() ? *it : core::WritingStyle::makeDefault(QString(), {});
    return core::ConfigResolver::resolve(bundleID, globalDefaults(), {}, overrides, style);
}

void QuillBoltAppDelegate::pushWritingConfigToEngine()
{
    if (!m_engine)
        return;
    WritingConfigStore& st = m_s.styles;
    m_engine->setSuppressedBundleIDs(suppressedBundleIDs());
    m_engine->setTerminalEnabledBundleIDs(st.terminalAllowedBundleIDs());
    m_engine->setEditorEnabledBundleIDs(st.codeEditorAllowedBundleIDs());
    m_engine->setWindowContextDisabledBundleIDs(st.windowContextOffBundleIDs());
    m_engine->setClipboardContextDisabledBundleIDs(st.clipboardContextOffBundleIDs());
    m_engine->setWindowContextForceOnBundleIDs(st.windowContextOnBundleIDs());
    m_engine->setClipboardContextForceOnBundleIDs(st.clipboardContextOnBundleIDs());
    using K = WritingConfigStore::KeyField;
    m_engine->setPerAppShortcutKeys(st.keyOverridesByBundleID(K::acceptKeys), st.keyOverridesByBundleID(K::acceptWordKeys),
                                    st.keyOverridesByBundleID(K::dismissKeys));
}

void QuillBoltAppDelegate::pushShortcutBindings()
{
    if (!m_engine)
        return;
    const SettingsManager& s = m_s.settings;
    m_engine->updateShortcutKeys(s.acceptAllKeyCode(), flags(s.acceptAllModifiers()), s.acceptWordKeyCode(),
                                 flags(s.acceptWordModifiers()), s.dismissKeyCode(), flags(s.dismissModifiers()));
}

void QuillBoltAppDelegate::scheduleShortcutPush()
{
    m_shortcutPushTimer = m_s.loop.after(kShortcutPushDelay, [this] { pushShortcutBindings(); });
}

void QuillBoltAppDelegate::pushGhostTextAppearance(bool force)
{
    const GhostTextAppearanceChoice appearance = m_s.settings.ghostTextAppearance();
    if (!force && m_lastPushedGhostAppearance == appearance)
        return;
    m_lastPushedGhostAppearance = appearance;
    if (m_engine)
        m_engine->applyGhostTextAppearance(appearance);
}

void QuillBoltAppDelegate::pushContextToggles()
{
    if (!m_engine)
        return;
    m_engine->setWindowContextEnabled(m_s.settings.windowContextEnabled());
    m_engine->setClipboardContextDisabled(!m_s.settings.clipboardContextEnabled());
}

void QuillBoltAppDelegate::writingConfigChanged()
{
    if (m_engine)
        m_engine->applyEffectiveConfig(makeEffectiveConfig());
    pushWritingConfigToEngine();
}

// ---- Model residency ---------------------------------------------------------------------------------

void QuillBoltAppDelegate::applyEngineActiveState()
{
    if (!m_engine)
        return;
    const bool enabled = isEffectivelyEnabled();
    const bool wasSuspended = m_s.state.isEngineSuspendedByUser();
    m_engine->setEngineSuspended(!enabled);
    const bool suspended = isSuspendedByUser();
    m_s.state.setIsEngineSuspendedByUser(suspended);
    m_s.state.setSuspendedModelUnloaded(m_residency == ModelResidency::unloaded);
    if (enabled) {
        cancelModelUnloadTimer();
        if (wasSuspended && !suspended)
            resumeAfterCriticalPressure();
        reloadModelOnResume(false);
    } else if (suspended) {
        scheduleSuspensionUnload();
    } else {
        cancelModelUnloadTimer();
    }
    rearmIdleUnloadTimer();
}

void QuillBoltAppDelegate::scheduleSuspensionUnload()
{
    if (m_modelUnloadTimer.isValid() || m_residency != ModelResidency::loaded || !m_engine ||
        !m_engine->hasCompletionPipeline())
        return;
    Logger::info(QStringLiteral("[LIFECYCLE] Suspension is pause/master-off — model unloads in 300s unless resumed"));
    m_modelUnloadTimer = m_s.loop.after(kSuspensionUnloadDelay, [this] {
        if (isSuspendedByUser())
            unloadModel(ModelUnloadTrigger::pauseGraceExpired);
    });
}

void QuillBoltAppDelegate::cancelModelUnloadTimer()
{
    m_modelUnloadTimer.cancel();
    m_unloadWatchdog.cancel();
}

void QuillBoltAppDelegate::resumeAfterCriticalPressure()
{
    using Action = core::EngineMemoryPolicy::ExplicitResumeAction;
    switch (memoryPolicy(m_s.settings)
                .explicitResumeAction(m_s.state.modelAutoUnloadReason(), m_pressure, m_criticalResumeAttempted)) {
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

void QuillBoltAppDelegate::reloadModelOnResume(bool demand)
{
    if (m_s.state.modelAutoUnloadReason() || !m_engine)
        return;
    if ((m_residency == ModelResidency::unloading || m_residency == ModelResidency::unloaded) &&
        m_engine->hasCompletionPipeline()) {
        const bool wasUnloading = m_residency == ModelResidency::unloading;
        m_residency = ModelResidency::loaded;
        m_s.state.setIsModelLoading(true);
        m_s.state.setSuspendedModelUnloaded(false);
        Logger::info(QStringLiteral("[LIFECYCLE] Resume — reloading model") +
                     (wasUnloading ? QStringLiteral(" (queued behind in-flight unload drain)") : QString()));
        if (m_pendingModelPath)
            m_loadMarker.loadStarting(*m_pendingModelPath);
        m_engine->reloadModel(demand, {});
        startModelLoadPoll();
    } else if (m_residency == ModelResidency::wedged) {
        Logger::error(QStringLiteral("[LIFECYCLE] Resume with a wedged inference queue — rebuilding the engine instead of "
                                     "enqueueing on it"));
        restartCoreSequentially();
    }
}

void QuillBoltAppDelegate::noteCompletionDemand()
{
    m_lastCompletionDemandAt = m_s.platform.bootClock();
    const auto reason = m_s.state.modelAutoUnloadReason();
    if (!m_engine || isSuspendedByUser() || !reason)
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

void QuillBoltAppDelegate::unloadModel(ModelUnloadTrigger trigger)
{
    if (m_residency != ModelResidency::loaded || !m_engine)
        return;
    cancelModelUnloadTimer();
    m_lastWorkingModel.record(m_engine->modelLoadOutcome(), m_pendingModelPath);
    if (m_s.state.isModelLoading()) {
        m_pollTimer.cancel();
        m_s.state.setIsModelLoading(false);
    }
    m_residency = ModelResidency::unloading;
    m_activeUnloadTrigger = trigger;
    Logger::info(QStringLiteral("[LIFECYCLE] Unloading model (trigger: %1, footprint before: %2 MB)")
                     .arg(rawValue(trigger))
                     .arg(m_s.platform.footprintMiB()));
    m_unloadWatchdog = m_s.loop.after(kWatchdogSeconds, [this] { unloadWatchdogFired(); });
    std::weak_ptr<bool> alive = m_alive;
    std::weak_ptr<EngineHandle> target = m_engine;
    m_engine->unloadModel([this, alive, target] {
        if (alive.lock())
            unloadCompleted(target);
    });
}

void QuillBoltAppDelegate::unloadCompleted(const std::weak_ptr<EngineHandle>& target)
{
    const auto engine = target.lock();
    if (!engine || engine != m_engine)
        return;
    m_unloadWatchdog.cancel();
    m_loadMarker.loadEnded(); // a load still running when the unload was asked has ended before it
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

void QuillBoltAppDelegate::unloadWatchdogFired()
{
    if (m_residency != ModelResidency::unloading)
        return;
    m_residency = ModelResidency::wedged;
    m_activeUnloadTrigger.reset();
    Logger::error(QStringLiteral("[LIFECYCLE] Model unload did not complete within 10s — inference queue presumed wedged; "
                                 "memory NOT freed"));
    if (!m_s.state.isModelLoading() && isSuspendedByUser())
        return;
    restartCoreSequentially();
}

void QuillBoltAppDelegate::restartCoreSequentially()
{
    if (m_isRestarting) {
        m_pendingRestart = true;
        return;
    }
    m_isRestarting = true;
    const std::uint64_t token = ++m_restartToken;
    Logger::info(QStringLiteral("[LIFECYCLE] Sequential core restart — draining the old engine first"));
    m_restartWatchdog = m_s.loop.after(kWatchdogSeconds, [this, token] {
        if (token != m_restartToken)
            return;
        Logger::error(QStringLiteral("[LIFECYCLE] Old engine drain exceeded 10s — abandoning it and starting fresh; its "
                                     "memory frees only when its (presumed hung) queue ever returns"));
        ++m_restartToken;
        createCoreAfterRestart();
    });
    const bool hadEngine = m_engine != nullptr;
    std::weak_ptr<bool> alive = m_alive;
    stopCoreServices([this, alive, token] {
        if (!alive.lock() || token != m_restartToken)
            return;
        m_restartWatchdog.cancel();
        createCoreAfterRestart();
    });
    // Without an engine there is nothing to drain: the new one is made at once rather than after
    // the watchdog's 10 s.
    if (!hadEngine && token == m_restartToken && m_isRestarting)
        createCoreAfterRestart();
}

void QuillBoltAppDelegate::createCoreAfterRestart()
{
    m_restartWatchdog.cancel();
    startCoreServices();
    Logger::info(QStringLiteral("[LIFECYCLE] New core created (hasModel=%1)")
                     .arg(boolText(m_engine && m_engine->hasCompletionPipeline())));
    startModelLoadPoll();
    m_lastSettingsSnapshot = SettingsSnapshot(m_s.settings);
    logDiagnostics(QStringLiteral("after sequential core restart"));
    m_isRestarting = false;
    if (m_pendingRestart) {
        m_pendingRestart = false;
        restartCoreSequentially();
    }
}

// ---- Memory pressure and idle sleep --------------------------------------------------------------------

void QuillBoltAppDelegate::startMemoryPressureMonitoring()
{
    if (m_pressureStarted)
        return;
    m_pressureStarted = true;
    m_pressureSubscription = m_s.platform.pressure.start([this](EnginePressureLevel level) { handleMemoryPressureEvent(level); });
    Logger::info(QStringLiteral("[PRESSURE] Memory-pressure monitoring started"));
}

void QuillBoltAppDelegate::handleMemoryPressureEvent(EnginePressureLevel level)
{
    if (level != m_pressure)
        Logger::info(QStringLiteral("[PRESSURE] System memory pressure → %1 (footprint: %2 MB)")
                         .arg(rawValue(level))
                         .arg(m_s.platform.footprintMiB()));
    m_pressure = level;
    if (memoryPolicy(m_s.settings).pressureEventAction(level, m_residency == ModelResidency::loaded) ==
        core::EngineMemoryPolicy::PressureEventAction::unloadNow)
        unloadModel(isSuspendedByUser() ? ModelUnloadTrigger::pauseCriticalPressure : ModelUnloadTrigger::memoryPressure);
    if (level != EnginePressureLevel::critical)
        m_criticalResumeAttempted = false;
    checkIdleUnload();
    rearmIdleUnloadTimer();
}

void QuillBoltAppDelegate::checkIdleUnload()
{
    const double elapsed = m_s.platform.bootClock() - m_lastCompletionDemandAt;
    if (!memoryPolicy(m_s.settings).shouldUnloadForIdle(m_pressure, m_residency == ModelResidency::loaded, isSuspendedByUser(), elapsed))
        return;
    Logger::info(QStringLiteral("[LIFECYCLE] No completion demand for %1s (pressure: %2) — model going to sleep")
                     .arg(static_cast<long long>(elapsed))
                     .arg(rawValue(m_pressure)));
    unloadModel(ModelUnloadTrigger::idle);
}

void QuillBoltAppDelegate::rearmIdleUnloadTimer()
{
    if (!isSuspendedByUser() && m_residency == ModelResidency::loaded && m_engine) {
        if (!m_idleTimer.isValid())
            m_idleTimer = m_s.loop.every(kIdleCheckInterval, [this] { checkIdleUnload(); });
    } else {
        m_idleTimer.cancel();
    }
}

// ---- Accessibility permission watch and model-load poll -------------------------------------------------

void QuillBoltAppDelegate::requestAccessibilityPermission()
{
    m_s.platform.trust.prompt();
    checkAccessibilityPermission();
}

void QuillBoltAppDelegate::startAccessibilityPermissionWatch()
{
    // The desktop tells each change of the switch; nothing is asked while nothing changes.
    m_permissionWatch = m_s.platform.trust.observeChanges([this] { checkAccessibilityPermission(); });
    checkAccessibilityPermission();
}

void QuillBoltAppDelegate::checkAccessibilityPermission()
{
    const bool granted = m_s.platform.trust.isTrusted();
    if (m_s.state.axPermissionGranted() != granted) {
        m_s.state.setAxPermissionGranted(granted);
        Logger::info(QStringLiteral("[AX] Accessibility permission ") + (granted ? "granted" : "not granted"));
    }
    if (m_lastObservedTrust == true && !granted) {
        m_permissionRecoveryPending = true;
        Logger::warn(QStringLiteral("[AX] Accessibility (AT-SPI) turned off while running — engine is idle until it is on again"));
    } else if (m_lastObservedTrust == false && granted && m_permissionRecoveryPending) {
        m_permissionRecoveryPending = false;
        Logger::info(QStringLiteral("[AX] Accessibility (AT-SPI) on again — restarting core to rebuild the key tap"));
        scheduleCoreRestart();
    }
    m_lastObservedTrust = granted;
}

void QuillBoltAppDelegate::openAccessibilitySettings()
{
    requestAccessibilityPermission();
    m_s.platform.windows.tellAccessibilityOutcome(m_s.state.axPermissionGranted());
}

void QuillBoltAppDelegate::startModelLoadPoll()
{
    if (m_pollTimer.isValid())
        Logger::info(QStringLiteral("[POLL] Poll cancelled at iteration %1").arg(m_pollCounter));
    m_pollTimer.cancel();
    const bool hasModel = m_engine && m_engine->hasCompletionPipeline();
    Logger::info(QStringLiteral("[POLL] Starting model load poll (coreDelegate=%1, hasModel=%2)")
                     .arg(boolText(bool(m_engine)), boolText(hasModel)));
    if (!hasModel) {
        m_loadMarker.loadEnded();
        m_s.state.setIsModelLoaded(false);
        m_s.state.setIsModelLoading(false);
        if (!m_s.state.modelError() && !m_s.state.isEngineSuspendedByUser())
            m_s.state.setModelError(noModelText);
        Logger::warn(QStringLiteral("[POLL] No model pipeline — skipping poll (%1)").arg(m_s.state.modelError().value_or(QString())));
        return;
    }
    if (!m_s.state.isModelLoading()) {
        Logger::info(QStringLiteral("[POLL] No model load in flight (engine suspended or already settled) — skipping poll"));
        return;
    }
    m_pollCounter = 0;
    m_pollTimer = m_s.loop.every(kPollStep, [this] { pollStep(); });
}

void QuillBoltAppDelegate::pollStep()
{
    const auto outcome = m_engine ? m_engine->modelLoadOutcome() : std::nullopt;
    m_lastWorkingModel.record(outcome, m_pendingModelPath);
    if (outcome && outcome->kind == llm::ModelLoadOutcome::Kind::loaded) {
        Logger::info(QStringLiteral("[POLL] Model loaded after ~%1s").arg(elapsedText(m_pollCounter)));
        m_loadMarker.loadEnded();
        m_pollTimer.cancel();
        m_s.state.setIsModelLoaded(true);
        m_s.state.setIsModelLoading(false);
        m_s.state.setLoadedModelPath(m_pendingModelPath);
        logDiagnostics(QStringLiteral("model loaded successfully"));
        return;
    }
    if (outcome) {
        Logger::warn(QStringLiteral("[POLL] Model load failed: ") + outcome->reason);
        m_loadMarker.loadEnded();
        m_pollTimer.cancel();
        m_s.state.setIsModelLoaded(false);
        m_s.state.setIsModelLoading(false);
        m_s.state.setLoadedModelPath(std::nullopt);
        m_s.state.setModelError(outcome->reason);
        logDiagnostics(QStringLiteral("model load failed"));
        return;
    }
    if (m_pollCounter != 0 && m_pollCounter % 20 == 0)
        Logger::info(QStringLiteral("[POLL] Still waiting for model load... %1s elapsed (hasModel=%2, isLoaded=%3)")
                         .arg(elapsedText(m_pollCounter), boolText(m_engine && m_engine->hasCompletionPipeline()),
                              boolText(m_engine && m_engine->isModelLoaded())));
    if (++m_pollCounter < kPollLimit)
        return;
    m_pollTimer.cancel();
    Logger::warn(QStringLiteral("[POLL] Model load poll timed out after 120s"));
    logDiagnostics(QStringLiteral("poll timed out"));
    m_s.state.setIsModelLoading(false);
    m_s.state.setLoadedModelPath(std::nullopt);
    if (m_lastWorkingModel.path == m_pendingModelPath)
        m_lastWorkingModel.path.reset();
    m_s.state.setModelError(pollTimeoutText);
}

// ---- Timed pause, frontmost application and full screen --------------------------------------------------

void QuillBoltAppDelegate::schedulePauseResumeTimer(double seconds)
{
    m_editingPause = true;
    m_s.state.setPausedUntil(now() + seconds);
    m_editingPause = false;
    m_pauseTimer = m_s.loop.after(seconds, [this] { endPause(); });
    rearmPauseWallCheck();
    applyEngineActiveState();
}

void QuillBoltAppDelegate::pauseUntilTomorrow()
{
    if (const auto seconds = DesktopShell::secondsUntilTomorrowMorning(
            QDateTime::fromMSecsSinceEpoch(static_cast<qint64>(now() * 1000)).toLocalTime()))
        schedulePauseResumeTimer(*seconds);
}

void QuillBoltAppDelegate::endPause()
{
    m_editingPause = true;
    m_s.state.setPausedUntil(std::nullopt);
    m_editingPause = false;
    m_pauseTimer.cancel();
    m_pauseWallCheck.cancel();
    applyEngineActiveState();
}

void QuillBoltAppDelegate::handleWake()
{
    const auto until = m_s.state.pausedUntil();
    if (until && *until <= now())
        endPause();
}

void QuillBoltAppDelegate::rearmPauseWallCheck()
{
    // The loop's timers run on a clock that stops while the machine sleeps; the pause's end is a
    // wall-clock moment, so it is also compared with the wall clock.
    if (m_s.state.pausedUntil()) {
        if (!m_pauseWallCheck.isValid())
            m_pauseWallCheck = m_s.loop.every(kPauseWallCheckInterval, [this] { handleWake(); });
    } else {
        m_pauseWallCheck.cancel();
    }
}

void QuillBoltAppDelegate::startAppSwitchObservers()
{
    handleFrontmostAppChange();
    m_activationSubscription = m_s.platform.workspace.observeActivation([this](const platform::RunningApplication&) {
        handleFrontmostAppChange();
        refreshInlinePredictionStatus();
    });
    m_wakeSubscription = m_s.platform.sleep.observeWake([this] { handleWake(); });
    // A pause started or ended elsewhere (the tray menu) reaches the engine here.
    m_pauseSubscription = m_s.state.observe(AppState::Property::pausedUntil, [this] {
        if (m_editingPause)
            return;
        if (!m_s.state.pausedUntil())
            m_pauseTimer.cancel();
        rearmPauseWallCheck();
        applyEngineActiveState();
    });
}

std::optional<platform::RunningApplication> QuillBoltAppDelegate::frontmostApplication() const
{
    auto app = m_s.platform.workspace.frontmostApplication();
    // The program's own windows: whatever the window system calls them (a desktop-file id, the
    // executable), they are this process's, and known everywhere by the program's own identifier.
    if (app && app->pid == m_s.platform.workspace.currentProcessId() && m_s.state.ownBundleID())
        app->bundleIdentifier = m_s.state.ownBundleID();
    return app;
}

void QuillBoltAppDelegate::handleFrontmostAppChange()
{
    const auto app = frontmostApplication();
    if (!app) {
        m_s.state.setCurrentAppName(std::nullopt);
        m_s.state.setCurrentBundleID(std::nullopt);
        return;
    }
    const auto previous = m_s.state.currentBundleID();
    m_s.state.setCurrentAppName(app->localizedName);
    m_s.state.setCurrentBundleID(app->bundleIdentifier);
    const auto& own = m_s.state.ownBundleID();
    if (app->bundleIdentifier && app->bundleIdentifier != own) {
        m_s.state.setLastNonSelfBundleID(app->bundleIdentifier);
        m_s.state.recordActiveApp(*app->bundleIdentifier);
    }
    if (app->bundleIdentifier != previous && app->bundleIdentifier != own) {
        if (m_engine)
            m_engine->applyEffectiveConfig(makeEffectiveConfig());
        if (m_s.learning.prewarm)
            m_s.learning.prewarm(effectiveBundleID());
    }
    checkFrontmostFullScreen();
}

void QuillBoltAppDelegate::checkFrontmostFullScreen()
{
    const auto app = m_s.platform.workspace.frontmostApplication();
    if (!app) {
        applyFullScreenState(false);
        return;
    }
    const auto windows = m_s.platform.workspace.onScreenWindowsOf(app->pid);
    const auto screens = m_s.platform.workspace.screens();
    if (screens.empty())
        return;
    const QRectF screen = screens.front().frame;
    const bool full = std::any_of(windows.begin(), windows.end(), [&](const platform::WindowInfo& w) {
        return w.ownerPid == app->pid && w.bounds && w.bounds->width() >= screen.width() &&
               w.bounds->height() >= screen.height();
    });
    applyFullScreenState(full);
}

void QuillBoltAppDelegate::applyFullScreenState(bool isFullScreen)
{
    if (m_s.state.isFullScreenActive() == isFullScreen)
        return;
    m_s.state.setIsFullScreenActive(isFullScreen);
    if (m_s.settings.disableInFullScreenApps())
        applyEngineActiveState();
}

// ---- Panels -----------------------------------------------------------------------------------------------

bool QuillBoltAppDelegate::isLearningIntroDue() const
{
    return m_s.settings.hasCompletedOnboarding() && !m_s.settings.learningIntroShown() &&
           !m_s.platform.windows.isOnboardingOpen() && !m_s.platform.windows.isLearningIntroOpen();
}

void QuillBoltAppDelegate::scheduleLearningIntro()
{
    if (!isLearningIntroDue())
        return;
    m_learningIntroTimer = m_s.loop.after(kLearningIntroDelay, [this] { showLearningIntroPanel(); });
}

void QuillBoltAppDelegate::showLearningIntroPanel()
{
    if (!isLearningIntroDue() || m_learningIntroOpen || !m_s.learning.isAvailable || !m_s.learning.isAvailable())
        return;
    m_learningIntroOpen = true;
    m_learningIntroShownAt = m_s.loop.clock().monotonicSeconds();
    std::weak_ptr<bool> alive = m_alive;
    m_s.platform.windows.showLearningIntro([this, alive](LearningIntroChoice choice) {
        if (!alive.lock())
            return;
        switch (choice) {
        case LearningIntroChoice::keepOn: return closeLearningIntro(true, false, true);
        case LearningIntroChoice::turnOff: return closeLearningIntro(false, false, true);
        case LearningIntroChoice::openSettings: return closeLearningIntro(true, true, true);
        case LearningIntroChoice::quit:
        case LearningIntroChoice::dismiss: return closeLearningIntro(std::nullopt, false, true);
        case LearningIntroChoice::closed: return closeLearningIntro(std::nullopt, false, false);
        }
    });
}

void QuillBoltAppDelegate::closeLearningIntro(std::optional<bool> enableLearning, bool openSettings, bool markShown)
{
    if (!m_learningIntroOpen)
        return;
    m_learningIntroOpen = false;
    if (enableLearning)
        m_s.settings.setLearningEnabled(*enableLearning);
    const bool seenLongEnough = !m_learningIntroShownAt ||
                                m_s.loop.clock().monotonicSeconds() - *m_learningIntroShownAt >= kLearningIntroSeenAfter;
    if (markShown || seenLongEnough)
        m_s.settings.setLearningIntroShown(true);
    m_s.platform.windows.closeLearningIntro();
    if (openSettings)
        openSettingsWindow(false, SettingsTab::learning);
}

void QuillBoltAppDelegate::logDiagnostics(const QString& reason) const
{
    logModelPathDiagnostics(reason, m_s.state, m_s.settings, this);
}

// ---- Diagnostics and the status tab ----------------------------------------------------------------------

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

#include "AutoCompleteCore/engine/Engine.h"

#include "AutoCompleteCore/context/AppContextProfileRegistry.h"
#include "AutoCompleteCore/context/WindowContextService.h"
#include "Base/log/Logger.h"

namespace qb::core {

using base::Logger;

std::shared_ptr<Engine> Engine::create(Platform platform, Settings settings)
{
    return std::make_shared<Engine>(Private{}, std::move(platform), std::move(settings));
}

Engine::Engine(Private, Platform platform, Settings settings)
    : m_platform(std::move(platform))
    , m_settings(std::move(settings))
    , m_loop(*m_platform.loop)
    , m_engineSuspended(m_settings.engineSuspended)
    , m_activeConfig(m_settings.activeConfig)
    , m_suppressedBundleIDs(m_settings.suppressedBundleIDs)
    , m_tapGate(std::make_shared<TapGate>())
    , m_ownOverlays(m_platform.overlays ? nullptr
                                        : std::make_unique<ProcessOverlays>(m_loop, *m_platform.windowing, m_platform.workspace))
    , m_overlays(m_platform.overlays ? *m_platform.overlays : *m_ownOverlays)
    , m_visibility(m_overlays.visibility)
    , m_presentation(m_overlays.presentation)
    , m_paddingStore(m_overlays.paddingStore)
    , m_inline(m_overlays.inlineOverlay)
    , m_bubble(m_overlays.bubble)
    , m_fontService(*m_platform.fonts)
    , m_enabler(*m_platform.accessibility, *m_platform.workspace, *m_platform.files, m_loop.clock())
    , m_typed(*m_platform.keys, m_loop.clock(), {}, m_platform.typedSleep)
    , m_clipboard(*m_platform.pasteboard)
{
    // The gate's key fields are read by the tap thread from the moment a tap exists.
    m_tapGate->update([keys = m_settings.keys](TapGate::State& s) {
        s.keys.acceptAllKeyCode = keys.acceptAllKeyCode;
        s.keys.acceptAllModifiers = keys.acceptAllModifiers;
        s.keys.acceptWordKeyCode = keys.acceptWordKeyCode;
        s.keys.acceptWordModifiers = keys.acceptWordModifiers;
        s.keys.dismissKeyCode = keys.dismissKeyCode;
        s.keys.dismissModifiers = keys.dismissModifiers;
    });

    // Window context: the extraction service goes to the coordinator, which holds it.
    const AppContextProfileRegistryProtocol& registry =
        m_platform.profileRegistry ? *m_platform.profileRegistry : AppContextProfileRegistry::shared();
    const ContextProfileTransformer& transformer =
        m_platform.profileTransformer ? *m_platform.profileTransformer : m_ownTransformer;
    auto extraction = WindowContextService::create(*m_platform.accessibility, *m_platform.workspace, &m_enabler, m_loop);
    auto coordinator = WindowContextCoordinator::create(
        {std::move(extraction), registry, transformer, *m_platform.workspace, m_loop, &m_enabler, m_platform.inspector},
        m_settings.contextSwitches);
    m_windowContext = std::make_unique<WindowContextSourceAdapter<WindowContextSource>>(std::move(coordinator));

    // The pipeline only with a model path whose format is given or recognised; otherwise
    // suggestions stay off (create logs why when the format is the reason).
    if (m_settings.modelPath) {
        CompletionPipeline::Options o;
        o.modelPath = *m_settings.modelPath;
        o.wordBudget = m_settings.maxWords;
        o.maxWordsAfterCommaOverride = m_settings.maxWordsAfterComma;
        o.maxTokensOverride = m_settings.maxTokens;
        o.temperatureOverride = m_settings.temperature;
        o.minPOverride = m_settings.minP;
        o.confidenceStopGapOverride = m_settings.confidenceStopGap;
        o.stopAtSentence = m_settings.stopAtSentence;
        o.effectivePrompt = m_activeConfig.effectivePrompt;
        o.customInstructions = m_activeConfig.customInstructions;
        o.language = m_activeConfig.language;
        o.frequency = m_settings.frequency;
        o.continueAfterSentenceEnd = m_settings.continueAfterSentenceEnd;
        o.format = m_settings.modelFormat;
        o.modelCheck = m_settings.modelCheck;
        o.cacheFolder = m_settings.cacheFolder;
        auto services = m_platform.pipelineServices;
        services.mainLoop = &m_loop;
        m_pipeline = CompletionPipeline::create(o, std::move(services));
    }
    if (m_pipeline) {
        std::weak_ptr<CompletionPipeline> weakPipeline = m_pipeline;
        m_windowContext->coordinator().clearWindowContextOverflows = [weakPipeline] {
            if (auto p = weakPipeline.lock())
                p->clearWindowContextOverflows();
        };
    }

    AppDelegate::Services s;
    s.loop = &m_loop;
    s.tapGate = m_tapGate;
    s.fonts = &m_fontService;
    s.fontCatalog = m_platform.fonts;
    s.completion = m_platform.completionSource ? m_platform.completionSource(m_pipeline)
                                               : makePipelineCompletionSource(m_pipeline);
    s.coordinator = &m_presentation;
    s.paddingStore = &m_paddingStore;
    s.inlineOverlay = &m_inline;
    s.fieldMirror = &m_fieldMirror;
    s.windowContext = m_windowContext.get();
    s.typedInsertion = &m_typed;
    s.clipboard = &m_clipboard;
    s.workspace = m_platform.workspace;
    s.spellChecker = m_platform.spellChecker;
    s.enabler = &m_enabler;
    s.keys = m_platform.keys;
    AppDelegate::Options options;
    options.overlayMode = m_settings.overlayMode;
    options.inputFieldPolicy = m_settings.inputFieldPolicy;
    options.latchAuthorityDisabled = m_settings.latchAuthorityDisabled;
    options.cadence = delays(m_settings.cadence);
    m_controller = AppDelegate::create(std::move(s), options);
    m_controller->engineSuspended = m_engineSuspended;
    m_controller->continueAfterSentenceEnd = m_settings.continueAfterSentenceEnd;
    m_controller->suppressedBundleIDs = m_suppressedBundleIDs;
    m_controller->suggestionController().insertsSpaceAfterAcceptedWord = m_settings.insertsSpaceAfterAcceptedWord;
    // While a suggestion shows, the desktop holds back exactly the keys the tap may act on.
    m_controller->onVisibleSuggestionChanged = [this](const std::optional<QString>&) { refreshConsumableKeys(); };

    std::weak_ptr<AppDelegate> weakController = m_controller;
    m_windowContext->coordinator().isEngineSuspended = [weakController] {
        auto c = weakController.lock();
        return c && c->engineSuspended;
    };

    // On every path, with or without a pipeline: the coordinator must never scrape a suppressed
    // application or a terminal the user did not enable.
    refreshScrapeBlockedBundleIDs();
}

void Engine::refreshConsumableKeys()
{
    if (m_keyTap)
        m_keyTap->refreshConsumableKeys();
}

Engine::~Engine()
{
    // Whatever the host did not drain: the tap first (its callbacks reach the controller's key
    // handlers), then the watcher, then the model work.
    m_permissionCheckTimer.cancel();
    m_activationObserver.reset();
    m_controller->onVisibleSuggestionChanged = nullptr;
    if (m_keyTap)
        m_keyTap->stop();
    m_keyTap.reset();
    if (m_accessibility)
        m_accessibility->stop();
    m_controller->attachAccessibilityService(nullptr);
    m_accessibility.reset();
    m_stoppedAccessibility.reset();
    m_windowContext->coordinator().stopRefreshTimer();
    m_windowContext->coordinator().clearWindowContextOverflows = nullptr;
    // A window-text walk still running uses the accessibility connection, which goes with the
    // platform after the engine.
    m_windowContext->coordinator().windowContextService().stop();
    if (m_pipeline)
        m_pipeline->cancelInFlight();
}

std::optional<llm::ModelLoadOutcome> Engine::modelLoadOutcome() const
{
    if (!m_pipeline)
        return std::nullopt;
    if (const auto& reason = m_pipeline->loadFailureReason())
        return llm::ModelLoadOutcome::failed(*reason);
    if (m_pipeline->isReady() && m_pipeline->modelLoadsInFlight() == 0)
        return llm::ModelLoadOutcome::loaded();
    return std::nullopt;
}

std::optional<QString> Engine::modelLoadFailureReason() const
{
    return m_pipeline ? m_pipeline->loadFailureReason() : std::nullopt;
}

void Engine::setRecordUsage(
    std::function<void(UsageEventKind, const QString&, const std::optional<QString>&, const QString&)> sink)
{
    m_controller->recordUsageSink = std::move(sink);
}

void Engine::setOnCompletionDemand(std::function<void()> callback)
{
    m_controller->onCompletionDemand = std::move(callback);
}

} // namespace qb::core

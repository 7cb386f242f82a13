#include "AutoCompleteCore/engine/Engine.h"

#include "AutoCompleteCore/accessibility/AccessibilityFieldClassifier.h"
#include "AutoCompleteCore/configuration/SuggestionGate.h"
#include "AutoCompleteCore/context/WindowContextService.h"

namespace qb::core {

// --- configuration pushed by the host ------------------------------------------------------------------

void Engine::applyEffectiveConfig(const EffectiveConfig& config)
{
    if (m_hasReconciledActiveConfig && config == m_activeConfig)
        return;
    m_hasReconciledActiveConfig = true;
    const EffectiveConfig previous = std::exchange(m_activeConfig, config);
    AppDelegate& c = *m_controller;
    c.continueAfterSentenceEnd = config.continueAfterSentenceEnd;
    const CadenceDelays d = delays(config.cadence);
    c.effectiveDebounceDelayDefault = d.defaultDelay;
    c.effectiveDebounceDelayMidWord = d.midWord;
    if (m_pipeline)
        m_pipeline->applyLiveSettings(config.frequency, config.maxWords, config.continueAfterSentenceEnd);
    c.decisionEngine().inputFieldPolicy = config.fieldPolicy;
    c.decisionEngine().overlayMode = config.overlayMode;
    c.suggestionController().insertsSpaceAfterAcceptedWord = config.spaceAfterAcceptedWords;
    if (config.overlayMode != previous.overlayMode)
        m_presentation.hide(HideReason::styleConfigChanged, false);
    if (config.effectivePrompt != previous.effectivePrompt || config.customInstructions != previous.customInstructions
        || config.language != previous.language) {
        if (m_pipeline)
            m_pipeline->applyLiveStyle(config.effectivePrompt, config.customInstructions, config.language);
        // Results still in flight were made for the old style.
        c.cancelPendingWork();
        m_presentation.hide(HideReason::styleConfigChanged, false);
        c.suggestionController().setCurrentSuggestionText(QString());
        c.suggestionController().suggestionAnchorText.reset();
    }
}

void Engine::applyGhostTextAppearance(const GhostTextAppearance& appearance)
{
    m_inline.ghostTextAppearance = appearance;
    m_inline.handleAccessibilityDisplayChange();
    m_bubble.applyGhostTextAppearance(appearance);
}

void Engine::updateShortcutKeys(std::int64_t acceptAllKeyCode, std::uint64_t acceptAllModifiers,
                                std::int64_t acceptWordKeyCode, std::uint64_t acceptWordModifiers,
                                std::int64_t dismissKeyCode, std::uint64_t dismissModifiers)
{
    m_settings.keys.acceptAllKeyCode = acceptAllKeyCode;
    m_settings.keys.acceptAllModifiers = acceptAllModifiers;
    m_settings.keys.acceptWordKeyCode = acceptWordKeyCode;
    m_settings.keys.acceptWordModifiers = acceptWordModifiers;
    m_settings.keys.dismissKeyCode = dismissKeyCode;
    m_settings.keys.dismissModifiers = dismissModifiers;
    m_tapGate->update([&](TapGate::State& s) {
        s.keys.acceptAllKeyCode = acceptAllKeyCode;
        s.keys.acceptAllModifiers = acceptAllModifiers;
        s.keys.acceptWordKeyCode = acceptWordKeyCode;
        s.keys.acceptWordModifiers = acceptWordModifiers;
        s.keys.dismissKeyCode = dismissKeyCode;
        s.keys.dismissModifiers = dismissModifiers;
    });
    refreshConsumableKeys();
}

void Engine::setPerAppShortcutKeys(PerAppKeyMap acceptAll, PerAppKeyMap acceptWord, PerAppKeyMap dismiss)
{
    m_tapGate->setPerAppKeyOverrides(std::move(acceptAll), std::move(acceptWord), std::move(dismiss));
    refreshConsumableKeys();
}

void Engine::setSuppressedBundleIDs(const QSet<QString>& ids)
{
    m_suppressedBundleIDs = ids;
    m_controller->suppressedBundleIDs = ids;
    refreshScrapeBlockedBundleIDs();
}

void Engine::setTerminalEnabledBundleIDs(const QSet<QString>& ids)
{
    m_terminalEnabledBundleIDs = ids;
    refreshScrapeBlockedBundleIDs();
    m_controller->decisionEngine().terminalEnabledBundleIDs = ids;
    if (m_accessibility) {
        m_accessibility->updateTextFieldInfoBuilder([terminal = m_terminalEnabledBundleIDs, editor = m_editorEnabledBundleIDs](TextFieldInfoBuilder& b) {
            b.terminalEnabledBundleIDs = terminal;
            b.editorEnabledBundleIDs = editor;
        });
    }
}

void Engine::setEditorEnabledBundleIDs(const QSet<QString>& ids)
{
    m_editorEnabledBundleIDs = ids;
    m_controller->decisionEngine().editorEnabledBundleIDs = ids;
    if (m_accessibility) {
        m_accessibility->updateTextFieldInfoBuilder([terminal = m_terminalEnabledBundleIDs, editor = m_editorEnabledBundleIDs](TextFieldInfoBuilder& b) {
            b.terminalEnabledBundleIDs = terminal;
            b.editorEnabledBundleIDs = editor;
        });
    }
}

void Engine::setWindowContextDisabledBundleIDs(const QSet<QString>& ids)
{
    m_windowContextDisabledBundleIDs = ids;
    m_controller->windowContextDisabledBundleIDs = ids;
    m_windowContext->coordinator().windowContextDisabledBundleIDs = ids;
}

void Engine::setWindowContextForceOnBundleIDs(const QSet<QString>& ids)
{
    m_windowContextForceOnBundleIDs = ids;
    m_windowContext->coordinator().windowContextForceOnBundleIDs = ids;
}

void Engine::setClipboardContextDisabledBundleIDs(const QSet<QString>& ids)
{
    m_controller->clipboardContextDisabledBundleIDs = ids;
}

void Engine::setClipboardContextForceOnBundleIDs(const QSet<QString>& ids)
{
    m_controller->clipboardContextForceOnBundleIDs = ids;
}

void Engine::setWindowContextEnabled(bool enabled)
{
    if (WindowContextService::isDisabled.load() == !enabled)
        return;
    WindowContextService::isDisabled.store(!enabled);
    m_windowContext->coordinator().resetCachedContext();
}

void Engine::setClipboardContextEnabled(bool enabled)
{
    ClipboardContextService::isDisabled = !enabled;
}

bool Engine::isBundleSuppressed(const std::optional<QString>& bundleID) const
{
    if (!bundleID || bundleID->isEmpty())
        return false;
    return SuggestionGate::isGated(*bundleID, m_suppressedBundleIDs, AccessibilityFieldClassifier::terminalBundleIDs(),
                                   m_terminalEnabledBundleIDs);
}

void Engine::refreshScrapeBlockedBundleIDs()
{
    m_windowContext->coordinator().scrapeBlockedBundleIDs = SuggestionGate::gatedSet(
        m_suppressedBundleIDs, AccessibilityFieldClassifier::terminalBundleIDs(), m_terminalEnabledBundleIDs);
}

// --- diagnostics ----------------------------------------------------------------------------------------

std::optional<CompletionMetricsSummary> Engine::completionMetricsSummary() const
{
    if (!m_pipeline)
        return std::nullopt;
    return m_pipeline->metrics().summary();
}

std::optional<std::int64_t> Engine::modelContextSize() const
{
    if (!m_pipeline || !m_pipeline->isReady())
        return std::nullopt;
    return m_pipeline->llamaService().contextSize();
}

KeyTapHealth Engine::keyTapHealth() const
{
    if (m_keyTap)
        return m_keyTap->health();
    return KeyTapHealth::from(m_tapGate->healthCounters(), false, false, m_settings.offMainTap, m_loop.now());
}

void Engine::runEngineBenchmark(std::function<void(CompletionPipeline::BenchmarkOutcome)> done)
{
    if (m_engineSuspended || !m_pipeline || !m_pipeline->isReady()) {
        done(EngineBenchmarkFailure::notReady);
        return;
    }
    m_pipeline->runBenchmark(std::move(done));
}

} // namespace qb::core

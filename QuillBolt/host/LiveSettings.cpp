#include "QuillBolt/host/LiveSettings.h"

#include "QuillBolt/app/AppState.h"
#include "QuillBolt/stores/AppSeed.h"
#include "QuillBolt/stores/WritingConfigStore.h"

#include <algorithm>

namespace qb::app {

namespace {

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

} // namespace

LiveSettings::LiveSettings(Services services) : m_s(std::move(services)) {}

std::optional<QString> LiveSettings::effectiveBundleID() const
{
    const auto& current = m_s.state.currentBundleID();
    const auto& own = m_s.state.ownBundleID();
    if (current && (!own || *current != *own))
        return current;
    if (!current && own)
        return std::nullopt;
    return m_s.state.lastNonSelfBundleID();
}

QSet<QString> LiveSettings::suppressedBundleIDs() const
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

core::GlobalDefaults LiveSettings::globalDefaults() const
{
    const SettingsManager& s = m_s.settings;
    core::GlobalDefaults g;
    g.enableSuggestions = true;
    g.frequency = s.suggestionFrequency();
    const qint64 words = s.completionMaxWords();
    g.maxWords = words > 0 ? words : 4;
    g.cadence = s.suggestionCadence();
    g.continueAfterSentenceEnd = s.continueAfterSentenceEnd();
    g.fieldPolicy = s.inputFieldPolicy();
    g.overlayMode = overlayModeFrom(s.overlayMode());
    g.spaceAfterAcceptedWords = s.spaceAfterAcceptedWord();
    g.disableWindowContext = !s.windowContextEnabled();
    g.disableClipboardContext = !s.clipboardContextEnabled();
    return g;
}

core::EffectiveConfig LiveSettings::makeEffectiveConfig() const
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

void LiveSettings::fillCreation(EngineCreation& c) const
{
    const SettingsManager& s = m_s.settings;
    c.overlayEnabled = s.overlayEnabled();
    c.overlayMode = overlayModeFrom(s.overlayMode());
    c.fieldPolicy = s.inputFieldPolicy();
    c.frequency = s.suggestionFrequency();
    c.cadence = s.suggestionCadence();
    c.continueAfterSentenceEnd = s.continueAfterSentenceEnd();
    c.insertsSpaceAfterAcceptedWord = s.spaceAfterAcceptedWord();
    c.maxWords = globalDefaults().maxWords;
    c.activeConfig = makeEffectiveConfig();
    c.suppressedBundleIDs = suppressedBundleIDs();
    c.acceptAllKeyCode = s.acceptAllKeyCode();
    c.acceptAllModifiers = flags(s.acceptAllModifiers());
    c.acceptWordKeyCode = s.acceptWordKeyCode();
    c.acceptWordModifiers = flags(s.acceptWordModifiers());
    c.dismissKeyCode = s.dismissKeyCode();
    c.dismissModifiers = flags(s.dismissModifiers());
    c.windowContextDisabled = !s.windowContextEnabled();
    c.clipboardContextDisabled = !s.clipboardContextEnabled();
}

void LiveSettings::pushToNewEngine()
{
    m_lastPushedGhostAppearance = m_s.settings.ghostTextAppearance();
    if (m_s.engine)
        m_s.engine->applyGhostTextAppearance(*m_lastPushedGhostAppearance);
    pushWritingConfigToEngine();
    applyEffectiveConfig();
}

void LiveSettings::settingsChanged()
{
    scheduleShortcutPush();
    pushWritingConfigToEngine();
    applyEffectiveConfig();
    pushContextToggles();
}

void LiveSettings::applyEffectiveConfig()
{
    if (m_s.engine)
        m_s.engine->applyEffectiveConfig(makeEffectiveConfig());
}

void LiveSettings::writingConfigChanged()
{
    applyEffectiveConfig();
    pushWritingConfigToEngine();
}

void LiveSettings::pushWritingConfigToEngine()
{
    EngineHandle* engine = m_s.engine.get();
    if (!engine)
        return;
    WritingConfigStore& st = m_s.styles;
    engine->setSuppressedBundleIDs(suppressedBundleIDs());
    engine->setTerminalEnabledBundleIDs(st.terminalAllowedBundleIDs());
    engine->setEditorEnabledBundleIDs(st.codeEditorAllowedBundleIDs());
    engine->setWindowContextDisabledBundleIDs(st.windowContextOffBundleIDs());
    engine->setClipboardContextDisabledBundleIDs(st.clipboardContextOffBundleIDs());
    engine->setWindowContextForceOnBundleIDs(st.windowContextOnBundleIDs());
    engine->setClipboardContextForceOnBundleIDs(st.clipboardContextOnBundleIDs());
    using K = WritingConfigStore::KeyField;
    engine->setPerAppShortcutKeys(st.keyOverridesByBundleID(K::acceptKeys), st.keyOverridesByBundleID(K::acceptWordKeys),
                                  st.keyOverridesByBundleID(K::dismissKeys));
}

void LiveSettings::pushShortcutBindings()
{
    if (!m_s.engine)
        return;
    const SettingsManager& s = m_s.settings;
    m_s.engine->updateShortcutKeys(s.acceptAllKeyCode(), flags(s.acceptAllModifiers()), s.acceptWordKeyCode(),
                                   flags(s.acceptWordModifiers()), s.dismissKeyCode(), flags(s.dismissModifiers()));
}

void LiveSettings::scheduleShortcutPush()
{
    m_shortcutPushTimer = m_s.loop.after(kShortcutPushDelay, [this] { pushShortcutBindings(); });
}

void LiveSettings::pushGhostTextAppearance(bool force)
{
    const GhostTextAppearanceChoice appearance = m_s.settings.ghostTextAppearance();
    if (!force && m_lastPushedGhostAppearance == appearance)
        return;
    m_lastPushedGhostAppearance = appearance;
    if (m_s.engine)
        m_s.engine->applyGhostTextAppearance(appearance);
}

void LiveSettings::pushContextToggles()
{
    if (!m_s.engine)
        return;
    m_s.engine->setWindowContextEnabled(m_s.settings.windowContextEnabled());
    m_s.engine->setClipboardContextDisabled(!m_s.settings.clipboardContextEnabled());
}

} // namespace qb::app

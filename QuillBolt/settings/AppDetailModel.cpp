#include "QuillBolt/settings/AppDetailModel.h"

#include "QuillBolt/app/Text.h"

namespace qb::app {

using core::AcceptKeyOverride;
using core::AppOverride;
using core::OverlayMode;
using Kind = AppSeed::Kind;
using P = SettingsManager::Property;

AppDetailModel::AppDetailModel(Inputs inputs) : m_in(std::move(inputs)) {}

std::optional<AppOverride> AppDetailModel::appOverride() const
{
    const auto& all = m_in.store.appOverrides();
    if (const auto it = all.find(m_in.bundleID); it != all.end())
        return it->second;
    return std::nullopt;
}

// --- Header and status --------------------------------------------------------------------------

void AppDetailModel::setSuggestionsOn(bool on)
{
    m_in.store.setSuggestionsEnabled(m_in.bundleID, m_in.appName, on);
}

QString AppDetailModel::onOffHelpText() const
{
    const auto s = seed();
    if (s && s->kind == Kind::terminal)
        return localized("Show suggestions in this terminal.");
    if (s && s->kind == Kind::secureOff && !s->reason.isEmpty())
        return s->reason;
    return localized("Turn QuillBolt on or off in this app.");
}

std::optional<QString> AppDetailModel::statusText() const
{
    if (suggestionsOn())
        return std::nullopt;
    const auto ov = appOverride();
    if (ov && ov->enableSuggestions.isValue(false))
        return localized("QuillBolt is disabled in this app.");
    return localized("QuillBolt is automatically disabled in this app.");
}

bool AppDetailModel::isGloballySuspended() const
{
    if (m_in.appState.isPaused())
        return true;
    return !m_in.settings.isEnabled();
}

AppDetailModel::DotColor AppDetailModel::statusDotColor() const
{
    const bool on = suggestionsOn();
    if (on && isGloballySuspended())
        return DotColor::orange;
    return on ? DotColor::green : DotColor::dimmed;
}

bool AppDetailModel::showsCodeEditorSection() const
{
    const auto s = seed();
    return s && s->kind == Kind::codeEditor;
}

// --- Code editor and terminal -------------------------------------------------------------------

bool AppDetailModel::isShellOrEditorApp() const
{
    const auto s = seed();
    return s && (s->kind == Kind::terminal || s->kind == Kind::codeEditor) && !s->proseComposer;
}

bool AppDetailModel::allowance(Allowance which) const
{
    const auto ov = appOverride();
    if (!ov)
        return false;
    return which == Allowance::codeEditor ? ov->allowCodeEditor : ov->allowTerminal;
}

void AppDetailModel::applyAllowance(AppOverride& ov, Allowance which, bool on, bool isShellOrEditorApp)
{
    (which == Allowance::codeEditor ? ov.allowCodeEditor : ov.allowTerminal) = on;
    const AcceptKeyOverride accept = WritingConfigStore::terminalAcceptKeys;
    const AcceptKeyOverride acceptWord = WritingConfigStore::terminalAcceptWordKeys;
    if (on) {
        if (isShellOrEditorApp && !ov.acceptKeys)
            ov.acceptKeys = accept;
        if (isShellOrEditorApp && !ov.acceptWordKeys)
            ov.acceptWordKeys = acceptWord;
        return;
    }
    if (ov.allowTerminal || ov.allowCodeEditor)
        return;
    if (ov.acceptKeys == accept)
        ov.acceptKeys.reset();
    if (ov.acceptWordKeys == acceptWord)
        ov.acceptWordKeys.reset();
}

void AppDetailModel::setAllowance(Allowance which, bool on)
{
    const bool shellOrEditor = isShellOrEditorApp();
    m_in.store.updateOverride(m_in.bundleID, m_in.appName,
                              [&](AppOverride& ov) { applyAllowance(ov, which, on, shellOrEditor); });
}

// --- Custom instructions and context ------------------------------------------------------------

QString AppDetailModel::customInstructions() const
{
    const auto ov = appOverride();
    return ov ? ov->customInstructions : QString();
}

void AppDetailModel::setCustomInstructions(const QString& text)
{
    m_in.store.setCustomInstructions(m_in.bundleID, m_in.appName, text);
}

bool AppDetailModel::globalValue(ToggleField field) const
{
    switch (field) {
    case ToggleField::disableWindowContext: return m_in.settings.windowContextEnabled();
    case ToggleField::disableClipboardContext: return m_in.settings.clipboardContextEnabled();
    case ToggleField::disableLearning: return m_in.settings.learningEnabled();
    }
    return false;
}

AppDetailModel::ToggleState AppDetailModel::overrideToggle(ToggleField field) const
{
    const bool global = globalValue(field);
    const auto ov = appOverride();
    if (!ov)
        return {global, true};
    const core::OverrideValue<bool>& value = field == ToggleField::disableWindowContext ? ov->disableWindowContext
                                             : field == ToggleField::disableClipboardContext
                                                 ? ov->disableClipboardContext
                                                 : ov->disableLearning;
    if (value.isInherit())
        return {global, true};
    return {!value.payload(), false};
}

void AppDetailModel::setOverrideToggle(ToggleField field, bool on)
{
    m_in.store.setOverrideToggle(m_in.bundleID, m_in.appName, field, on, globalValue(field));
}

// --- Learning -----------------------------------------------------------------------------------

QString AppDetailModel::learningCaption() const
{
    if (m_in.settings.learningEnabled())
        return localized("QuillBolt learns from what you write here and uses what it has learned in this app. "
                         "Off, it does neither here.");
    return localized("Learning is off everywhere. Turn it on in the Learning tab.");
}

QString AppDetailModel::learnedSessionsText(qint64 count)
{
    if (count <= 0)
        return {};
    if (count == 1)
        return localized("Learned from 1 session here");
    return localized("Learned from %1 sessions here").arg(count);
}

QString AppDetailModel::forgetTooltip(bool readOnly)
{
    if (readOnly)
        return localized("The learned data was saved by a newer version of QuillBolt and can't be changed until you update.");
    return localized("Drops what QuillBolt learned from this app. Other apps keep theirs.");
}

// --- Overlay mode -------------------------------------------------------------------------------

std::optional<OverlayMode> AppDetailModel::overlaySelection() const
{
    const auto ov = appOverride();
    if (!ov || ov->overlayModeOverride.isInherit())
        return std::nullopt;
    return ov->overlayModeOverride.payload();
}

OverlayMode AppDetailModel::globalOverlayMode() const
{
    return core::fromString<OverlayMode>(m_in.settings.overlayMode()).value_or(OverlayMode::auto_);
}

QString AppDetailModel::overlayModeDisplayName(OverlayMode mode)
{
    switch (mode) {
    case OverlayMode::auto_: return localized("Auto");
    case OverlayMode::inline_: return localized("Inline");
    case OverlayMode::bubble: return localized("Bubble");
    }
    return {};
}

QString AppDetailModel::overlayDefaultEntryText() const
{
    return localized("Default (%1)").arg(overlayModeDisplayName(globalOverlayMode()));
}

void AppDetailModel::chooseOverlayMode(std::optional<OverlayMode> mode)
{
    m_in.store.setOverlayModeOverride(m_in.bundleID, m_in.appName,
                                      mode ? core::OverrideValue<OverlayMode>::value(*mode)
                                           : core::OverrideValue<OverlayMode>::inherit());
}

// --- Per-application keys -----------------------------------------------------------------------

const std::array<AppDetailModel::KeyRow, 3>& AppDetailModel::keyRows()
{
    static const std::array<KeyRow, 3> rows{{
        {QT_TRANSLATE_NOOP("QuillBolt", "Accept Suggestion"), KeyField::acceptKeys, P::acceptAllKeyCode,
         P::acceptAllModifiers, WritingConfigStore::terminalAcceptKeys},
        {QT_TRANSLATE_NOOP("QuillBolt", "Accept Next Word"), KeyField::acceptWordKeys, P::acceptWordKeyCode,
         P::acceptWordModifiers, WritingConfigStore::terminalAcceptWordKeys},
        {QT_TRANSLATE_NOOP("QuillBolt", "Dismiss Suggestion"), KeyField::dismissKeys, P::dismissKeyCode,
         P::dismissModifiers, std::nullopt},
    }};
    return rows;
}

bool AppDetailModel::showsTerminalHint() const
{
    const auto s = seed();
    return s && s->kind == Kind::terminal;
}

AcceptKeyOverride AppDetailModel::rowDefaultKey(const KeyRow& row) const
{
    if (row.shellOrEditorDefault && isShellOrEditorApp())
        return *row.shellOrEditorDefault;
    const SettingsManager& s = m_in.settings;
    switch (row.field) {
    case KeyField::acceptKeys: return {s.acceptAllKeyCode(), quint64(qMax<qint64>(0, s.acceptAllModifiers()))};
    case KeyField::acceptWordKeys: return {s.acceptWordKeyCode(), quint64(qMax<qint64>(0, s.acceptWordModifiers()))};
    case KeyField::dismissKeys: return {s.dismissKeyCode(), quint64(qMax<qint64>(0, s.dismissModifiers()))};
    }
    return {};
}

std::optional<AcceptKeyOverride> AppDetailModel::field(const AppOverride& ov, KeyField f) const
{
    switch (f) {
    case KeyField::acceptKeys: return ov.acceptKeys;
    case KeyField::acceptWordKeys: return ov.acceptWordKeys;
    case KeyField::dismissKeys: return ov.dismissKeys;
    }
    return std::nullopt;
}

AcceptKeyOverride AppDetailModel::shownKey(const KeyRow& row) const
{
    if (const auto ov = appOverride())
        if (const auto key = field(*ov, row.field))
            return *key;
    return rowDefaultKey(row);
}

KeyRecorderModel::PerAppState AppDetailModel::keyState(const KeyRow& row) const
{
    using S = KeyRecorderModel::PerAppState;
    const auto ov = appOverride();
    const auto key = ov ? field(*ov, row.field) : std::nullopt;
    if (!key)
        return S::usingDefault;
    if (key->keyCode < 0)
        return S::off;
    if (row.shellOrEditorDefault && isShellOrEditorApp() && *key == *row.shellOrEditorDefault)
        return S::usingDefault;
    return S::custom;
}

void AppDetailModel::commitKey(const KeyRow& row, qint64 keyCode, qint64 modifiers)
{
    m_in.store.setCustomKeyOverride(m_in.bundleID, m_in.appName, row.field, keyCode, quint64(qMax<qint64>(0, modifiers)));
}

void AppDetailModel::useDefaultKey(const KeyRow& row)
{
    std::optional<AcceptKeyOverride> value;
    if (row.shellOrEditorDefault && isShellOrEditorApp())
        value = *row.shellOrEditorDefault;
    m_in.store.setKeyOverride(m_in.bundleID, m_in.appName, row.field, value);
}

void AppDetailModel::turnOffKey(const KeyRow& row)
{
    m_in.store.turnOffKeyOverride(m_in.bundleID, m_in.appName, row.field);
}

// --- Remove and reset ---------------------------------------------------------------------------

QString AppDetailModel::removeTitle() const
{
    return localized("Remove \u201C%1\u201D?").arg(m_in.appName);
}

QString AppDetailModel::removeMessage() const
{
    const auto s = seed();
    const Kind kind = s ? s->kind : Kind::popular;
    switch (kind) {
    case Kind::secureOff:
        return localized("QuillBolt will treat %1 like any other app. You can add it back anytime.").arg(m_in.appName);
    case Kind::terminal:
        return localized("Suggestions stay off in %1. Add it back anytime to opt in.").arg(m_in.appName);
    case Kind::codeEditor:
        return localized("Editor and terminal suggestions turn off. %1 keeps your defaults elsewhere.").arg(m_in.appName);
    case Kind::popular:
        break;
    }
    return localized("%1 goes back to your defaults. You can add it again anytime.").arg(m_in.appName);
}

// --- Writing style ------------------------------------------------------------------------------

std::optional<QUuid> AppDetailModel::assignedStyleID() const
{
    const auto ov = appOverride();
    return ov ? ov->assignedStyleID : std::nullopt;
}

void AppDetailModel::setAssignedStyleID(const std::optional<QUuid>& id)
{
    m_in.store.updateOverride(m_in.bundleID, m_in.appName, [&id](AppOverride& ov) { ov.assignedStyleID = id; });
}

} // namespace qb::app

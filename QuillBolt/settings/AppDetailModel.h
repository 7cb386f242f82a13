#pragma once
// What the per-application detail pane shows and writes, without a screen. Every value is read
// from the stores on each call (the model keeps no copy of the override), and every edit is one
// writing-configuration store operation, which creates the override when needed and drops it
// when it no longer customises anything. `appName` is the display name of an override the pane
// creates. Main thread only.
#include "AutoCompleteCore/configuration/AppOverride.h"
#include "Base/runtime/NotificationCenter.h"
#include "QuillBolt/app/AppState.h"
#include "QuillBolt/settings/KeyRecorder.h"
#include "QuillBolt/stores/AppSeed.h"
#include "QuillBolt/stores/SettingsManager.h"
#include "QuillBolt/stores/WritingConfigStore.h"

#include <QUuid>

#include <functional>
#include <optional>

namespace qb::app {

// The learning data the pane shows and forgets, per application. The host adapts the learning
// service to it; without one the pane shows no learned sessions.
class AppLearningSource {
public:
    virtual ~AppLearningSource() = default;
    // The store holds data of a newer version and refuses changes.
    virtual bool isReadOnly() const = 0;
    // Opens the store when it is not open; may be called any number of times.
    virtual void openStore() = 0;
    // Replies on the main thread with the number of compositions learned in the application
    // (0 when none or when no store is open).
    virtual void compositionCount(const QString& bundleID, std::function<void(qint64)> reply) = 0;
    // Forgets the application's learned data; does nothing while read-only or closed. New
    // statistics are announced through observeChanges when it is done.
    virtual void clear(const QString& bundleID) = 0;
    // Called whenever the statistics or the state change.
    virtual base::Subscription observeChanges(std::function<void()> observer) = 0;
};

class AppDetailModel {
public:
    using KeyField = WritingConfigStore::KeyField;
    using ToggleField = WritingConfigStore::ToggleField;
    enum class DotColor { orange, green, dimmed };
    enum class Allowance { codeEditor, terminal };

    struct Inputs {
        WritingConfigStore& store;
        SettingsManager& settings;
        AppState& appState;
        QString bundleID;
        QString appName;
    };

    explicit AppDetailModel(Inputs inputs);

    const QString& bundleID() const { return m_in.bundleID; }
    const QString& appName() const { return m_in.appName; }
    WritingConfigStore& store() const { return m_in.store; }
    SettingsManager& settings() const { return m_in.settings; }
    std::optional<core::AppOverride> appOverride() const;
    std::optional<AppSeed> seed() const { return AppSeed::seed(m_in.bundleID); }

    // --- Header and status ---
    bool suggestionsOn() const { return m_in.store.isSuggestionsEnabled(m_in.bundleID); }
    void setSuggestionsOn(bool on);
    QString onOffHelpText() const;
    // Shown only while suggestions are off in the application.
    std::optional<QString> statusText() const;
    bool isGloballySuspended() const;
    DotColor statusDotColor() const;
    bool showsCodeEditorSection() const;

    // --- Code editor and terminal ---
    // A known terminal or code editor that is not a prose composer.
    bool isShellOrEditorApp() const;
    bool allowance(Allowance which) const;
    void setAllowance(Allowance which, bool on);
    // The change the allowance switches make: sets the field; turning on fills in missing accept
    // keys with the Alt ones for a shell or editor; turning the last one off removes exactly those.
    static void applyAllowance(core::AppOverride& ov, Allowance which, bool on, bool isShellOrEditorApp);

    // --- Custom instructions and context ---
    QString customInstructions() const;
    void setCustomInstructions(const QString& text);
    struct ToggleState {
        bool isOn = false;
        bool followsDefault = true;
        bool operator==(const ToggleState&) const = default;
    };
    bool globalValue(ToggleField field) const;
    ToggleState overrideToggle(ToggleField field) const;
    void setOverrideToggle(ToggleField field, bool on);

    // --- Learning ---
    QString learningCaption() const;
    // Empty for 0 (the row is hidden).
    static QString learnedSessionsText(qint64 count);
    static QString forgetTooltip(bool readOnly);

    // --- Overlay mode ---
    std::optional<core::OverlayMode> overlaySelection() const;
    core::OverlayMode globalOverlayMode() const;
    QString overlayDefaultEntryText() const;
    void chooseOverlayMode(std::optional<core::OverlayMode> mode);
    static QString overlayModeDisplayName(core::OverlayMode mode);

    // --- Per-application keys ---
    struct KeyRow {
        const char* label;
        KeyField field;
        SettingsManager::Property globalKeyCode;
        SettingsManager::Property globalModifiers;
        std::optional<core::AcceptKeyOverride> shellOrEditorDefault;
    };
    static const std::array<KeyRow, 3>& keyRows();
    bool showsTerminalHint() const;
    core::AcceptKeyOverride rowDefaultKey(const KeyRow& row) const;
    // The stored key when the field is present (also an off key), else the row default.
    core::AcceptKeyOverride shownKey(const KeyRow& row) const;
    KeyRecorderModel::PerAppState keyState(const KeyRow& row) const;
    void commitKey(const KeyRow& row, qint64 keyCode, qint64 modifiers);
    void useDefaultKey(const KeyRow& row);
    void turnOffKey(const KeyRow& row);

    // --- Remove and reset ---
    QString removeTitle() const;
    QString removeMessage() const;

    // --- Writing style ---
    std::optional<QUuid> assignedStyleID() const;
    void setAssignedStyleID(const std::optional<QUuid>& id);

private:
    std::optional<core::AcceptKeyOverride> field(const core::AppOverride& ov, KeyField f) const;

    Inputs m_in;
};

} // namespace qb::app

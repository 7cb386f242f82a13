#pragma once
// Carries the settings and the writing configuration into the running engine as they change:
// the configuration in effect for the frontmost application, the per-application lists and
// shortcut keys, the shortcut bindings (a moment after the last change), the ghost text's
// appearance and the context switches; and the same settings into a new engine's creation.
// Main thread only.
#include "AutoCompleteCore/configuration/ConfigResolver.h"
#include "Base/runtime/MainLoop.h"
#include "QuillBolt/host/EngineHandle.h"
#include "QuillBolt/stores/SettingsManager.h"

#include <QSet>
#include <QString>

#include <memory>
#include <optional>

namespace qb::app {

class AppState;
class WritingConfigStore;

class LiveSettings {
public:
    static constexpr double kShortcutPushDelay = 0.15;

    struct Services {
        base::MainLoop& loop;
        SettingsManager& settings;
        WritingConfigStore& styles;
        AppState& state;
        // The host's engine; null while there is none.
        const std::shared_ptr<EngineHandle>& engine;
    };

    explicit LiveSettings(Services services);
    LiveSettings(const LiveSettings&) = delete;
    LiveSettings& operator=(const LiveSettings&) = delete;

    // The application the configuration is for: the frontmost one, or the last one other than
    // this program while this program is in front.
    std::optional<QString> effectiveBundleID() const;
    core::EffectiveConfig makeEffectiveConfig() const;
    // Fills the settings' part of a new engine's creation (not the model, the switches from the
    // environment or whether it starts suspended).
    void fillCreation(EngineCreation& creation) const;
    // Everything a new engine is told as it starts.
    void pushToNewEngine();
    // The ghost text's appearance, when it changed since it was last pushed (or `force`).
    void pushGhostTextAppearance(bool force);
    // A change of the settings: the shortcut bindings a moment later, the rest now.
    void settingsChanged();
    // A change of the writing configuration.
    void writingConfigChanged();
    // Another application came to the front.
    void applyEffectiveConfig();
    void cancel() { m_shortcutPushTimer.cancel(); }

private:
    QSet<QString> suppressedBundleIDs() const;
    core::GlobalDefaults globalDefaults() const;
    void pushWritingConfigToEngine();
    void pushShortcutBindings();
    void scheduleShortcutPush();
    void pushContextToggles();

    Services m_s;
    base::Timer m_shortcutPushTimer;
    std::optional<GhostTextAppearanceChoice> m_lastPushedGhostAppearance;
};

} // namespace qb::app

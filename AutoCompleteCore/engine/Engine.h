#pragma once
// The whole engine as the host runs it: one object that builds every engine service from the
// host's settings (creating it starts nothing), launches it (model load, accessibility-permission
// wait, services), starts and stops the accessibility service and the key taps, reacts to another
// application becoming frontmost, suspends and resumes live, loads and unloads the model, takes the
// host's configuration and answers its diagnostics, and drains everything before it goes.
//
// The engine controller (AppDelegate) handles field events, requests and shows; this object owns
// it and the services around it, in the order they depend on each other, and tears them down in
// reverse: the key tap stops before the controller goes, the pipeline's model work is queued for
// unloading before the engine is released.
//
//   Engine.cpp                composition and the host-facing model properties
//   EngineLifecycle.cpp       launch, permission wait, service start/stop, application switch,
//                             live suspend/resume, model residency, shutdown
//   EngineConfiguration.cpp   configuration pushed by the host and diagnostics queries
//
// Threads: main thread only, except forwardCompletionDemand (any thread). Made with create();
// every callback it installs holds it weakly. The platform interfaces passed in outlive it.
#include "AutoCompleteCore/accessibility/AccessibilityService.h"
#include "AutoCompleteCore/accessibility/ClipboardContextService.h"
#include "AutoCompleteCore/accessibility/ManualAccessibilityEnabler.h"
#include "AutoCompleteCore/accessibility/TypedInsertion.h"
#include "AutoCompleteCore/configuration/EffectiveConfig.h"
#include "AutoCompleteCore/context/ContextProfileTransformer.h"
#include "AutoCompleteCore/context/WindowContextCoordinator.h"
#include "AutoCompleteCore/context/WindowContextSourceAdapter.h"
#include "AutoCompleteCore/engine/AppDelegate.h"
#include "AutoCompleteCore/engine/BubbleFieldMirror.h"
#include "AutoCompleteCore/engine/CompletionPipeline.h"
#include "AutoCompleteCore/fonts/FontService.h"
#include "AutoCompleteCore/input/KeyTap.h"
#include "AutoCompleteCore/overlay/AppPaddingStore.h"
#include "AutoCompleteCore/overlay/BubbleOverlayManager.h"
#include "AutoCompleteCore/overlay/OverlayManager.h"
#include "AutoCompleteCore/overlay/OverlayVisibilityMirror.h"
#include "AutoCompleteCore/overlay/PresentationCoordinator.h"
#include "AutoCompleteCore/overlay/ProcessOverlays.h"
#include "LlamaLLM/ModelSelectionResolver.h"

#include <QRegion>

#include <functional>
#include <memory>
#include <optional>

namespace qb::platform {
class FileProbe;
class FontRegistration;
class OverlaySystemEvents;
class TextMeasurer;
} // namespace qb::platform

namespace qb::core {

class ContextInspectorManager;

class Engine final : public std::enable_shared_from_this<Engine> {
    struct Private {};

public:
    // The operating system as the engine sees it. Everything here outlives the engine.
    struct Platform {
        base::MainLoop* loop = nullptr;
        platform::Accessibility* accessibility = nullptr;
        platform::EventTaps* eventTaps = nullptr;
        platform::KeySynthesis* keys = nullptr;
        platform::Pasteboard* pasteboard = nullptr;
        platform::Workspace* workspace = nullptr;
        const platform::FileProbe* files = nullptr;
        const platform::FontCatalog* fonts = nullptr;
        const platform::TextMeasurer* measurer = nullptr;
        platform::OverlayWindowing* windowing = nullptr;
        // Optional: the screen's pixels in a global rectangle (a null image when they cannot be
        // had); carets are then checked against where the application draws their line.
        std::function<QImage(const QRect&)> screenPixels;
        // Optional, with it: the part of a global rectangle where process `pid`'s windows are what
        // the screen shows (none when that cannot be told).
        std::function<std::optional<QRegion>(const QRect&, qint32 pid)> shownByApplication;
        // Optional: global scroll/drag monitors and space/screen observers for the overlay.
        platform::OverlaySystemEvents* systemEvents = nullptr;
        // Optional: where the launch registers the fonts the program ships.
        platform::FontRegistration* fontRegistration = nullptr;
        // What the completion pipeline runs on (its main loop is `loop`).
        CompletionPipeline::Services pipelineServices;
        // The dictionary the suggestion controller completes words with; optional.
        const platform::SpellChecker* spellChecker = nullptr;
        // Optional; the process-wide registry and a plain transformer when absent.
        const AppContextProfileRegistryProtocol* profileRegistry = nullptr;
        const ContextProfileTransformer* profileTransformer = nullptr;
        ContextInspectorManager* inspector = nullptr;
        // The typed-insertion pacing; empty: real sleeps.
        std::function<void(std::uint32_t)> typedSleep;
        // Optional: where the field watcher's looks at the focused element, its snapshots of the
        // field and the caret read run, off the main thread (AccessibilityService::Environment::
        // runLook and runRead); `accessibility` must then take calls from there. Empty: on the
        // main thread.
        std::function<void(std::function<void()>)> accessibilityLooks;
        // The process's overlay objects, kept across engines (the program makes them once); absent:
        // the engine makes its own over `windowing`.
        ProcessOverlays* overlays = nullptr;
        // Optional: what the controller asks for completions instead of the pipeline itself
        // (given the pipeline, or null without one); tests put scripted answers in the model's
        // place this way and keep the rest of the composition.
        std::function<std::unique_ptr<CompletionSource>(std::shared_ptr<CompletionPipeline>)> completionSource;
    };

    // What the host passes when it creates the engine (absent overrides take the defaults).
    struct Settings {
        bool overlayEnabled = true;
        bool engineSuspended = false;
        OverlayMode overlayMode = OverlayMode::auto_;
        InputFieldPolicy inputFieldPolicy = InputFieldPolicy::balanced;
        std::optional<QString> modelPath;
        std::optional<llm::ModelFormat> modelFormat; // absent: from the model file's name
        SuggestionFrequency frequency = SuggestionFrequency::standard;
        SuggestionCadence cadence = SuggestionCadence::balanced;
        bool continueAfterSentenceEnd = true;
        bool insertsSpaceAfterAcceptedWord = true;
        std::int64_t maxWords = 4;
        std::optional<std::int64_t> maxWordsAfterComma;
        std::optional<std::int64_t> maxTokens;
        std::optional<float> temperature;
        std::optional<float> minP;
        bool stopAtSentence = true;
        std::optional<float> confidenceStopGap;
        EffectiveConfig activeConfig = EffectiveConfig::default_();
        QSet<QString> suppressedBundleIDs;
        ShortcutKeys keys;
        WindowContextCoordinator::Switches contextSwitches;
        // The user default that switches off the controller's reaction to slow surfaces.
        bool latchAuthorityDisabled = false;
        // Taps on the key-monitor thread (QUILLBOLT_OFFMAIN_TAP not "0").
        bool offMainTap = true;
        llm::ModelFileCheckOptions modelCheck;
        // Where what is derived from the model file is kept built; empty: nothing kept.
        QString cacheFolder;
    };

    static std::shared_ptr<Engine> create(Platform platform, Settings settings);
    Engine(Private, Platform platform, Settings settings);
    ~Engine();
    Engine(const Engine&) = delete;
    Engine& operator=(const Engine&) = delete;

    // --- launch and lifecycle (EngineLifecycle.cpp) ------------------------------------------------
    // Once, after the host installed its callbacks.
    void applicationDidFinishLaunching();
    void startServices();
    void stopServices();
    void activeApplicationChanged(const platform::RunningApplication& app);
    // The program quits: shuts down at once; `drained` (may be empty) runs on the main loop once
    // the model's queue has stopped.
    void applicationWillTerminate(std::function<void()> drained = {});
    void setEngineSuspended(bool suspended);
    // `done(success)` on the main thread; false at once without a pipeline.
    void reloadModel(bool armRetrigger, std::function<void(bool)> done = {});
    void unloadModel(std::function<void()> done);
    // The engine drain: after it the engine is not used again. `done` runs on the main loop once
    // the model is freed (at once, queued, without a pipeline).
    void shutdown(std::function<void()> done = {});

    // --- configuration pushed by the host (EngineConfiguration.cpp) --------------------------------
    void applyEffectiveConfig(const EffectiveConfig& config);
    void applyGhostTextAppearance(const GhostTextAppearance& appearance);
    void updateShortcutKeys(std::int64_t acceptAllKeyCode, std::uint64_t acceptAllModifiers,
                            std::int64_t acceptWordKeyCode, std::uint64_t acceptWordModifiers,
                            std::int64_t dismissKeyCode, std::uint64_t dismissModifiers);
    void setPerAppShortcutKeys(PerAppKeyMap acceptAll, PerAppKeyMap acceptWord, PerAppKeyMap dismiss);
    void setSuppressedBundleIDs(const QSet<QString>& ids);
    void setTerminalEnabledBundleIDs(const QSet<QString>& ids);
    void setEditorEnabledBundleIDs(const QSet<QString>& ids);
    void setWindowContextDisabledBundleIDs(const QSet<QString>& ids);
    void setWindowContextForceOnBundleIDs(const QSet<QString>& ids);
    void setClipboardContextDisabledBundleIDs(const QSet<QString>& ids);
    void setClipboardContextForceOnBundleIDs(const QSet<QString>& ids);
    void setWindowContextEnabled(bool enabled);
    void setClipboardContextEnabled(bool enabled);
    // A suppressed application, or a built-in terminal the user did not enable; never an empty id.
    bool isBundleSuppressed(const std::optional<QString>& bundleID) const;
    // Exactly the ids isBundleSuppressed holds for, as the window-context coordinator's blocked set.
    void refreshScrapeBlockedBundleIDs();

    // --- diagnostics (EngineConfiguration.cpp) ------------------------------------------------------
    std::optional<CompletionMetricsSummary> completionMetricsSummary() const;
    std::optional<std::int64_t> modelContextSize() const;
    KeyTapHealth keyTapHealth() const;
    void runEngineBenchmark(std::function<void(CompletionPipeline::BenchmarkOutcome)> done);

    // --- the model, as the host asks about it -------------------------------------------------------
    bool hasModel() const { return m_pipeline != nullptr; }
    bool isModelLoaded() const { return m_pipeline && m_pipeline->isReady(); }
    bool isModelLoadSettled() const { return !m_pipeline || m_pipeline->modelLoadsInFlight() == 0; }
    std::optional<llm::ModelLoadOutcome> modelLoadOutcome() const;
    std::optional<QString> modelLoadFailureReason() const;

    // --- the host's callbacks ----------------------------------------------------------------------
    // (kind, text, bundle id, application name) for every accept, type-through and dismiss.
    void setRecordUsage(std::function<void(UsageEventKind, const QString&, const std::optional<QString>&, const QString&)> sink);
    // At most once per second, on the main thread: the engine wants a completion (reload the model).
    void setOnCompletionDemand(std::function<void()> callback);

    // --- state and parts, for the host's views and for tests ---------------------------------------
    bool engineSuspended() const { return m_engineSuspended; }
    bool overlayEnabled() const { return m_settings.overlayEnabled; }
    bool hasAccessibilityPermission() const { return m_hasAccessibilityPermission; }
    bool isPermissionPollRunning() const { return m_permissionCheckTimer.isValid(); }
    bool isObservingActivation() const { return m_activationObserver.has_value(); }
    const EffectiveConfig& activeConfig() const { return m_activeConfig; }
    const QSet<QString>& suppressedBundleIDs() const { return m_suppressedBundleIDs; }
    const QSet<QString>& terminalEnabledBundleIDs() const { return m_terminalEnabledBundleIDs; }
    AppDelegate& controller() const { return *m_controller; }
    AccessibilityService* accessibilityService() const { return m_accessibility.get(); }
    KeyTap* keyTap() const { return m_keyTap.get(); }
    CompletionPipeline* pipeline() const { return m_pipeline.get(); }
    PresentationCoordinator& presentation() { return m_presentation; }
    OverlayManager& inlineOverlay() { return m_inline; }
    BubbleOverlayManager& bubbleOverlay() { return m_bubble; }
    WindowContextCoordinator& windowContextCoordinator() const { return m_windowContext->coordinator(); }
    const std::shared_ptr<TapGate>& tapGate() const { return m_tapGate; }

private:
    void installEventTap();
    // The keys the desktop holds back for the tap follow the visible suggestion and the key settings.
    void refreshConsumableKeys();
    void pollAccessibilityPermission();
    void scrapeFrontmostWindowContext(const platform::RunningApplication& app);
    void resumeLive();
    void suspendLive();
    bool windowContextWanted() const;

    Platform m_platform;
    Settings m_settings;
    base::MainLoop& m_loop;

    // Host-pushed configuration.
    bool m_engineSuspended;
    EffectiveConfig m_activeConfig;
    bool m_hasReconciledActiveConfig = false;
    QSet<QString> m_suppressedBundleIDs;
    QSet<QString> m_terminalEnabledBundleIDs;
    QSet<QString> m_editorEnabledBundleIDs;
    QSet<QString> m_windowContextDisabledBundleIDs;
    QSet<QString> m_windowContextForceOnBundleIDs;

    // Services, in the order they are made; destroyed in reverse.
    std::shared_ptr<TapGate> m_tapGate;
    std::unique_ptr<ProcessOverlays> m_ownOverlays; // only when the platform brings none
    ProcessOverlays& m_overlays;
    OverlayVisibilityMirror& m_visibility;
    PresentationCoordinator& m_presentation;
    AppPaddingStore& m_paddingStore;
    OverlayManager& m_inline;
    BubbleOverlayManager& m_bubble;
    FontService m_fontService;
    ManualAccessibilityEnabler m_enabler;
    TypedInsertion m_typed;
    ClipboardContextService m_clipboard;
    BubbleFieldMirror m_fieldMirror{m_bubble};
    ContextProfileTransformer m_ownTransformer;
    std::unique_ptr<WindowContextSourceAdapter<WindowContextSource>> m_windowContext;
    std::shared_ptr<CompletionPipeline> m_pipeline;
    std::shared_ptr<AppDelegate> m_controller;

    // Running parts: from startServices to stopServices.
    std::unique_ptr<AccessibilityService> m_accessibility;
    // Stopped while a read of its was still running: it goes with the engine.
    std::unique_ptr<AccessibilityService> m_stoppedAccessibility;
    std::shared_ptr<KeyTap> m_keyTap;

    bool m_hasAccessibilityPermission = false;
    bool m_launched = false;
    bool m_shutDown = false;
    base::Timer m_permissionCheckTimer;
    std::optional<base::Subscription> m_activationObserver;
};

} // namespace qb::core

#pragma once
// The host's view of one running engine: the operations the host calls on it and the values it
// is built with. The host owns exactly one at a time and reaches it only through this interface,
// so the engine composition can change without the host, and the host's scenarios run against a
// scripted engine. Every member is main-thread only; completions run on the main thread.
#include "AutoCompleteCore/configuration/AcceptKeyOverride.h"
#include "AutoCompleteCore/configuration/ConfigEnums.h"
#include "AutoCompleteCore/configuration/EffectiveConfig.h"
#include "AutoCompleteCore/engine/CompletionMetrics.h"
#include "AutoCompleteCore/engine/EngineBenchmark.h"
#include "AutoCompleteCore/input/TapGate.h"
#include "AutoCompleteCore/usage/UsageEventKind.h"
#include "LlamaLLM/ModelFormat.h"
#include "LlamaLLM/ModelSelectionResolver.h"
#include "QuillBolt/stores/SettingsManager.h"

#include <QHash>
#include <QSet>
#include <QString>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <variant>

namespace qb::core { class LearningProviding; }

namespace qb::app {

class LearningEngineLink;

// Everything an engine is created with, gathered fresh from the settings, the writing
// configuration and the environment at each creation.
struct EngineCreation {
    bool overlayEnabled = true;
    bool suspended = false;
    core::OverlayMode overlayMode = core::OverlayMode::auto_;
    core::InputFieldPolicy fieldPolicy = core::InputFieldPolicy::balanced;
    std::optional<QString> modelPath;
    std::optional<llm::ModelFormat> modelFormat;
    core::SuggestionFrequency frequency = core::SuggestionFrequency::standard;
    core::SuggestionCadence cadence = core::SuggestionCadence::balanced;
    bool continueAfterSentenceEnd = true;
    bool insertsSpaceAfterAcceptedWord = true;
    std::int64_t maxWords = 4;
    bool stopAtSentenceEnd = true;
    core::EffectiveConfig activeConfig;
    QSet<QString> suppressedBundleIDs;
    std::int64_t acceptAllKeyCode = 48;
    std::uint64_t acceptAllModifiers = 0;
    std::int64_t acceptWordKeyCode = 124;
    std::uint64_t acceptWordModifiers = 0;
    std::int64_t dismissKeyCode = 53;
    std::uint64_t dismissModifiers = 0;
    bool contextPipelineEnabled = true;
    bool contextPipelineApplyDefaultProfile = true;
    bool contextPipelineTraceEnabled = false;
    bool contextInspectorEnabled = false;
    // The engine-wide context switches, set before the engine starts.
    bool windowContextDisabled = false;
    bool clipboardContextDisabled = true;
    // The memory of verified model files (llm::ModelFileCheck); empty: nothing remembered, so a
    // model that is not a known-good file is checked in the helper at every load.
    QString verifiedModelsPath;
    // Where what is derived from the model file is kept built; empty: nothing kept.
    QString cacheFolder;
    // The user default "SlowSurfaceSuppressionDisabled", read by the factory as the engine is made.
    bool latchAuthorityDisabled = false;
};

class EngineHandle {
public:
    using UsageRecorder = std::function<void(core::UsageEventKind kind, const QString& text,
                                             const std::optional<QString>& bundleID,
                                             const std::optional<QString>& appName)>;
    using KeyTable = QHash<QString, core::AcceptKeyOverride>;
    using BenchmarkOutcome = std::variant<core::EngineBenchmark, core::EngineBenchmarkFailure>;

    virtual ~EngineHandle() = default;

    // --- Wiring, once right after creation -------------------------------------------------------
    virtual void setRecordUsage(UsageRecorder recorder) = 0;
    // Called on the main thread, at most once a second, when the engine wants a completion.
    virtual void setOnCompletionDemand(std::function<void()> onDemand) = 0;
    virtual void setLearningProvider(core::LearningProviding* provider) = 0;
    // The object the learning service pushes the lexicon and its opt-out list into.
    virtual std::shared_ptr<LearningEngineLink> learningLink() = 0;
    // Registers fonts, installs monitors, starts the model load and the services.
    virtual void applicationDidFinishLaunching() = 0;

    // --- Live configuration --------------------------------------------------------------------------
    virtual void applyGhostTextAppearance(const GhostTextAppearanceChoice& appearance) = 0;
    virtual void applyEffectiveConfig(const core::EffectiveConfig& config) = 0;
    virtual void setSuppressedBundleIDs(const QSet<QString>& ids) = 0;
    virtual void setTerminalEnabledBundleIDs(const QSet<QString>& ids) = 0;
    virtual void setEditorEnabledBundleIDs(const QSet<QString>& ids) = 0;
    virtual void setWindowContextDisabledBundleIDs(const QSet<QString>& ids) = 0;
    virtual void setClipboardContextDisabledBundleIDs(const QSet<QString>& ids) = 0;
    virtual void setWindowContextForceOnBundleIDs(const QSet<QString>& ids) = 0;
    virtual void setClipboardContextForceOnBundleIDs(const QSet<QString>& ids) = 0;
    virtual void setPerAppShortcutKeys(const KeyTable& acceptAll, const KeyTable& acceptWord,
                                       const KeyTable& dismiss) = 0;
    virtual void updateShortcutKeys(std::int64_t acceptAllKeyCode, std::uint64_t acceptAllModifiers,
                                    std::int64_t acceptWordKeyCode, std::uint64_t acceptWordModifiers,
                                    std::int64_t dismissKeyCode, std::uint64_t dismissModifiers) = 0;
    virtual void setWindowContextEnabled(bool enabled) = 0;
    // The engine-wide clipboard-context switch (true: clipboard context off).
    virtual void setClipboardContextDisabled(bool disabled) = 0;

    // --- Residency -----------------------------------------------------------------------------------
    virtual void setEngineSuspended(bool suspended) = 0;
    // A usable model file was given and the completion pipeline exists.
    virtual bool hasCompletionPipeline() const = 0;
    virtual bool isModelLoaded() const = 0;
    // The outcome of the latest model load; none while a load runs or before the first.
    virtual std::optional<llm::ModelLoadOutcome> modelLoadOutcome() const = 0;
    // Loads the model again; with `demand` the engine asks for a completion once it has landed.
    // `loaded` (may be empty) runs once on the main thread with whether the model loaded; at once
    // with false without a completion pipeline.
    virtual void reloadModel(bool demand, std::function<void(bool loaded)> loaded) = 0;
    // Frees the model behind any queued inference work; `completion` runs on the main thread
    // once it is freed (never, when the inference queue hangs).
    virtual void unloadModel(std::function<void()> completion) = 0;

    // --- Diagnostics (the system report, the model-path dump, the report's benchmark) ------------
    // Tokens of the loaded model's context; none without a pipeline or a ready model.
    virtual std::optional<std::int64_t> modelContextSize() const = 0;
    // None without a pipeline.
    virtual std::optional<core::CompletionMetricsSummary> completionMetricsSummary() const = 0;
    // A snapshot of the key tap's counters, taken under the tap gate's lock.
    virtual core::KeyTapHealth keyTapHealth() const = 0;
    // A cold and a warm pass over the loaded model; `completion` runs once on the main thread (at
    // once with notReady while suspended or without a loaded model).
    virtual void runEngineBenchmark(std::function<void(BenchmarkOutcome)> completion) = 0;

    // --- Ending ---------------------------------------------------------------------------------------
    // Drains the engine: stops timers, pending work, the pipeline and the services, hides the
    // overlays; `completion` (may be empty) runs on the main thread when drained.
    virtual void shutdown(std::function<void()> completion) = 0;
    // The program quits: the engine shuts down at once; `drained` (may be empty) runs on the main
    // thread once its model work has stopped, so the program does not end under a running decode.
    virtual void applicationWillTerminate(std::function<void()> drained) = 0;
};

// Makes the engine for one creation. Returns null when no engine can be made (the host then runs
// without one and says so in the model error).
using EngineFactory = std::function<std::shared_ptr<EngineHandle>(const EngineCreation& creation)>;

} // namespace qb::app

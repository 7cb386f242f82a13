#pragma once
// The host's engine handle over the real engine: each host operation is the engine's operation of
// the same meaning, and the creation values become the engine's settings. The learned lexicon
// reaches the engine controller through learningLink(), which holds the engine weakly so a link
// the learning service keeps past the engine's end does nothing.
//
// Main thread only. The platform behind the engine outlives the handle; `keepAlive` holds it.
#include "AutoCompleteCore/engine/Engine.h"
#include "QuillBolt/host/EngineHandle.h"

#include <functional>
#include <memory>

namespace qb::app {

class CoreEngineHandle final : public EngineHandle {
public:
    // Composes the engine (starts nothing) with the creation's values.
    static std::shared_ptr<CoreEngineHandle> create(core::Engine::Platform platform, const EngineCreation& creation,
                                                    std::shared_ptr<void> keepAlive = {});
    // The engine settings a creation stands for.
    static core::Engine::Settings settingsFor(const EngineCreation& creation);

    CoreEngineHandle(std::shared_ptr<core::Engine> engine, std::shared_ptr<void> keepAlive);
    ~CoreEngineHandle() override;

    core::Engine& engine() const { return *m_engine; }

    void setRecordUsage(UsageRecorder recorder) override;
    void setOnCompletionDemand(std::function<void()> onDemand) override;
    void setLearningProvider(core::LearningProviding* provider) override;
    std::shared_ptr<LearningEngineLink> learningLink() override;
    void applicationDidFinishLaunching() override;

    void applyGhostTextAppearance(const GhostTextAppearanceChoice& appearance) override;
    void applyEffectiveConfig(const core::EffectiveConfig& config) override;
    void setSuppressedBundleIDs(const QSet<QString>& ids) override;
    void setTerminalEnabledBundleIDs(const QSet<QString>& ids) override;
    void setEditorEnabledBundleIDs(const QSet<QString>& ids) override;
    void setWindowContextDisabledBundleIDs(const QSet<QString>& ids) override;
    void setClipboardContextDisabledBundleIDs(const QSet<QString>& ids) override;
    void setWindowContextForceOnBundleIDs(const QSet<QString>& ids) override;
    void setClipboardContextForceOnBundleIDs(const QSet<QString>& ids) override;
    void setPerAppShortcutKeys(const KeyTable& acceptAll, const KeyTable& acceptWord, const KeyTable& dismiss) override;
    void updateShortcutKeys(std::int64_t acceptAllKeyCode, std::uint64_t acceptAllModifiers,
                            std::int64_t acceptWordKeyCode, std::uint64_t acceptWordModifiers,
                            std::int64_t dismissKeyCode, std::uint64_t dismissModifiers) override;
    void setWindowContextEnabled(bool enabled) override;
    void setClipboardContextDisabled(bool disabled) override;

    void setEngineSuspended(bool suspended) override;
    bool hasCompletionPipeline() const override;
    bool isModelLoaded() const override;
    std::optional<llm::ModelLoadOutcome> modelLoadOutcome() const override;
    void reloadModel(bool demand, std::function<void(bool)> loaded) override;
    void unloadModel(std::function<void()> completion) override;

    std::optional<std::int64_t> modelContextSize() const override;
    std::optional<core::CompletionMetricsSummary> completionMetricsSummary() const override;
    core::KeyTapHealth keyTapHealth() const override;
    void runEngineBenchmark(std::function<void(BenchmarkOutcome)> completion) override;

    void shutdown(std::function<void()> completion) override;
    void applicationWillTerminate(std::function<void()> drained) override;

private:
    std::shared_ptr<void> m_keepAlive; // first in, last out: the platform outlives the engine
    std::shared_ptr<core::Engine> m_engine;
    std::shared_ptr<LearningEngineLink> m_link;
};

} // namespace qb::app

#pragma once
// The diagnostics' view of the host's running engine: each question goes to the engine handle's
// query of the same meaning. The host makes one adapter per engine and hands out that same object
// until a restart replaces the engine, so a reply can tell the engine it asked from a new one.
//
// The engine is held weakly: a report or a benchmark reply that outlives the engine keeps nothing
// alive. Once the engine is gone every query answers as an engine without a model would, a reload
// completes with false and a benchmark with notReady, each at once. Main thread only.
#include "QuillBolt/diagnostics/EngineDiagnostics.h"
#include "QuillBolt/host/EngineHandle.h"

#include <memory>

namespace qb::app {

class EngineHandleDiagnostics final : public EngineDiagnostics {
public:
    explicit EngineHandleDiagnostics(std::weak_ptr<EngineHandle> engine) : m_engine(std::move(engine)) {}

    bool hasCompletionPipeline() const override;
    bool isModelLoaded() const override;
    std::optional<std::int64_t> modelContextSize() const override;
    std::optional<core::CompletionMetricsSummary> completionMetricsSummary() const override;
    core::KeyTapHealth keyTapHealth() const override;
    void reloadModel(bool retrigger, std::function<void(bool)> completion) override;
    void runEngineBenchmark(std::function<void(EngineBenchmarkOutcome)> completion) override;

private:
    std::weak_ptr<EngineHandle> m_engine;
};

} // namespace qb::app

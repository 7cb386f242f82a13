#include "QuillBolt/host/EngineHandleDiagnostics.h"

namespace qb::app {

bool EngineHandleDiagnostics::hasCompletionPipeline() const
{
    const auto engine = m_engine.lock();
    return engine && engine->hasCompletionPipeline();
}

bool EngineHandleDiagnostics::isModelLoaded() const
{
    const auto engine = m_engine.lock();
    return engine && engine->isModelLoaded();
}

std::optional<std::int64_t> EngineHandleDiagnostics::modelContextSize() const
{
    const auto engine = m_engine.lock();
    return engine ? engine->modelContextSize() : std::nullopt;
}

std::optional<core::CompletionMetricsSummary> EngineHandleDiagnostics::completionMetricsSummary() const
{
    const auto engine = m_engine.lock();
    return engine ? engine->completionMetricsSummary() : std::nullopt;
}

core::KeyTapHealth EngineHandleDiagnostics::keyTapHealth() const
{
    const auto engine = m_engine.lock();
    return engine ? engine->keyTapHealth() : core::KeyTapHealth{};
}

void EngineHandleDiagnostics::reloadModel(bool retrigger, std::function<void(bool)> completion)
{
    if (const auto engine = m_engine.lock()) {
        engine->reloadModel(retrigger, std::move(completion));
        return;
    }
    if (completion)
        completion(false);
}

void EngineHandleDiagnostics::runEngineBenchmark(std::function<void(EngineBenchmarkOutcome)> completion)
{
    if (const auto engine = m_engine.lock()) {
        engine->runEngineBenchmark(std::move(completion));
        return;
    }
    if (completion)
        completion(core::EngineBenchmarkFailure::notReady);
}

} // namespace qb::app

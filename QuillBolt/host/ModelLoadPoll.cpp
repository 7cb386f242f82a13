#include "QuillBolt/host/ModelLoadPoll.h"

#include "Base/log/Logger.h"
#include "QuillBolt/app/AppState.h"
#include "QuillBolt/host/EngineHandle.h"
#include "QuillBolt/host/ModelLoadMarker.h"

namespace qb::app {

using base::Logger;

namespace {

QString boolText(bool v) { return v ? QStringLiteral("true") : QStringLiteral("false"); }

QString elapsedText(int steps) { return QString::number(steps * ModelLoadPoll::kStep, 'f', 1); }

} // namespace

ModelLoadPoll::ModelLoadPoll(Services services) : m_s(std::move(services)) {}

void ModelLoadPoll::start()
{
    if (isActive())
        Logger::info(QStringLiteral("[POLL] Poll cancelled at iteration %1").arg(m_counter));
    cancel();
    EngineHandle* engine = m_s.engine.get();
    const bool hasModel = engine && engine->hasCompletionPipeline();
    Logger::info(QStringLiteral("[POLL] Starting model load poll (coreDelegate=%1, hasModel=%2)")
                     .arg(boolText(engine != nullptr), boolText(hasModel)));
    AppState& state = m_s.state;
    if (!hasModel) {
        m_s.loadMarker.loadEnded();
        state.setIsModelLoaded(false);
        state.setIsModelLoading(false);
        if (!state.modelError() && !state.isEngineSuspendedByUser())
            state.setModelError(noModelText);
        Logger::warn(QStringLiteral("[POLL] No model pipeline — skipping poll (%1)").arg(state.modelError().value_or(QString())));
        return;
    }
    if (!state.isModelLoading()) {
        Logger::info(QStringLiteral("[POLL] No model load in flight (engine suspended or already settled) — skipping poll"));
        return;
    }
    m_counter = 0;
    m_state = State::polling;
    m_timer = m_s.loop.every(kStep, [this] { step(); });
}

void ModelLoadPoll::cancel()
{
    m_timer.cancel();
    m_state = State::idle;
}

void ModelLoadPoll::finish()
{
    m_s.loadMarker.loadEnded();
    cancel();
}

void ModelLoadPoll::step()
{
    EngineHandle* engine = m_s.engine.get();
    AppState& state = m_s.state;
    const auto outcome = engine ? engine->modelLoadOutcome() : std::nullopt;
    m_s.lastWorkingModel.record(outcome, m_s.pendingModelPath);
    if (outcome && outcome->kind == llm::ModelLoadOutcome::Kind::loaded) {
        Logger::info(QStringLiteral("[POLL] Model loaded after ~%1s").arg(elapsedText(m_counter)));
        finish();
        state.setIsModelLoaded(true);
        state.setIsModelLoading(false);
        state.setLoadedModelPath(m_s.pendingModelPath);
        m_s.logDiagnostics(QStringLiteral("model loaded successfully"));
        return;
    }
    if (outcome) {
        Logger::warn(QStringLiteral("[POLL] Model load failed: ") + outcome->reason);
        finish();
        state.setIsModelLoaded(false);
        state.setIsModelLoading(false);
        state.setLoadedModelPath(std::nullopt);
        state.setModelError(outcome->reason);
        m_s.logDiagnostics(QStringLiteral("model load failed"));
        return;
    }
    if (m_counter != 0 && m_counter % 20 == 0)
        Logger::info(QStringLiteral("[POLL] Still waiting for model load... %1s elapsed (hasModel=%2, isLoaded=%3)")
                         .arg(elapsedText(m_counter), boolText(engine && engine->hasCompletionPipeline()),
                              boolText(engine && engine->isModelLoaded())));
    if (++m_counter < kLimit)
        return;
    cancel();
    Logger::warn(QStringLiteral("[POLL] Model load poll timed out after 120s"));
    m_s.logDiagnostics(QStringLiteral("poll timed out"));
    state.setIsModelLoading(false);
    state.setLoadedModelPath(std::nullopt);
    if (m_s.lastWorkingModel.path == m_s.pendingModelPath)
        m_s.lastWorkingModel.path.reset();
    state.setModelError(timeoutText);
}

} // namespace qb::app

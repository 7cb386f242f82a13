#pragma once
// Follows one model load of the running engine into the application state. Every half second it
// asks the engine how the load ended and settles the state once: loaded, failed with the engine's
// reason, or given up after two minutes. One poll at a time: starting again ends the one under
// way. Main thread only; the timer is a member, so nothing it scheduled outlives it.
#include "Base/runtime/MainLoop.h"
#include "LlamaLLM/ModelSelectionResolver.h"

#include <QString>

#include <functional>
#include <memory>
#include <optional>

namespace qb::app {

class AppState;
class EngineHandle;
class ModelLoadMarker;

class ModelLoadPoll {
public:
    static constexpr double kStep = 0.5;
    static constexpr int kLimit = 240;
    static inline const QString noModelText =
        QStringLiteral("No model is loaded. Open Settings → Model to download or select one.");
    static inline const QString timeoutText = QStringLiteral(
        "The model didn't finish loading. Try restarting QuillBolt, or choose a smaller model in Settings → Model.");

    enum class State { idle, polling };

    struct Services {
        base::MainLoop& loop;
        AppState& state;
        // The host's engine (null while there is none), read at every step.
        const std::shared_ptr<EngineHandle>& engine;
        ModelLoadMarker& loadMarker;
        // Kept up to date with every outcome the poll sees; the model being loaded.
        llm::LastWorkingModel& lastWorkingModel;
        const std::optional<QString>& pendingModelPath;
        // Writes the "[DIAG]" dump at the load's end.
        std::function<void(const QString& reason)> logDiagnostics;
    };

    explicit ModelLoadPoll(Services services);
    ModelLoadPoll(const ModelLoadPoll&) = delete;
    ModelLoadPoll& operator=(const ModelLoadPoll&) = delete;

    // Starts following the engine's load. Without a model pipeline the state says so at once;
    // without a load in flight nothing is followed.
    void start();
    // Ends the poll under way, silently; the state is left as it is.
    void cancel();
    State state() const { return m_state; }
    bool isActive() const { return m_state == State::polling; }

private:
    void step();
    void finish();

    Services m_s;
    State m_state = State::idle;
    base::Timer m_timer;
    int m_counter = 0;
};

} // namespace qb::app

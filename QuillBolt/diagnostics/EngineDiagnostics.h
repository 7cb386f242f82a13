#pragma once
// What the diagnostics ask of the running engine controller: the questions the system report and
// the model-path dump put to it, the model reload that wakes a sleeping model, and the benchmark.
// The host hands out an adapter over its engine controller; tests use a scripted fake.
// Main thread only.
#include "AutoCompleteCore/engine/CompletionMetrics.h"
#include "AutoCompleteCore/engine/EngineBenchmark.h"
#include "AutoCompleteCore/input/TapGate.h"

#include <cstdint>
#include <functional>
#include <optional>
#include <variant>

namespace qb::app {

using EngineBenchmarkOutcome = std::variant<core::EngineBenchmark, core::EngineBenchmarkFailure>;

class EngineDiagnostics {
public:
    virtual ~EngineDiagnostics() = default;

    // False when the model file's format was not recognised and the engine runs without one.
    virtual bool hasCompletionPipeline() const = 0;
    // The pipeline's model service reports its model ready.
    virtual bool isModelLoaded() const = 0;
    // Tokens of the loaded model's context; none without a pipeline or a ready model.
    virtual std::optional<std::int64_t> modelContextSize() const = 0;
    // None without a pipeline.
    virtual std::optional<core::CompletionMetricsSummary> completionMetricsSummary() const = 0;
    virtual core::KeyTapHealth keyTapHealth() const = 0;
    // Reloads the model; `completion` runs once on the main thread with whether it loaded (at once
    // with false without a pipeline). `retrigger`: ask for a completion when the reload lands.
    virtual void reloadModel(bool retrigger, std::function<void(bool)> completion) = 0;
    // Runs a cold and a warm pass; `completion` runs once on the main thread with the outcome (at
    // once with notReady while suspended or without a loaded model).
    virtual void runEngineBenchmark(std::function<void(EngineBenchmarkOutcome)> completion) = 0;
};

} // namespace qb::app

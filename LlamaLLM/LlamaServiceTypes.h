#pragma once
// Value types of the model service: its load-time configuration, per-request sampling overrides,
// the effective sampling values of one request, one generation's result and the service's typed
// errors. Plain values; any thread.
#include "Platform/HardwareInfo.h"

#include <QString>

#include <cstdint>
#include <functional>
#include <optional>

namespace qb::llm {

// Fixed when the service is created. Every field is given by the creator (no defaults of its own).
struct LlamaServiceConfig {
    QString modelPath;
    std::int32_t nGpuLayers = 0;
    std::uint32_t nCtx = 0;
    std::uint32_t nBatch = 0;  // also the chunk size of prompt encoding
    std::uint32_t nUBatch = 0;
    std::int32_t nThreads = 0; // <= 0: the library's default
    // When set (and nThreads > 0), each request runs nThreads on an idle machine and fewer while
    // other processes keep the CPUs busy (LoadAwareThreadCount); empty: always nThreads. Called on
    // the inference queue; whatever it refers to must outlive the service.
    std::function<std::optional<platform::CpuActivity>()> cpuActivity;
    bool flashAttention = false; // also selects the 8-bit key-value cache
    float temperature = 0;       // <= 0: greedy
    float minP = 0;
    std::int64_t maxTokens = 0;
    std::int64_t maxWords = 0;
    std::int64_t maxWordsAfterComma = 0;
    bool stopAtSentence = false;
    float confidenceStopGap = 0;
    // Seed of the distribution sampler; absent draws a fresh random seed for every chain.
    std::optional<std::uint32_t> samplerSeed;
};

// Per-request overrides; an absent field keeps the configuration's value.
struct SamplingProfile {
    std::optional<float> temperature;
    std::optional<float> minP;
    std::optional<std::int64_t> maxTokens;
    std::optional<std::int64_t> maxWords;
    std::optional<std::int64_t> maxWordsAfterComma;
    std::optional<float> confidenceStopGap;
};

// The values one request runs with: the configuration overlaid with the override.
struct EffectiveSampling {
    float temperature = 0;
    float minP = 0;
    std::int64_t maxTokens = 0;
    std::int64_t maxWords = 0;
    std::int64_t maxWordsAfterComma = 0;
    bool stopAtSentence = false;
    float confidenceStopGap = 0;
};

EffectiveSampling effectiveSampling(const LlamaServiceConfig& config,
                                    const std::optional<SamplingProfile>& override_);

// One generation's outcome. The gaps are logit differences between the two most likely next
// tokens; absent when no token was decoded.
struct CompletionResult {
    QString text;
    std::int64_t tokenCount = 0;
    double timeMs = 0;
    QString stopReason;
    std::optional<float> firstTokenGap;
    std::optional<float> meanTop2Gap;
    std::optional<float> minTop2Gap;
};

// The model service's failures. description() is the text shown in logs and state.
struct LlamaError {
    enum class Kind { modelLoadFailed, contextCreationFailed, decodeFailed, encodeCancelled, notReady, emptyPrompt };
    Kind kind = Kind::notReady;
    QString modelPath;             // modelLoadFailed
    std::optional<QString> detail; // contextCreationFailed
    std::int64_t code = 0;         // decodeFailed: llama_decode's code, -2 for a position overflow
    std::int64_t encodedTokens = 0; // encodeCancelled: tokens now in sequence 0

    static LlamaError modelLoadFailed(QString path) { return {Kind::modelLoadFailed, std::move(path), {}, 0, 0}; }
    static LlamaError contextCreationFailed(std::optional<QString> detail)
    {
        return {Kind::contextCreationFailed, {}, std::move(detail), 0, 0};
    }
    static LlamaError decodeFailed(std::int64_t code) { return {Kind::decodeFailed, {}, {}, code, 0}; }
    static LlamaError encodeCancelled(std::int64_t n) { return {Kind::encodeCancelled, {}, {}, 0, n}; }
    static LlamaError notReady() { return {Kind::notReady, {}, {}, 0, 0}; }
    static LlamaError emptyPrompt() { return {Kind::emptyPrompt, {}, {}, 0, 0}; }

    QString description() const;
    bool operator==(const LlamaError&) const = default;
};

} // namespace qb::llm

#pragma once
// Value types of the model service: its load-time configuration, per-request sampling overrides,
// the effective sampling values of one request, one generation's result and the service's typed
// errors. Plain values; any thread.
#include "Platform/HardwareInfo.h"

#include <QSet>
#include <QString>

#include <cstdint>
#include <functional>
#include <optional>

namespace qb::llm {

// SHA-256 digests (lowercase hex) of model files this program has verified itself: the bundled
// model. The model catalogue adds the digests of the files it offers to the options below.
const QSet<QString>& bundledModelDigests();

// How a model file is vetted before llama.cpp opens it inside this process. llama.cpp aborts the
// whole process on some damaged files (assertions in its vocabulary loader), so a file that is
// neither a known-good digest nor remembered as having loaded before is first opened by a helper
// program in a child process; only a file the helper opened cleanly is loaded here.
struct ModelFileCheckOptions {
    bool enabled = true;
    // The helper program; empty: "qb_model_check" beside the running program, else in
    // libexec/quillbolt in the program's folder or one of its parents (as installed, and as the
    // build tree lays it out).
    QString helperPath;
    // The memory of files that loaded (path, size, modification time); empty: nothing remembered,
    // so an unknown file is checked at every load.
    QString verifiedFilesPath;
    std::int32_t timeLimitMs = 30000;
    QSet<QString> knownGoodDigests = bundledModelDigests();
};

// Fixed when the service is created. Every field is given by the creator (no defaults of its own).
struct LlamaServiceConfig {
    QString modelPath;
    std::int32_t nGpuLayers = 0;
    std::uint32_t nCtx = 0;
    std::uint32_t nBatch = 0;  // also the chunk size of prompt encoding
    std::uint32_t nUBatch = 0;
    std::int32_t nThreads = 0; // <= 0: the library's default
    // When set (and nThreads > 0), each request runs nThreads on an idle machine and fewer while
    // other processes keep the CPUs busy (LoadAwareThreadCount); empty: always nThreads. With
    // cpuCounters it is called on threads of its own, off the requests' path; without, on the
    // inference queue before each encode. Whatever it refers to must outlive the service (unload
    // waits for a call in flight).
    std::function<std::optional<platform::CpuActivity>()> cpuActivity;
    // With cpuActivity: other processes' runnable tasks by scheduling group, asked only when the
    // load leaves fewer threads than nThreads, on a thread of its own (LoadAwareThreadCount); same
    // lifetime rule.
    std::function<std::optional<platform::BusyGroups>()> busyGroups;
    // With cpuActivity: the CPU counters alone (no task read), the one read on a request's path;
    // may be empty. Called on the inference queue; same lifetime rule.
    std::function<std::optional<platform::CpuActivity>()> cpuCounters;
    // With nThreads > 0: generation picks its own thread count from the times of the tokens it
    // generated (GenerationThreadChoice); off: the count measured fastest for one
    // token at load (TokenThreadProbe; small models), else the prompt's. Off until generation_threads_bench shows it faster: on a busy machine
    // its trials' pool switches cost a very small model more than they won. No product code sets
    // it; it stays for that benchmark, which runs the two settings side by side.
    bool measuredGenerationThreads = false;
    // With nThreads > 0: a small model's generation count is measured at load (TokenThreadProbe);
    // off: generation runs the prompt's count (a fixed count, as llama.cpp's own tools run).
    bool measureTokenThreads = true;
    bool flashAttention = false; // also selects the 8-bit key-value cache
    float temperature = 0;       // <= 0: greedy
    float minP = 0;
    std::int64_t maxTokens = 0;
    std::int64_t maxWords = 0;
    std::int64_t maxWordsAfterComma = 0;
    bool stopAtSentence = false;
    float confidenceStopGap = 0;
    // Seed of the distribution sampler; absent takes QB_SAMPLER_SEED from the environment
    // (samplerSeedFromEnvironment), and without it draws a fresh random seed for every chain.
    std::optional<std::uint32_t> samplerSeed;
    ModelFileCheckOptions modelCheck;
    // Where what is derived from the model file is kept built (its vocabulary caches); empty:
    // nothing is kept, it is derived at each load when first needed.
    QString cacheFolder;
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

// QB_SAMPLER_SEED, a whole number from 0 to 4294967294, as the seed of the distribution sampler
// when the configuration gives none; absent when unset or not such a number. The side-by-side
// benchmark sets it so that every run of quillbolt-complete generates the same tokens, and the
// tool it is compared with is given exactly that many to generate.
std::optional<std::uint32_t> samplerSeedFromEnvironment();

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

// Where one generation spent its time on the model side.
struct GenerationTimings {
    std::int64_t decodes = 0;
    double decodeMs = 0; // llama_decode of the generated tokens
    std::int64_t samples = 0;
    double sampleMs = 0; // choosing them (the sampler chain)
};

// The model service's failures. description() is the text shown in logs and state.
//  - modelFileRejected: the helper that opens an unverified file ended abnormally (abort, signal,
//    time-out, a non-zero exit): the file is damaged or not supported and was not loaded here. A
//    file llama.cpp refused cleanly in the helper is modelLoadFailed, as it would be here.
//  - modelCheckUnavailable: an unverified file could not be checked (helper missing or not
//    startable); it was not loaded.
//  - libraryFailure: an exception ended a model operation (thrown by llama.cpp, or by a callback
//    the operation ran); detail is "<operation>: <what>".
struct LlamaError {
    enum class Kind {
        modelLoadFailed,
        contextCreationFailed,
        decodeFailed,
        encodeCancelled,
        notReady,
        emptyPrompt,
        modelFileRejected,
        modelCheckUnavailable,
        libraryFailure,
    };
    Kind kind = Kind::notReady;
    QString modelPath;             // modelLoadFailed, modelFileRejected, modelCheckUnavailable
    std::optional<QString> detail; // contextCreationFailed, modelFileRejected, modelCheckUnavailable, libraryFailure,
                                   // modelLoadFailed refused by its type or header
    std::int64_t code = 0;         // decodeFailed: llama_decode's code, -2 for a position overflow
    std::int64_t encodedTokens = 0; // encodeCancelled: tokens now in sequence 0

    static LlamaError modelLoadFailed(QString path) { return {Kind::modelLoadFailed, std::move(path), {}, 0, 0}; }
    // A file refused before llama.cpp saw it, with the reason (its type or its header).
    static LlamaError modelLoadFailed(QString path, QString why)
    {
        return {Kind::modelLoadFailed, std::move(path), std::move(why), 0, 0};
    }
    static LlamaError contextCreationFailed(std::optional<QString> detail)
    {
        return {Kind::contextCreationFailed, {}, std::move(detail), 0, 0};
    }
    static LlamaError decodeFailed(std::int64_t code) { return {Kind::decodeFailed, {}, {}, code, 0}; }
    static LlamaError encodeCancelled(std::int64_t n) { return {Kind::encodeCancelled, {}, {}, 0, n}; }
    static LlamaError notReady() { return {Kind::notReady, {}, {}, 0, 0}; }
    static LlamaError emptyPrompt() { return {Kind::emptyPrompt, {}, {}, 0, 0}; }
    static LlamaError modelFileRejected(QString path, QString why)
    {
        return {Kind::modelFileRejected, std::move(path), std::move(why), 0, 0};
    }
    static LlamaError modelCheckUnavailable(QString path, QString why)
    {
        return {Kind::modelCheckUnavailable, std::move(path), std::move(why), 0, 0};
    }
    static LlamaError libraryFailure(const QString& operation, const QString& what)
    {
        return {Kind::libraryFailure, {}, operation + QStringLiteral(": ") + what, 0, 0};
    }

    QString description() const;
    bool operator==(const LlamaError&) const = default;
};

} // namespace qb::llm

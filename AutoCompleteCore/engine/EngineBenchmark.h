#pragma once
// The engine benchmark's result: a cold and a warm pass of one fixed prompt's encode and a short
// generation, and the one-line summary the status view shows. Plain values; any thread.
#include <QString>

#include <cstdint>

namespace qb::core {

enum class EngineBenchmarkFailure {
    notReady,         // no model loaded
    interrupted,      // superseded by newer work or cancelled
    generationFailed, // prompt too short, or an encode or generation failed or produced nothing
};

struct EngineBenchmark {
    struct Pass {
        double encodeMs = 0;
        double generateMs = 0;
        std::int64_t promptTokens = 0;
        std::int64_t generatedTokens = 0;

        bool operator==(const Pass&) const = default;
        // Generated tokens per second; 0 when generateMs is 0 or less.
        double tokensPerSecond() const;
    };

    Pass cold;
    Pass warm;
    double capturedAt = 0; // wall-clock seconds since 1970 when the run finished

    bool operator==(const EngineBenchmark&) const = default;

    // "cold: encode 412 ms, generate 38.4 tok/s · warm: encode 97 ms, generate 41.0 tok/s
    // (64+16 tok, 0s ago)", the age being referenceTime − capturedAt (0 when negative).
    QString summaryText(double referenceTime) const;

    // The fixed prompt (452 characters) and the run's limits.
    static const QString prompt;
    static constexpr std::int64_t maxPromptTokens = 64;
    static constexpr std::int64_t minPromptTokens = 16;
    static constexpr std::int64_t generatedTokenBudget = 16;
};

} // namespace qb::core

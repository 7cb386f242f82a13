#pragma once
// The thread count of the generation phase, chosen apart from the prompt's and by measurement.
//
// A prompt is one large batch: its matrix products keep every thread busy between the barriers of
// the compute graph, so it wants as many threads as there are free CPUs and suffers badly from one
// more (LoadAwareThreadCount). A generated token is a batch of one: far less work per barrier, and
// how many threads serve it best depends on the model's size and on the other work on the CPUs
// in ways no rule of thumb gets right (measured beside a parallel build: one thread was right for
// the prompt, four generated twice as fast as one; a tiny model generated fastest on two threads,
// not on the one its size suggests). So the generation count is measured: the candidates are the
// counts 1, 2, 4, … up to the idle count, the idle count itself and the prompt's count; each
// generation runs on the fastest count measured so far (the first guess until one is) and, once
// that count is measured, may try one neighbour of it (the next smaller or larger candidate) for
// its first kTrialTokens tokens. A trial ends after its first
// token when that token took more than kAbandonFactor times the fastest count's time. A neighbour
// is tried when it was never measured, or every kRetrialEvery generations (the one measured
// longest ago), so the choice follows a change of load. When the prompt's count changes (the load
// changed), the measurements start over from the prompt's count.
//
// Not thread-safe: one owner (the model service's queue). Pure: it sees only the times it is told.
#include <cstdint>
#include <map>
#include <optional>
#include <vector>

namespace qb::llm {

class GenerationThreadChoice {
public:
    static constexpr int kTrialTokens = 2;
    static constexpr double kAbandonFactor = 2.0;
    static constexpr std::uint64_t kRetrialEvery = 8;

    struct Plan {
        std::int32_t threads = 1;             // the generation's count once a trial is over
        std::optional<std::int32_t> trial;    // tried for the first kTrialTokens tokens
    };

    explicit GenerationThreadChoice(std::int32_t idleThreads);

    // For a generation after a prompt that ran on promptThreads; firstGuess is the count used
    // while nothing is measured (clamped to the candidates' range).
    Plan plan(std::int32_t promptThreads, std::int32_t firstGuess);
    // One generated token took `ms` on `threads`.
    void record(std::int32_t threads, double ms);
    // Whether a trial on `threads` should stop after a token that took `ms`.
    bool abandonTrial(std::int32_t threads, double ms) const;

    // The fastest count measured since the prompt's count last changed; fallback when none.
    std::int32_t fastestOr(std::int32_t fallback) const { return fastest().value_or(fallback); }
    // Milliseconds per token measured on `threads` (a running mean); none when not measured.
    std::optional<double> msPerToken(std::int32_t threads) const;
    std::vector<std::int32_t> candidates() const;

private:
    struct Measured {
        double ms = 0;
        std::uint64_t tokens = 0;
        std::uint64_t generation = 0; // plan count when last recorded
    };
    std::optional<std::int32_t> fastest() const;

    std::int32_t m_idleThreads;
    std::int32_t m_promptThreads = 0;
    std::uint64_t m_generations = 0;
    std::map<std::int32_t, Measured> m_measured;
};

} // namespace qb::llm

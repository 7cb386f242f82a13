#pragma once
// The thread count that generates one token of a small model fastest, measured once at load.
//
// A token is a batch of one: for a small model it is less work than what splitting it across
// threads and meeting at every barrier of the graph costs, and how many threads serve it best
// depends on the model and the processor in ways no size rule gets right (a 1 MB model generated
// fastest on two threads of eight, where a rule of 8 MB per thread gave it one). So the load times
// a one-token decode at 1, 2, 4, … threads up to the prompt's count and generation starts on the
// fastest. Only models below kMeasuredBelowBytes are measured, where a token costs a millisecond or
// less and the whole measurement (three decodes per count) a few: a larger model's token is enough
// work per barrier for every thread, and timing it at load would add its decodes to the start.
#include <cstdint>
#include <functional>
#include <map>

namespace qb::llm {

inline constexpr std::uint64_t kMeasuredBelowBytes = 32ull << 20;

class TokenThreadProbe {
public:
    // Timed decodes per count after one untimed (first touch of the count's pool and caches).
    static constexpr int kTimedDecodes = 2;
    // Counts within this share of the fastest are as fast: the fewer threads win, leaving CPUs
    // to other work.
    static constexpr double kSameSpeed = 0.05;
    // A decode slower than kStopFactor times the fastest count's (the untimed one: plus
    // kPoolStartMs for starting the count's threads) ends the measurement: this count and every
    // larger one lose, and on CPUs other work keeps busy a team's token can take seconds (measured
    // beside a loaded machine: 0.3 ms on one thread, 2 s on four), which the load must not wait for.
    static constexpr double kStopFactor = 3.0;
    static constexpr double kPoolStartMs = 1.0;

    // Milliseconds of one decode of one token on `threads`; negative when the decode failed.
    using TimeOneToken = std::function<double(std::int32_t threads)>;

    // Times 1, 2, 4, … and maxThreads (the best of kTimedDecodes each), in that order, until a
    // decode is too slow (kStopFactor; that count keeps the time it took) or fails (the
    // measurement keeps what was measured before it).
    static TokenThreadProbe measure(std::int32_t maxThreads, const TimeOneToken& time);

    // The fastest measured count no larger than `limit`; `limit` when none is measured.
    std::int32_t fastestUpTo(std::int32_t limit) const;
    bool measured() const { return !m_ms.empty(); }
    const std::map<std::int32_t, double>& msPerToken() const { return m_ms; }

private:
    std::map<std::int32_t, double> m_ms;
};

} // namespace qb::llm

#include "LlamaLLM/TokenThreadProbe.h"

#include <algorithm>
#include <vector>

namespace qb::llm {

TokenThreadProbe TokenThreadProbe::measure(std::int32_t maxThreads, const TimeOneToken& time)
{
    TokenThreadProbe probe;
    maxThreads = std::max<std::int32_t>(maxThreads, 1);
    std::vector<std::int32_t> counts;
    for (std::int32_t n = 1; n < maxThreads; n *= 2)
        counts.push_back(n);
    counts.push_back(maxThreads);
    double fastest = -1;
    const auto tooSlow = [&](double ms, double allowance) {
        return fastest >= 0 && ms > kStopFactor * fastest + allowance;
    };
    for (const std::int32_t n : counts) {
        const double first = time(n);
        if (first < 0)
            return probe;
        if (tooSlow(first, kPoolStartMs)) {
            probe.m_ms[n] = first;
            return probe;
        }
        double best = -1;
        for (int i = 0; i < kTimedDecodes; ++i) {
            const double ms = time(n);
            if (ms < 0)
                return probe;
            best = best < 0 ? ms : std::min(best, ms);
            if (tooSlow(ms, 0)) {
                probe.m_ms[n] = best;
                return probe;
            }
        }
        probe.m_ms[n] = best;
        fastest = fastest < 0 ? best : std::min(fastest, best);
    }
    return probe;
}

std::int32_t TokenThreadProbe::fastestUpTo(std::int32_t limit) const
{
    limit = std::max<std::int32_t>(limit, 1);
    double fastest = -1;
    for (const auto& [threads, ms] : m_ms)
        if (threads <= limit && (fastest < 0 || ms < fastest))
            fastest = ms;
    if (fastest < 0)
        return limit;
    // The fewest threads within kSameSpeed of the fastest (the map is ordered by count).
    for (const auto& [threads, ms] : m_ms)
        if (threads <= limit && ms <= fastest * (1.0 + kSameSpeed))
            return threads;
    return limit;
}

} // namespace qb::llm

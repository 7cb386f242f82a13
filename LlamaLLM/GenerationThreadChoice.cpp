#include "LlamaLLM/GenerationThreadChoice.h"

#include <algorithm>

namespace qb::llm {

namespace {

// Weight of a new token's time in the running mean: recent tokens count most, so the mean follows
// the load within a generation or two.
constexpr double kNewTokenWeight = 0.25;

} // namespace

GenerationThreadChoice::GenerationThreadChoice(std::int32_t idleThreads) : m_idleThreads(std::max(idleThreads, 1)) {}

std::vector<std::int32_t> GenerationThreadChoice::candidates() const
{
    std::vector<std::int32_t> out;
    for (std::int32_t n = 1; n < m_idleThreads; n *= 2)
        out.push_back(n);
    out.push_back(m_idleThreads);
    if (m_promptThreads >= 1 && m_promptThreads <= m_idleThreads)
        out.push_back(m_promptThreads);
    std::sort(out.begin(), out.end());
    out.erase(std::unique(out.begin(), out.end()), out.end());
    return out;
}

std::optional<double> GenerationThreadChoice::msPerToken(std::int32_t threads) const
{
    const auto it = m_measured.find(threads);
    if (it == m_measured.end() || it->second.tokens == 0)
        return std::nullopt;
    return it->second.ms;
}

std::optional<std::int32_t> GenerationThreadChoice::fastest() const
{
    std::optional<std::int32_t> best;
    for (const auto& [threads, m] : m_measured)
        if (m.tokens > 0 && (!best || m.ms < m_measured.at(*best).ms))
            best = threads;
    return best;
}

GenerationThreadChoice::Plan GenerationThreadChoice::plan(std::int32_t promptThreads, std::int32_t firstGuess)
{
    ++m_generations;
    promptThreads = std::clamp(promptThreads, 1, m_idleThreads);
    if (promptThreads != m_promptThreads) {
        m_measured.clear();
        m_promptThreads = promptThreads;
    }
    const std::vector<std::int32_t> all = candidates();
    Plan plan;
    plan.threads = fastest().value_or(std::clamp(firstGuess, 1, m_idleThreads));
    // A trial is judged against the count it would replace: that one is measured first.
    if (!msPerToken(plan.threads))
        return plan;
    const auto at = std::lower_bound(all.begin(), all.end(), plan.threads);
    std::vector<std::int32_t> neighbours;
    if (at != all.end() && at + 1 != all.end())
        neighbours.push_back(*(at + 1));
    if (at != all.begin())
        neighbours.push_back(*(at - 1));
    // A neighbour never measured first; else, every kRetrialEvery generations, the one measured
    // longest ago.
    for (const std::int32_t n : neighbours) {
        if (!msPerToken(n)) {
            plan.trial = n;
            return plan;
        }
    }
    if (m_generations % kRetrialEvery == 0 && !neighbours.empty()) {
        plan.trial = *std::min_element(neighbours.begin(), neighbours.end(), [&](std::int32_t a, std::int32_t b) {
            return m_measured.at(a).generation < m_measured.at(b).generation;
        });
    }
    return plan;
}

void GenerationThreadChoice::record(std::int32_t threads, double ms)
{
    Measured& m = m_measured[threads];
    m.ms = m.tokens == 0 ? ms : m.ms + kNewTokenWeight * (ms - m.ms);
    ++m.tokens;
    m.generation = m_generations;
}

bool GenerationThreadChoice::abandonTrial(std::int32_t threads, double ms) const
{
    const std::optional<std::int32_t> best = fastest();
    return best && *best != threads && ms > kAbandonFactor * m_measured.at(*best).ms;
}

} // namespace qb::llm

#include "LlamaLLM/TokenThreadProbe.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <utility>
#include <vector>

using namespace qb::llm;

namespace {

// A decode timer that answers from a table of times per thread count, the untimed first decode of
// each count taking twice as long (a fresh pool's first graph), and records what it was asked.
struct TableTimer {
    explicit TableTimer(std::map<std::int32_t, double> times) : ms(std::move(times)) {}
    std::map<std::int32_t, double> ms;
    std::vector<std::int32_t> asked;
    int failAfter = -1; // the decode after this many fails

    double operator()(std::int32_t threads)
    {
        asked.push_back(threads);
        if (failAfter >= 0 && int(asked.size()) > failAfter)
            return -1;
        const bool first = std::count(asked.begin(), asked.end(), threads) == 1;
        return ms.at(threads) * (first ? 2.0 : 1.0);
    }
};

} // namespace

TEST(TokenThreadProbe, GenerationRunsOnTheCountMeasuredFastestNotTheFewest)
{
    const struct {
        const char* what;
        std::int32_t maxThreads;
        std::map<std::int32_t, double> ms;
        std::int32_t limit;
        std::int32_t expected;
    } cases[] = {
        {"a tiny model: two threads beat one and eight", 8, {{1, 0.30}, {2, 0.21}, {4, 0.25}, {8, 0.40}}, 8, 2},
        {"one thread fastest", 8, {{1, 0.20}, {2, 0.30}, {4, 0.35}, {8, 0.50}}, 8, 1},
        {"more threads keep winning", 4, {{1, 2.0}, {2, 1.1}, {4, 0.6}}, 4, 4},
        {"within 5 % of the fastest: the fewer threads", 4, {{1, 1.0}, {2, 0.52}, {4, 0.50}}, 4, 2},
        {"a busier request allows fewer: the fastest of those", 8, {{1, 0.30}, {2, 0.40}, {4, 0.20}, {8, 0.5}}, 2, 1},
        {"the prompt's count not a power of two", 6, {{1, 0.9}, {2, 0.5}, {4, 0.4}, {6, 0.3}}, 6, 6},
    };
    for (const auto& c : cases) {
        TableTimer timer(c.ms);
        const TokenThreadProbe probe =
            TokenThreadProbe::measure(c.maxThreads, [&](std::int32_t n) { return timer(n); });
        EXPECT_EQ(probe.fastestUpTo(c.limit), c.expected) << c.what;
        // Each count: one untimed decode, then the timed ones; only the timed ones are kept.
        EXPECT_EQ(timer.asked.size(), c.ms.size() * (1 + TokenThreadProbe::kTimedDecodes)) << c.what;
        for (const auto& [threads, ms] : c.ms)
            EXPECT_DOUBLE_EQ(probe.msPerToken().at(threads), ms) << c.what << ", " << threads << " threads";
    }
}

TEST(TokenThreadProbe, AFarSlowerCountEndsTheMeasurement)
{
    // Beside a loaded machine: a token takes 0.3 ms on one thread and seconds on a team that waits
    // for time slices at every barrier. Neither the slow count's remaining decodes nor the larger
    // counts are run.
    const struct {
        const char* what;
        std::map<std::int32_t, double> ms;
        std::vector<std::int32_t> asked;
        std::int32_t expected;
    } cases[] = {
        {"the first decode on two threads already too slow", {{1, 0.3}, {2, 850.0}, {4, 2500.0}}, {1, 1, 1, 2}, 1},
        {"two threads slower but within the bound: four still tried", {{1, 0.3}, {2, 0.45}, {4, 0.2}},
         {1, 1, 1, 2, 2, 2, 4, 4, 4}, 4},
    };
    for (const auto& c : cases) {
        TableTimer timer(c.ms);
        const TokenThreadProbe probe = TokenThreadProbe::measure(4, [&](std::int32_t n) { return timer(n); });
        EXPECT_EQ(timer.asked, c.asked) << c.what;
        EXPECT_EQ(probe.fastestUpTo(4), c.expected) << c.what;
    }
}

TEST(TokenThreadProbe, AFailedDecodeKeepsWhatWasMeasuredAndNothingMeasuredMeansEveryThread)
{
    TableTimer timer({{1, 0.3}, {2, 0.2}, {4, 0.1}});
    timer.failAfter = 1 + TokenThreadProbe::kTimedDecodes + 1; // one thread measured; two fail
    const TokenThreadProbe partial = TokenThreadProbe::measure(4, [&](std::int32_t n) { return timer(n); });
    EXPECT_EQ(partial.msPerToken().size(), 1u);
    EXPECT_EQ(partial.fastestUpTo(4), 1);

    TableTimer failing({{1, 0.3}});
    failing.failAfter = 0;
    const TokenThreadProbe none = TokenThreadProbe::measure(4, [&](std::int32_t n) { return failing(n); });
    EXPECT_FALSE(none.measured());
    EXPECT_EQ(none.fastestUpTo(4), 4);
    EXPECT_EQ(TokenThreadProbe().fastestUpTo(3), 3);
}

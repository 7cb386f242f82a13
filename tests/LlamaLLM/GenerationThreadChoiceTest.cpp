#include "LlamaLLM/GenerationThreadChoice.h"

#include <gtest/gtest.h>

#include <map>

using namespace qb::llm;

namespace {

// Runs generations of `tokens` tokens the way the model service does: the plan's trial for its
// first tokens (ended early when abandoned), then the fastest count; each token takes the time
// `msPerToken` gives its count. Returns the tokens generated on each count.
std::map<std::int32_t, int> generate(GenerationThreadChoice& choice, std::int32_t promptThreads,
                                     std::int32_t firstGuess, const std::map<std::int32_t, double>& msPerToken,
                                     int generations, int tokens = 12)
{
    std::map<std::int32_t, int> used;
    for (int g = 0; g < generations; ++g) {
        const GenerationThreadChoice::Plan plan = choice.plan(promptThreads, firstGuess);
        std::int32_t threads = plan.trial.value_or(plan.threads);
        int trialLeft = plan.trial ? GenerationThreadChoice::kTrialTokens : 0;
        for (int t = 0; t < tokens; ++t) {
            const double ms = msPerToken.at(threads);
            choice.record(threads, ms);
            ++used[threads];
            if (trialLeft > 0) {
                --trialLeft;
                if (trialLeft == 0 || choice.abandonTrial(threads, ms)) {
                    trialLeft = 0;
                    threads = choice.fastestOr(plan.threads);
                }
            }
        }
    }
    return used;
}

} // namespace

TEST(GenerationThreadChoice, SettlesOnTheCountMeasuredFastest)
{
    struct Case {
        const char* name;
        std::int32_t idle;
        std::int32_t prompt;
        std::int32_t firstGuess;
        std::map<std::int32_t, double> msPerToken;
        std::int32_t expected;
    };
    const Case cases[] = {
        // A tiny model: its size suggests one thread, two are faster.
        {"tiny model", 4, 4, 1, {{1, 0.33}, {2, 0.21}, {4, 0.30}}, 2},
        // Beside a parallel build the prompt runs on one thread; generation is fastest on four.
        {"busy machine, prompt on one thread", 4, 1, 1, {{1, 29.0}, {2, 18.0}, {4, 13.0}}, 4},
        {"idle machine, large model", 8, 8, 8, {{1, 60.0}, {2, 31.0}, {4, 17.0}, {8, 11.0}}, 8},
        // Every thread more than the free CPU waits for a time slice at every barrier.
        {"oversubscribed", 4, 1, 1, {{1, 10.0}, {2, 200.0}, {4, 2000.0}}, 1},
        // The prompt's count is a candidate of its own.
        {"prompt count between the powers of two", 6, 3, 3, {{1, 40.0}, {2, 25.0}, {3, 14.0}, {4, 20.0}, {6, 30.0}}, 3},
    };
    for (const Case& c : cases) {
        GenerationThreadChoice choice(c.idle);
        generate(choice, c.prompt, c.firstGuess, c.msPerToken, 24);
        EXPECT_EQ(choice.plan(c.prompt, c.firstGuess).threads, c.expected) << c.name;
    }
}

TEST(GenerationThreadChoice, TrialsStayShortAndASlowOneEndsAfterOneToken)
{
    GenerationThreadChoice choice(4);
    const auto used = generate(choice, 1, 1, {{1, 10.0}, {2, 200.0}, {4, 2000.0}}, 40);
    // Two never measured neighbours at most, then one retrial per kRetrialEvery generations, each
    // abandoned after its first token; four is never reached from one.
    EXPECT_LE(used.count(2) ? used.at(2) : 0, 1 + 40 / int(GenerationThreadChoice::kRetrialEvery));
    EXPECT_EQ(used.count(4), 0u);
    EXPECT_GE(used.at(1), 40 * 12 - 10);
}

TEST(GenerationThreadChoice, FollowsAChangeOfLoad)
{
    GenerationThreadChoice choice(4);
    generate(choice, 4, 4, {{1, 40.0}, {2, 22.0}, {4, 12.0}}, 10);
    ASSERT_EQ(choice.plan(4, 4).threads, 4);
    // The same prompt count, but four threads became slow: the retrials find two.
    generate(choice, 4, 4, {{1, 40.0}, {2, 22.0}, {4, 90.0}}, 3 * int(GenerationThreadChoice::kRetrialEvery));
    EXPECT_EQ(choice.plan(4, 4).threads, 2);
    // A new prompt count (the load changed) starts over from the first guess.
    EXPECT_EQ(choice.plan(1, 1).threads, 1);
    EXPECT_FALSE(choice.msPerToken(2).has_value());
}

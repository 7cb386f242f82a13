#include "AutoCompleteCore/input/KeyboardWait.h"

#include "Base/runtime/ManualMainLoop.h"

#include <gtest/gtest.h>

#include <vector>

namespace qb::core {
namespace {

// A keyboard the key taps hold grabbed for as many asks as `grabbedAsks` says.
class GrabbedKeys final : public platform::KeySynthesis {
public:
    bool postToPid(int, const platform::SynthesizedKeyEvent&) override { return true; }
    bool keyboardFree() const override
    {
        ++asks;
        return asks > grabbedAsks;
    }
    int grabbedAsks = 0;
    mutable int asks = 0;
};

// The one wait every key of the system's own goes through: free at once answers before the call
// returns; a grab that ends within the limit answers true as it ends, one that outlasts it false,
// each exactly once and only from the loop.
TEST(KeyboardWaitTest, AnswersOnceWhenTheGrabEndsOrTheLimitPasses)
{
    const int within = KeyboardWait::attemptsWithin(KeyboardWait::defaultLimit);
    struct Case {
        const char* name;
        int grabbedAsks;
        bool free;
        bool answeredInTheCall;
    };
    const Case cases[] = {
        {"free at once", 0, true, true},
        {"free at the third ask", 2, true, false},
        {"free at the last ask", within, true, false},
        {"grabbed past the limit", within + 1, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        base::ManualMainLoop loop;
        GrabbedKeys keys;
        keys.grabbedAsks = c.grabbedAsks;
        std::vector<bool> answers;
        auto waiting = KeyboardWait::whenFree(keys, loop, KeyboardWait::defaultLimit, [&](bool free) { answers.push_back(free); });
        EXPECT_EQ(answers.size(), c.answeredInTheCall ? 1u : 0u);
        loop.advance(KeyboardWait::defaultLimit * 3);
        ASSERT_EQ(answers.size(), 1u);
        EXPECT_EQ(answers.front(), c.free);
        EXPECT_EQ(keys.asks, std::min(c.grabbedAsks, within) + 1);
        EXPECT_FALSE(waiting.isWaiting());
    }
}

// The wait belongs to its handle: dropped, it asks no more and never answers.
TEST(KeyboardWaitTest, ADroppedWaitNeverAnswers)
{
    base::ManualMainLoop loop;
    GrabbedKeys keys;
    keys.grabbedAsks = 3;
    int answers = 0;
    {
        auto waiting = KeyboardWait::whenFree(keys, loop, KeyboardWait::defaultLimit, [&](bool) { ++answers; });
        EXPECT_TRUE(waiting.isWaiting());
    }
    loop.advance(KeyboardWait::defaultLimit * 3);
    EXPECT_EQ(answers, 0);
    EXPECT_EQ(keys.asks, 1);
}

// On a worker the same rule sleeps between the asks; a caller that no longer wants the keyboard
// (typing cancelled) ends the wait at the next ask.
TEST(KeyboardWaitTest, OnAWorkerTheSameRuleSleepsBetweenAsks)
{
    const int within = KeyboardWait::attemptsWithin(KeyboardWait::defaultLimit);
    struct Case {
        const char* name;
        int grabbedAsks;
        int wantedAsks; // how many asks the caller still wants the keyboard for
        bool free;
        int sleeps;
    };
    const Case cases[] = {
        {"free at once", 0, 1000, true, 0},
        {"free at the third ask", 2, 1000, true, 2},
        {"grabbed past the limit", within + 1, 1000, false, within},
        {"no longer wanted", within + 1, 3, false, 3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        GrabbedKeys keys;
        keys.grabbedAsks = c.grabbedAsks;
        std::vector<std::uint32_t> sleeps;
        int wanted = 0;
        const bool free = KeyboardWait::waitOnWorker(
            keys, KeyboardWait::defaultLimit, [&] { return ++wanted <= c.wantedAsks; }, [&](std::uint32_t micros) { sleeps.push_back(micros); });
        EXPECT_EQ(free, c.free);
        EXPECT_EQ(int(sleeps.size()), c.sleeps);
        for (const std::uint32_t micros : sleeps)
            EXPECT_EQ(micros, KeyboardWait::intervalMicros);
    }
}

} // namespace
} // namespace qb::core

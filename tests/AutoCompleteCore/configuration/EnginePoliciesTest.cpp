#include "AutoCompleteCore/configuration/EngineMemoryPolicy.h"
#include "AutoCompleteCore/configuration/SuggestionDecisionPolicy.h"

#include <gtest/gtest.h>

namespace qb::core {
namespace {

using Level = EnginePressureLevel;
using Resume = EngineMemoryPolicy::ExplicitResumeAction;

TEST(SuggestionDecisionPolicy, RowPerFrequency)
{
    struct Case {
        SuggestionFrequency f;
        std::int64_t words, chars;
        float first, mean, min, offset;
    } cases[] = {
        {SuggestionFrequency::fewer, 4, 24, 0.52f, 0.38f, 0.15f, 0.06f},
        {SuggestionFrequency::standard, 3, 16, 0.45f, 0.32f, 0.12f, 0.0f},
        {SuggestionFrequency::more, 2, 10, 0.34f, 0.24f, 0.08f, -0.06f},
    };
    for (const Case& k : cases) {
        const SuggestionDecisionPolicy p(k.f);
        SCOPED_TRACE(toString(k.f).toStdString());
        EXPECT_EQ(p.lowContextMinWords, k.words);
        EXPECT_EQ(p.lowContextMinChars, k.chars);
        EXPECT_EQ(p.minimumFirstTokenGap, k.first);
        EXPECT_EQ(p.minimumMeanTop2Gap, k.mean);
        EXPECT_EQ(p.minimumMinTop2Gap, k.min);
        EXPECT_EQ(p.confidenceStopGapOffset, k.offset);
    }
}

TEST(EngineMemoryPolicy, ThresholdsFromOverride)
{
    struct Case {
        std::optional<double> override_;
        double normal, warning;
    } cases[] = {
        {std::nullopt, 900, 120}, {0, 900, 120}, {-5, 900, 120}, {30, 60, 60},
        {90, 90, 90},             {600, 600, 120}, {120, 120, 120},
    };
    for (const Case& k : cases) {
        const EngineMemoryPolicy p(k.override_);
        SCOPED_TRACE(k.override_.value_or(-999));
        EXPECT_EQ(p.idleUnloadSeconds(Level::normal), k.normal);
        EXPECT_EQ(p.idleUnloadSeconds(Level::warning), k.warning);
        EXPECT_EQ(p.idleUnloadSeconds(Level::critical), k.warning);
    }
}

TEST(EngineMemoryPolicy, IdleUnloadAndPressureEvents)
{
    const EngineMemoryPolicy p;
    EXPECT_TRUE(p.shouldUnloadForIdle(Level::normal, true, false, 900));
    EXPECT_FALSE(p.shouldUnloadForIdle(Level::normal, true, false, 899));
    EXPECT_TRUE(p.shouldUnloadForIdle(Level::warning, true, false, 120));
    EXPECT_FALSE(p.shouldUnloadForIdle(Level::warning, false, false, 10000));
    EXPECT_FALSE(p.shouldUnloadForIdle(Level::critical, true, true, 10000));

    EXPECT_EQ(p.pressureEventAction(Level::critical, true), EngineMemoryPolicy::PressureEventAction::unloadNow);
    EXPECT_EQ(p.pressureEventAction(Level::critical, false), EngineMemoryPolicy::PressureEventAction::none);
    EXPECT_EQ(p.pressureEventAction(Level::warning, true), EngineMemoryPolicy::PressureEventAction::none);
}

TEST(EngineMemoryPolicy, ExplicitResume)
{
    const EngineMemoryPolicy p;
    const auto pressure = EngineAutoUnloadReason::memoryPressure;
    const auto idle = EngineAutoUnloadReason::idle;
    struct Case {
        std::optional<EngineAutoUnloadReason> reason;
        Level level;
        bool attempted;
        Resume expected;
    } cases[] = {
        {std::nullopt, Level::critical, false, Resume::none},
        {pressure, Level::critical, false, Resume::stayUnloadedRememberAttempt},
        {pressure, Level::critical, true, Resume::reloadNow},
        {pressure, Level::warning, false, Resume::reloadNow},
        {idle, Level::critical, false, Resume::reloadNow},
        {idle, Level::normal, false, Resume::reloadNow},
    };
    int row = 0;
    for (const Case& k : cases)
        EXPECT_EQ(p.explicitResumeAction(k.reason, k.level, k.attempted), k.expected) << "row " << row++;
}

TEST(DemandReloadRetriggerArbiter, ConsumeAlwaysDisarms)
{
    DemandReloadRetriggerArbiter a;
    EXPECT_FALSE(a.consume(true)); // never armed
    a.arm();
    EXPECT_FALSE(a.consume(false)); // failed reload: no completion, but disarmed
    EXPECT_FALSE(a.isArmed);
    EXPECT_FALSE(a.consume(true));
    a.arm();
    EXPECT_TRUE(a.consume(true));
    EXPECT_FALSE(a.consume(true)); // at most one completion per arming
}

} // namespace
} // namespace qb::core

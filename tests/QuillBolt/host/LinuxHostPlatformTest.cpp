// The Linux memory-pressure reading: parsing the kernel's figures, the levels with their
// hysteresis, and the sampler that reports only changes.
#include "QuillBolt/host/LinuxHostPlatform.h"

#include "Base/runtime/ManualMainLoop.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <csignal>

namespace qb::app {
namespace {

using core::EnginePressureLevel;
constexpr auto N = EnginePressureLevel::normal;
constexpr auto W = EnginePressureLevel::warning;
constexpr auto C = EnginePressureLevel::critical;

TEST(MemoryPressureTest, ParsesPressureStallAndAvailableMemory)
{
    const MemorySample s = parseMemorySample(
        "some avg10=12.50 avg60=3.00 avg300=1.00 total=123\nfull avg10=0.75 avg60=0.00 avg300=0.00 total=9\n",
        "MemTotal:       16000000 kB\nMemFree:  100 kB\nMemAvailable:    4000000 kB\n");
    EXPECT_EQ(s.someAvg10, 12.5);
    EXPECT_EQ(s.fullAvg10, 0.75);
    EXPECT_EQ(s.availableShare, 0.25);

    const MemorySample none = parseMemorySample({}, "MemTotal: garbage\n");
    EXPECT_FALSE(none.someAvg10 || none.fullAvg10 || none.availableShare);
}

TEST(MemoryPressureTest, LevelsAreEnteredAndLeftAtDifferentThresholds)
{
    struct Case {
        EnginePressureLevel from;
        MemorySample sample;
        EnginePressureLevel to;
    } cases[] = {
        {N, {1, 0, 0.5}, N},
        {N, {12, 0, 0.5}, W},     // stalls enter warning
        {N, {0, 0, 0.09}, W},     // little memory left enters warning
        {W, {7, 0, 0.5}, W},      // between the thresholds: stays
        {N, {7, 0, 0.5}, N},      // … and does not enter from below
        {W, {4, 0, 0.5}, N},
        {N, {0, 12, 0.5}, C},     // full stalls enter critical
        {W, {0, 0, 0.04}, C},
        {C, {0, 5, 0.5}, C},      // still above the leaving threshold
        {C, {0, 0, 0.07}, C},
        {C, {6, 1, 0.5}, W},      // eased to warning
        {C, {1, 1, 0.5}, N},
        {N, {std::nullopt, std::nullopt, std::nullopt}, N}, // nothing readable: normal
        {C, {std::nullopt, std::nullopt, std::nullopt}, N},
    };
    for (const Case& c : cases)
        EXPECT_EQ(nextPressureLevel(c.from, c.sample), c.to)
            << int(c.from) << " some=" << c.sample.someAvg10.value_or(-1) << " full=" << c.sample.fullAvg10.value_or(-1)
            << " avail=" << c.sample.availableShare.value_or(-1);
}

TEST(MemoryPressureTest, TheSamplerReportsChangesOnlyAndStopsWithItsSubscription)
{
    base::ManualMainLoop loop;
    QList<MemorySample> script = {{1, 0, 0.5}, {12, 0, 0.5}, {8, 0, 0.5}, {0, 12, 0.5}, {0, 4, 0.5}, {1, 0, 0.5}};
    SampledMemoryPressure source(loop, [&] { return script.isEmpty() ? MemorySample{} : script.takeFirst(); });
    QList<EnginePressureLevel> levels;
    auto subscription = source.start([&](EnginePressureLevel l) { levels << l; });
    loop.advance(6 * SampledMemoryPressure::kSampleInterval);
    EXPECT_EQ(levels, (QList<EnginePressureLevel>{W, C, N}));

    subscription.cancel();
    script = {{0, 50, 0.01}};
    loop.advance(SampledMemoryPressure::kSampleInterval);
    EXPECT_EQ(levels.size(), 3);
}

// With a stall trigger armed, a normal level is sampled only every kRestingInterval and at each
// stall; a raised level every kSampleInterval until it is normal again. Without a trigger (none
// offered, or none the kernel took) every kSampleInterval.
TEST(MemoryPressureTest, AStallTriggerWakesTheSamplerAndANormalLevelRests)
{
    using P = SampledMemoryPressure;
    struct Case {
        const char* name;
        bool offered;
        bool armed;
        int restingSamples; // in 60 s at a normal level
    };
    const Case cases[] = {
        {"armed", true, true, int(60 / P::kRestingInterval)},
        {"refused", true, false, int(60 / P::kSampleInterval)},
        {"none", false, false, int(60 / P::kSampleInterval)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        base::ManualMainLoop loop;
        MemorySample next{1, 0, 0.5};
        int samples = 0;
        std::function<void()> stall;
        P::StallTrigger trigger;
        if (c.offered) {
            trigger = [&](std::function<void()> onStall) {
                if (!c.armed)
                    return base::Subscription();
                stall = std::move(onStall);
                return base::Subscription([&] { stall = nullptr; });
            };
        }
        P source(loop, [&] { return ++samples, next; }, trigger);
        QList<EnginePressureLevel> levels;
        auto subscription = source.start([&](EnginePressureLevel l) { levels << l; });
        loop.advance(60);
        EXPECT_EQ(samples, c.restingSamples);
        if (!c.armed)
            continue;

        next = {12, 0, 0.5};
        samples = 0;
        stall();
        EXPECT_EQ(levels, QList<EnginePressureLevel>{W}) << "the stall was not sampled at once";
        loop.advance(30);
        EXPECT_EQ(samples, 1 + int(30 / P::kSampleInterval)) << "a raised level sampled at resting pace";
        next = {1, 0, 0.5};
        loop.advance(P::kSampleInterval);
        EXPECT_EQ(levels, (QList<EnginePressureLevel>{W, N}));
        samples = 0;
        loop.advance(60);
        EXPECT_EQ(samples, c.restingSamples) << "a normal level again did not rest";

        subscription.cancel();
        EXPECT_FALSE(stall) << "the trigger outlived the subscription";
    }
}

TEST(MemoryPressureTest, TheProcReaderReadsAProcTree)
{
    QTemporaryDir root;
    QDir().mkpath(root.filePath("pressure"));
    QFile pressure(root.filePath("pressure/memory"));
    ASSERT_TRUE(pressure.open(QIODevice::WriteOnly));
    pressure.write("some avg10=1.00 avg60=0 avg300=0 total=0\nfull avg10=0.00 avg60=0 avg300=0 total=0\n");
    pressure.close();
    QFile meminfo(root.filePath("meminfo"));
    ASSERT_TRUE(meminfo.open(QIODevice::WriteOnly));
    meminfo.write("MemTotal: 1000 kB\nMemAvailable: 40 kB\n");
    meminfo.close();
    const MemorySample s = SampledMemoryPressure::procReader(root.path())();
    EXPECT_EQ(s.someAvg10, 1.0);
    EXPECT_EQ(s.availableShare, 0.04);
    // A tree without pressure figures takes no trigger: the sampler keeps its full pace.
    EXPECT_FALSE(SampledMemoryPressure::procStallTrigger(root.filePath(QStringLiteral("none")))([] {}).isActive());
}

TEST(BootClockTest, CountsForwardAndTheFootprintIsReadable)
{
    const double a = bootTimeSeconds();
    EXPECT_GT(a, 0);
    EXPECT_GE(bootTimeSeconds(), a);
    EXPECT_GE(anonymousResidentMiB(), 0);
}

} // namespace
} // namespace qb::app

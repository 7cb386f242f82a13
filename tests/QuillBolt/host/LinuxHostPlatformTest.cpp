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

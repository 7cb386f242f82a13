#include "LlamaLLM/HardwareProfile.h"
#include "LlamaLLM/ModelSelectionResolver.h"
#include "LlamaLLM/ProcessStats.h"

#include "Base/runtime/Clock.h"
#include "Platform/fakes/FakeHardwareInfo.h"
#include "Platform/fakes/FakeProcessInfo.h"

#include <gtest/gtest.h>

#include <QHash>

#include <functional>
#include <utility>
#include <vector>

using namespace qb::llm;
using qb::platform::FakeHardwareInfo;
using qb::platform::FakeProcessInfo;
using qb::platform::MachineArchitecture;
using Arch = HardwareProfile::CPUArchitecture;

namespace {

// Stands in for the threads the slow reads run on: a job runs when the test says it finished.
struct OffPathJobs {
    std::vector<std::function<void()>> queued;
    LoadAwareThreadCount::Launch launch()
    {
        return [this](std::function<void()> job) { queued.push_back(std::move(job)); };
    }
    void finish()
    {
        for (auto& job : std::exchange(queued, {}))
            job();
    }
};

const LoadAwareThreadCount::Launch runsAtOnce = [](std::function<void()> job) { job(); };

class FixedClock final : public qb::base::Clock {
public:
    explicit FixedClock(double wall) : m_wall(wall) {}
    double monotonicSeconds() const override { return 0; }
    double wallSeconds() const override { return m_wall; }

private:
    double m_wall;
};

HardwareProfile profile(Arch arch, double memoryGiB, std::int64_t cores)
{
    HardwareProfile p;
    p.architecture = arch;
    p.chipName = QStringLiteral("Chip");
    p.physicalMemoryBytes = static_cast<std::uint64_t>(memoryGiB * 1073741824.0);
    p.physicalCoreCount = cores;
    return p;
}

TEST(HardwareProfile, DetectMapsUnreadableFactsToDefaults)
{
    FakeHardwareInfo info;
    info.arch = MachineArchitecture::other;
    info.brand.reset();
    info.physicalCores.reset();
    const HardwareProfile p = HardwareProfile::detect(info);
    EXPECT_EQ(p.architecture, Arch::x86_64);
    EXPECT_EQ(p.chipName, QStringLiteral("Unknown CPU"));
    EXPECT_EQ(p.physicalCoreCount, 0);
    EXPECT_EQ(p.performanceCoreCount, 0);

    info.arch = MachineArchitecture::arm64;
    info.performanceCores = 6;
    info.efficiencyCores = 4;
    const HardwareProfile arm = HardwareProfile::detect(info);
    EXPECT_TRUE(arm.isArm64());
    EXPECT_EQ(arm.performanceCoreCount, 6);
    EXPECT_EQ(arm.efficiencyCoreCount, 4);

    // current() detects once for the life of the process.
    const HardwareProfile& first = HardwareProfile::current(info);
    const int reads = info.architectureReads;
    EXPECT_EQ(&HardwareProfile::current(info), &first);
    EXPECT_EQ(info.architectureReads, reads);
}

TEST(HardwareProfile, TierTuningAndSummary)
{
    const struct {
        HardwareProfile profile;
        RecommendedModelTier tier;
        InferenceTuning tuning;
    } cases[] = {
        {profile(Arch::arm64, 24.0, 10), RecommendedModelTier::highQuality, {999, 0, true}},
        {profile(Arch::arm64, 16.0, 8), RecommendedModelTier::balanced, {999, 0, true}},
        {profile(Arch::x86_64, 64.0, 8), RecommendedModelTier::lightweight, {0, 8, false}},
        {profile(Arch::x86_64, 8.0, 1), RecommendedModelTier::lightweight, {0, 1, false}},
        {profile(Arch::x86_64, 8.0, 0), RecommendedModelTier::lightweight, {0, 1, false}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.profile.recommendedTier(), c.tier);
        EXPECT_EQ(InferenceTuning::recommended(c.profile), c.tuning);
    }

    // Threads follow the cores the process may run on (a taskset or cpuset), not the machine's.
    HardwareProfile pinned = profile(Arch::x86_64, 16.0, 8);
    pinned.usableCoreCount = 2;
    EXPECT_EQ(InferenceTuning::recommended(pinned), (InferenceTuning{0, 2, false}));
    pinned.usableCoreCount = 1;
    EXPECT_EQ(InferenceTuning::recommended(pinned).nThreads, 1);
    FakeHardwareInfo info;
    info.physicalCores = 8;
    info.usablePhysicalCores = 3;
    EXPECT_EQ(InferenceTuning::recommended(HardwareProfile::detect(info)).nThreads, 3);

    HardwareProfile p = profile(Arch::arm64, 0, 10);
    p.physicalMemoryBytes = 17179869184ull;
    EXPECT_EQ(p.summary(), QStringLiteral("Chip — arm64, 16 GB RAM, 10 cores"));
    EXPECT_EQ(hardwareLogLine(p, InferenceTuning::recommended(p)),
              QStringLiteral("[HW] Chip — arm64, 16 GB RAM, 10 cores → gpuLayers=999 threads=0 flashAttn=true"));
}

TEST(ThreadsForLoad, FreeCoresBoundTheTeam)
{
    const struct {
        std::int32_t idle;
        int cpus;
        double otherBusy;
        std::int32_t threads;
    } cases[] = {
        {8, 8, 0.0, 8},   // idle machine: the hardware profile's count
        {8, 8, 0.4, 7},   // only whole free cores count
        {8, 8, 4.0, 4},   // four busy processes leave four cores
        {8, 8, 4.0000001, 4}, // counter noise does not cost a core
        {4, 4, 0.04, 4},  // a nearly idle mask (CPUs at 1 %) keeps every thread
        {4, 4, 0.2, 4},   // a tick-rounded sample of idle CPUs
        {4, 4, 0.5, 3},   // half a CPU taken is more than noise
        {8, 8, 5.4, 2},   // 2.6 free: a third thread would share a busy CPU
        {8, 8, 5.6, 2},
        {8, 8, 8.0, 1},   // every CPU busy: one thread, never none
        {8, 8, 17.0, 1},  // more work than CPUs
        {8, 8, -1.0, 8},  // a negative estimate (counter noise) is an idle machine
        {4, 8, 4.0, 2},   // two hardware threads per core: four free CPUs are two cores
        {2, 2, 1.0, 1},   // taskset to two CPUs, one of them busy
        {2, 2, 0.3, 2},   // a third of a CPU of bursts: two threads at 0.85 each beat one
        {2, 2, 0.6, 1},
        {3, 3, 0.3, 3},
        {3, 3, 0.4, 2},
        {1, 8, 0.0, 1},
        {0, 8, 0.0, 1},
        {8, 0, 0.0, 8},   // no CPU count: keep the idle rule
    };
    for (const auto& c : cases)
        EXPECT_EQ(threadsForLoad(c.idle, c.cpus, c.otherBusy), c.threads) << c.idle << " " << c.cpus << " " << c.otherBusy;
}

TEST(ThreadsForLoad, FewBusyGroupsLeaveThreadsTheirShareOfEachCpu)
{
    const struct {
        std::int32_t idle;
        int cpus;
        double otherBusy;
        int groups;
        std::int32_t threads;
    } cases[] = {
        {8, 8, 8.0, 1, 2},  // one parallel build on every CPU: two threads keep 80 % each
        {8, 8, 8.0, 2, 1},
        {8, 8, 8.0, 8, 1},  // eight separate busy programs
        {8, 8, 8.0, 0, 1},  // no group seen: the free-CPU rule alone
        {8, 8, 4.0, 1, 4},  // the free CPUs allow more than the share
        {8, 16, 16.0, 1, 2}, // two hardware threads per core: four CPUs are two cores
        {8, 2, 2.0, 1, 1},  // two CPUs: one thread
        {1, 8, 8.0, 1, 1},
    };
    for (const auto& c : cases)
        EXPECT_EQ(threadsForLoad(c.idle, c.cpus, c.otherBusy, c.groups), c.threads)
            << c.idle << " " << c.cpus << " " << c.otherBusy << " " << c.groups;
}

TEST(LoadAwareThreadCount, AsksForGroupsOnlyWhenLoadedAndCountsWhatItCannotSee)
{
    const auto busy = [](double t, int runnable) {
        qb::platform::CpuActivity a;
        a.monotonicSeconds = t;
        a.cpus = 8;
        a.onlineCpus = 8;
        a.runnableTasks = runnable;
        a.ownRunnableThreads = 1;
        return a;
    };
    std::optional<qb::platform::CpuActivity> activity;
    std::optional<qb::platform::BusyGroups> groups;
    int groupReads = 0;
    LoadAwareThreadCount count(
        8, [&] { return activity; },
        [&] {
            ++groupReads;
            return groups;
        },
        {}, runsAtOnce);

    activity = busy(0.0, 1); // quiet: the groups are not read
    EXPECT_EQ(count.threadsNow(), 8);
    EXPECT_EQ(groupReads, 0);
    EXPECT_FALSE(count.lastBusyGroups());

    const struct {
        const char* what;
        std::optional<qb::platform::BusyGroups> seen;
        std::int32_t threads;
        std::optional<int> groups;
    } cases[] = {
        {"one build of eight processes", qb::platform::BusyGroups{1, 8, false}, 2, 1},
        {"eight programs", qb::platform::BusyGroups{8, 8, false}, 1, 8},
        {"one busy process seen, seven runnable tasks unseen", qb::platform::BusyGroups{1, 1, false}, 1, 8},
        {"the build runs in this process's own group", qb::platform::BusyGroups{0, 8, true}, 1, 8},
        {"groups unreadable", std::nullopt, 1, std::nullopt},
    };
    for (const auto& c : cases) {
        activity = busy(0.01, 9); // eight other tasks runnable now
        groups = c.seen;
        EXPECT_EQ(count.threadsNow(), c.threads) << c.what;
        EXPECT_EQ(count.lastBusyGroups(), c.groups) << c.what;
    }
    EXPECT_EQ(groupReads, 5);

    // Four CPUs left free allow more than any share: no scan.
    activity = busy(0.02, 5);
    EXPECT_EQ(count.threadsNow(), 4);
    EXPECT_EQ(groupReads, 5);
}

TEST(LoadAwareThreadCount, UnderANarrowMaskOnlyTheMasksRunnableTasksCount)
{
    // `taskset -c 0-3` on eight CPUs: the runnable tasks are those queued on CPUs 0-3, this
    // thread included, and each of them holds a whole CPU of the four.
    const struct {
        int runnable;
        std::int32_t threads;
    } cases[] = {
        {1, 4}, // only this thread: other work (if any) runs on CPUs 4-7
        {3, 2},
        {5, 1}, // a busy loop on each of CPUs 0-3
    };
    for (const auto& c : cases) {
        LoadAwareThreadCount count(4, [&]() -> std::optional<qb::platform::CpuActivity> {
            qb::platform::CpuActivity a;
            a.cpus = 4;
            a.onlineCpus = 8;
            a.runnableTasks = c.runnable;
            a.ownRunnableThreads = 1;
            return a;
        });
        EXPECT_EQ(count.threadsNow(), c.threads) << c.runnable << " runnable";
    }
}

TEST(LoadAwareThreadCount, ARequestReadsOnlyTheCountersAndTakesTheSlowReadsFromOffItsPath)
{
    // Eight CPUs. The full probe (every task's state) and the group probe (every process) are the
    // slow reads; the counters are the one read a request may make.
    double clock = 0, othersBusy = 0;
    int otherRunnable = 0, counterReads = 0, fullReads = 0, groupReads = 0;
    const auto sample = [&](int runnable) {
        qb::platform::CpuActivity a;
        a.monotonicSeconds = clock;
        a.busyCpuSeconds = othersBusy;
        a.cpus = a.onlineCpus = 8;
        a.runnableTasks = runnable;
        a.ownRunnableThreads = runnable > 0 ? 1 : 0;
        return std::optional(a);
    };
    OffPathJobs jobs;
    LoadAwareThreadCount count(
        8,
        [&] {
            ++fullReads;
            return sample(1 + otherRunnable);
        },
        [&] {
            ++groupReads;
            return std::optional(qb::platform::BusyGroups{1, 8, false});
        },
        [&] {
            ++counterReads;
            return sample(0);
        },
        jobs.launch());

    // The slow reads the construction started have not finished: the request does not wait for
    // them, nor read anything but the counters.
    clock = 0.05;
    EXPECT_EQ(count.threadsNow(), 8);
    EXPECT_EQ(fullReads, 0);
    EXPECT_EQ(groupReads, 0);
    EXPECT_EQ(counterReads, 2);

    // A parallel build starts; the reads in flight see it and finish. The next request measures
    // the build's CPU time from the counters and takes the kept runnable tasks and groups.
    otherRunnable = 8;
    jobs.finish();
    EXPECT_EQ(fullReads, 1);
    EXPECT_EQ(groupReads, 1);
    clock = 0.55;
    othersBusy = 8 * 0.5;
    EXPECT_EQ(count.threadsNow(), 2);
    EXPECT_EQ(count.lastBusyGroups(), 1);
    EXPECT_EQ(fullReads, 1);
    EXPECT_EQ(groupReads, 1);
    EXPECT_FALSE(jobs.queued.empty()) << "a fresh look is started for the requests to come";

    // The build ended long ago and the reads started since are still running: kept figures older
    // than kKeptFor no longer count, and the counters show the CPUs idle.
    clock = 0.55 + LoadAwareThreadCount::kKeptFor + 1;
    otherRunnable = 0;
    EXPECT_EQ(count.threadsNow(), 8);
    EXPECT_FALSE(count.lastBusyGroups());
    EXPECT_EQ(fullReads, 1);
    EXPECT_EQ(groupReads, 1);
}

TEST(LoadAwareThreadCount, TheFirstRequestMeasuresTheLoadOverTheModelsLoad)
{
    // Recorded /proc figures of `taskset -c 0-1` (and 0-3): the construction's sample when the
    // model starts loading (CPU counters and the tasks runnable then), the first request's
    // counters after the load.
    const struct {
        const char* what;
        int cpus;
        int runnableAtStart; // this thread included
        double seconds;      // of the load
        double busySeconds;  // the mask's CPUs, this process included
        double ownSeconds;   // this process's CPU time
        bool counters;       // a counters probe was given
        std::int32_t threads;
        double resolution = 0; // of the busy counters (a tick per CPU)
    } cases[] = {
        {"a burst caught runnable as the load began, idle since", 2, 2, 0.3, 0.30, 0.28, true, 2},
        {"bursts of a third of a CPU through the load", 2, 1, 0.3, 0.38, 0.28, true, 2},
        {"a build that ended as the load began", 4, 5, 0.3, 0.31, 0.28, true, 4},
        {"one busy program through the load", 2, 2, 0.3, 0.58, 0.28, true, 1},
        // Recorded on four idle CPUs: the tick counters read 39 ms more than this process used.
        {"the counters' rounding on four idle CPUs", 4, 1, 0.155, 0.320, 0.281, true, 4, 0.04},
        {"one busy loop beside the load, counted in ticks", 4, 1, 0.155, 0.440, 0.281, true, 3, 0.04},
        {"a busy loop on each of four CPUs", 4, 5, 0.3, 1.20, 0.28, true, 1},
        // No CPU idle: other work got 0.1 CPU beside this process's threads but may want more.
        {"CPUs busy all along, another program runnable", 2, 2, 0.3, 0.60, 0.57, true, 1},
        {"CPUs busy all along with this process's work alone", 2, 1, 0.3, 0.60, 0.57, true, 2},
        {"a load too short to measure: the look at its start", 2, 2, 0.05, 0.05, 0.05, true, 1},
        {"no counters: the request's own look", 2, 2, 0.2, 0.20, 0.19, false, 1},
    };
    for (const auto& c : cases) {
        const double start = 50.0;
        double clock = start;
        int fullProbes = 0;
        const auto sample = [&](int runnable) {
            qb::platform::CpuActivity a;
            a.monotonicSeconds = clock;
            a.cpus = c.cpus;
            a.onlineCpus = 8;
            a.runnableTasks = runnable;
            a.ownRunnableThreads = runnable > 0 ? 1 : 0;
            if (clock > start) {
                a.busyCpuSeconds = c.busySeconds;
                a.ownCpuSeconds = c.ownSeconds;
            }
            a.busyResolutionSeconds = c.resolution;
            return std::optional(a);
        };
        OffPathJobs jobs;
        LoadAwareThreadCount count(
            c.cpus,
            [&] {
                ++fullProbes;
                return sample(c.runnableAtStart);
            },
            {}, c.counters ? LoadAwareThreadCount::Probe([&] { return sample(0); }) : LoadAwareThreadCount::Probe(),
            jobs.launch());
        jobs.finish(); // the look at the runnable tasks, beside the load
        clock = start + c.seconds;
        EXPECT_EQ(count.threadsNow(), c.threads) << c.what;
        // With counters no task is read on the request's path; without, the request reads them.
        EXPECT_EQ(fullProbes, c.counters ? 1 : 2) << c.what;
    }

    // One parallel build on all eight CPUs through the load: the construction's reads beside the
    // load saw its scheduling group, and the first request keeps it (two threads) without reading
    // every process again.
    double clock = 0;
    int groupReads = 0;
    const auto busy = [&](int runnable) {
        qb::platform::CpuActivity a;
        a.monotonicSeconds = clock;
        a.busyCpuSeconds = clock * 8;
        a.ownCpuSeconds = clock * 0.9;
        a.cpus = a.onlineCpus = 8;
        a.runnableTasks = runnable;
        a.ownRunnableThreads = runnable > 0 ? 1 : 0;
        return std::optional(a);
    };
    OffPathJobs jobs;
    LoadAwareThreadCount count(
        8, [&] { return busy(9); },
        [&] {
            ++groupReads;
            return std::optional(qb::platform::BusyGroups{1, 8, false});
        },
        [&] { return busy(0); }, jobs.launch());
    jobs.finish();
    clock = 0.3;
    EXPECT_EQ(count.threadsNow(), 2);
    EXPECT_EQ(count.lastBusyGroups(), 1);
    EXPECT_EQ(groupReads, 1);
}

TEST(LoadAwareThreadCount, TakesTheBusierOfMeasuredAndInstantLoad)
{
    std::vector<qb::platform::CpuActivity> samples;
    std::size_t next = 0;
    const auto sample = [&](double t, double busy, double own, int runnable, int ownRunnable = 1) {
        qb::platform::CpuActivity a;
        a.monotonicSeconds = t;
        a.busyCpuSeconds = busy;
        a.ownCpuSeconds = own;
        a.cpus = 8;
        a.onlineCpus = 8;
        a.runnableTasks = runnable;
        a.ownRunnableThreads = ownRunnable;
        samples.push_back(a);
    };
    const struct {
        const char* what;
        std::int32_t threads;
    } expected[] = {
        {"nothing measured yet: six others runnable now", 2},
        {"too soon to measure, and nothing else runnable now", 8},
        {"others used 4.4 CPU-seconds in 1.2 s (3.7 CPUs)", 4},
        {"this process alone for a second", 8},
        {"others kept all 8 CPUs busy (7.9)", 1},
        {"this process's own spinning threads are not other work", 8},
        {"load that started since the last measurement", 4},
    };
    sample(0.0, 0, 0, 1);      // construction (the service's load)
    sample(0.1, 0.4, 0.4, 7);
    sample(0.2, 0.8, 0.8, 1);
    sample(1.2, 6.0, 1.6, 1);
    sample(2.2, 6.8, 2.4, 1);
    sample(3.2, 14.8, 2.5, 1);
    sample(4.2, 15.6, 3.3, 8, 8);
    sample(4.3, 15.7, 3.4, 5);
    LoadAwareThreadCount count(8, [&]() -> std::optional<qb::platform::CpuActivity> {
        return next < samples.size() ? std::optional(samples[next++]) : std::nullopt;
    });
    for (const auto& e : expected) {
        EXPECT_EQ(count.threadsNow(), e.threads) << e.what;
        if (e.threads == 1) {
            EXPECT_NEAR(count.lastOtherBusyCpus(), 7.9, 1e-9);
        }
    }
    // A probe that stops answering keeps the last choice.
    EXPECT_EQ(count.threadsNow(), 4);

    LoadAwareThreadCount noProbe(6, {});
    EXPECT_EQ(noProbe.threadsNow(), 6);
}

TEST(ModelSelectionResolver, ChoosesConfiguredThenFallbacks)
{
    const QHash<QString, ModelFormat> accepted{
        {QStringLiteral("/m/good-it.gguf"), ModelFormat::gemmaInstruct},
        {QStringLiteral("/m/last-it.gguf"), ModelFormat::gemmaInstruct},
        {QStringLiteral("/m/found.gguf"), ModelFormat::chatml},
    };
    const auto check = [&](const QString& path) -> std::optional<ModelFormat> {
        const auto it = accepted.constFind(path);
        return it == accepted.constEnd() ? std::nullopt : std::optional<ModelFormat>(*it);
    };
    const std::optional<QString> none;
    const QString good = QStringLiteral("/m/good-it.gguf"), bad = QStringLiteral("/m/base.gguf"),
                  last = QStringLiteral("/m/last-it.gguf"), found = QStringLiteral("/m/found.gguf");
    const struct {
        const char* name;
        std::optional<QString> configured, lastWorking, discovered;
        ModelSelection expected;
    } cases[] = {
        {"accepted configured", good, last, found, {good, ModelFormat::gemmaInstruct, false}},
        {"rejected configured, last working", bad, last, found, {last, ModelFormat::gemmaInstruct, true}},
        {"rejected configured, discovered", bad, none, found, {found, ModelFormat::chatml, true}},
        {"rejected configured, rejected fall-backs", bad, bad, bad, {}},
        {"no configured: discovered without flag", none, last, found, {found, ModelFormat::chatml, false}},
        {"no configured: last working is not consulted", none, last, none, {}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ModelSelectionResolver::resolve(c.configured, c.lastWorking, c.discovered, check), c.expected) << c.name;
}

TEST(LastWorkingModel, Record)
{
    LastWorkingModel m;
    m.record(ModelLoadOutcome::loaded(), QStringLiteral("/a"));
    EXPECT_EQ(m.path, QStringLiteral("/a"));
    m.record(std::nullopt, QStringLiteral("/b"));
    m.record(ModelLoadOutcome::loaded(), std::nullopt);
    m.record(ModelLoadOutcome::failed(QStringLiteral("bad file")), QStringLiteral("/b"));
    EXPECT_EQ(m.path, QStringLiteral("/a"));
    m.record(ModelLoadOutcome::failed(QStringLiteral("bad file")), QStringLiteral("/a"));
    EXPECT_EQ(m.path, std::nullopt);
    m.record(ModelLoadOutcome::failed(QString()), std::nullopt); // both absent: stays absent
    EXPECT_EQ(m.path, std::nullopt);
}

TEST(ProcessStats, FootprintUptimeAndFormats)
{
    FakeProcessInfo process;
    EXPECT_EQ(ProcessStats::memoryFootprint(process), std::nullopt);
    process.memoryValue = qb::platform::ProcessMemory{500, 0};
    EXPECT_EQ(ProcessStats::memoryFootprint(process), (ProcessStats::MemoryFootprint{500, 500}));
    process.memoryValue = qb::platform::ProcessMemory{500, 400};
    EXPECT_EQ(ProcessStats::memoryFootprint(process), (ProcessStats::MemoryFootprint{500, 500}));
    process.memoryValue = qb::platform::ProcessMemory{500, 900};
    EXPECT_EQ(ProcessStats::memoryFootprint(process), (ProcessStats::MemoryFootprint{500, 900}));

    const FixedClock clock(1000.0);
    EXPECT_EQ(ProcessStats::uptime(process, clock), 0.0);
    process.start = 900.5;
    EXPECT_EQ(ProcessStats::uptime(process, clock), 99.5);
    process.start = 2000.0;
    EXPECT_EQ(ProcessStats::uptime(process, clock), 0.0);

    EXPECT_EQ(ProcessStats::formatBytes(1073741823ull), QStringLiteral("1024 MB"));
    EXPECT_EQ(ProcessStats::formatBytes(1073741824ull), QStringLiteral("1.00 GB"));
    const struct {
        double seconds;
        const char* text;
    } durations[] = {{59.4, "59s"}, {59.5, "1m 0s"}, {3599, "59m 59s"}, {3600, "1h 0m"}, {90061, "1d 1h"}, {0, "0s"}};
    for (const auto& d : durations)
        EXPECT_EQ(ProcessStats::formatDuration(d.seconds), QString::fromLatin1(d.text)) << d.seconds;
}

} // namespace

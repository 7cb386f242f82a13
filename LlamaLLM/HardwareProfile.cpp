#include "LlamaLLM/HardwareProfile.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <limits>
#include <thread>
#include <utility>

namespace qb::llm {

QString recommendedModelTierName(RecommendedModelTier tier)
{
    switch (tier) {
    case RecommendedModelTier::lightweight: return QStringLiteral("lightweight");
    case RecommendedModelTier::balanced: return QStringLiteral("balanced");
    case RecommendedModelTier::highQuality: break;
    }
    return QStringLiteral("highQuality");
}

QString HardwareProfile::summary() const
{
    return chipName + QStringLiteral(" — ") + (isArm64() ? QStringLiteral("arm64") : QStringLiteral("x86_64"))
           + QStringLiteral(", ") + QString::asprintf("%.0f", memoryGB()) + QStringLiteral(" GB RAM, ")
           + QString::number(physicalCoreCount) + QStringLiteral(" cores");
}

RecommendedModelTier HardwareProfile::recommendedTier() const
{
    if (!isArm64())
        return RecommendedModelTier::lightweight;
    return memoryGB() >= highQualityMemoryThresholdGB ? RecommendedModelTier::highQuality
                                                       : RecommendedModelTier::balanced;
}

HardwareProfile HardwareProfile::detect(const platform::HardwareInfo& info)
{
    HardwareProfile p;
    p.architecture = info.architecture() == platform::MachineArchitecture::arm64 ? CPUArchitecture::arm64
                                                                                 : CPUArchitecture::x86_64;
    const auto brand = info.cpuBrand();
    p.chipName = brand && !brand->isEmpty() ? *brand : QStringLiteral("Unknown CPU");
    p.physicalMemoryBytes = info.physicalMemoryBytes();
    p.physicalCoreCount = info.physicalCoreCount().value_or(0);
    p.usableCoreCount = info.usablePhysicalCoreCount().value_or(0);
    p.performanceCoreCount = info.performanceCoreCount().value_or(0);
    p.efficiencyCoreCount = info.efficiencyCoreCount().value_or(0);
    p.osVersion = info.osVersion();
    return p;
}

const HardwareProfile& HardwareProfile::current(const platform::HardwareInfo& info)
{
    static const HardwareProfile profile = detect(info);
    return profile;
}

InferenceTuning InferenceTuning::recommended(const HardwareProfile& profile)
{
    if (profile.isArm64())
        return {999, 0, true};
    const std::int64_t counted = profile.usableCoreCount > 0 ? profile.usableCoreCount : profile.physicalCoreCount;
    const std::int64_t cores = counted >= 2 ? counted : 1;
    return {0, static_cast<std::int32_t>(std::min<std::int64_t>(cores, std::numeric_limits<std::int32_t>::max())),
            false};
}

std::int32_t threadsForLoad(std::int32_t idleThreads, int cpusInMask, double otherBusyCpus,
                            std::optional<int> busyGroups)
{
    if (idleThreads <= 1 || cpusInMask <= 0)
        return std::max<std::int32_t>(idleThreads, 1);
    const double freeCpus = std::clamp(double(cpusInMask) - otherBusyCpus, 0.0, double(cpusInMask));
    // idleThreads is one per usable core; with several hardware threads per core, cpusInMask is
    // larger and a free CPU is only part of a core.
    const double coresPerCpu = std::min(1.0, double(idleThreads) / double(cpusInMask));
    // Whole free cores only: a thread more than the free cores waits for a time slice at every
    // barrier. Other work of less than kLoadNoiseCpus on a core does not cost that core: the
    // kernel counts CPU time in ticks (a quarter-second sample of four idle CPUs can read 0.1
    // busy), and desktop background work of a few percent holds a thread back far less than
    // dropping the thread costs. On few cores the bar is higher: a team of k whose one member
    // loses `part` of its core runs at k·(1 − part), more than k − 1 threads on whole cores while
    // part < 1/k.
    const double freeCores = freeCpus * coresPerCpu;
    auto threads = static_cast<std::int32_t>(std::floor(freeCores));
    if (const double part = double(threads + 1) - freeCores;
        threads < idleThreads && (part <= kLoadNoiseCpus || part * double(threads + 1) < 1.0))
        ++threads;
    if (busyGroups && *busyGroups > 0) {
        const double byShare = double(cpusInMask) / (4.0 * double(*busyGroups));
        threads = std::max(threads, static_cast<std::int32_t>(std::floor(byShare * coresPerCpu)));
    }
    return std::clamp<std::int32_t>(threads, 1, idleThreads);
}

LoadAwareThreadCount::LoadAwareThreadCount(std::int32_t idleThreads, Probe probe, GroupProbe groupProbe, Probe counters,
                                           Launch launch)
    : m_idleThreads(std::max<std::int32_t>(idleThreads, 1)), m_probe(std::move(probe)),
      m_groupProbe(std::move(groupProbe)), m_counters(std::move(counters)), m_launch(std::move(launch))
{
    if (!m_launch) {
        m_reads = std::make_unique<base::SerialQueue>(QStringLiteral("ai.quillbolt.load.reads"), base::QueuePriority::utility);
        m_launch = [reads = m_reads.get()](std::function<void()> job) { reads->async(std::move(job)); };
    }
    if (!m_probe)
        return;
    if (!m_counters) {
        m_baseline = m_probe();
        return;
    }
    // The first request finds the slow reads done: they run beside the model's load.
    m_baseline = m_counters();
    if (m_baseline) {
        start(m_sample, m_probe, m_baseline->monotonicSeconds);
        if (m_groupProbe)
            start(m_groups, m_groupProbe, m_baseline->monotonicSeconds);
    }
}

LoadAwareThreadCount::~LoadAwareThreadCount()
{
    abandon(m_sample);
    abandon(m_groups);
}

template <typename T>
void LoadAwareThreadCount::abandon(Kept<T>& kept)
{
    if (!kept.inFlight.valid())
        return;
    bool running = false;
    {
        std::lock_guard lock(kept.gate->lock);
        kept.gate->cancelled = true;
        running = kept.gate->started;
    }
    if (running)
        kept.inFlight.wait();
}

template <typename T>
void LoadAwareThreadCount::start(Kept<T>& kept, const std::function<std::optional<T>()>& read, double at)
{
    harvest(kept);
    if (kept.inFlight.valid())
        return; // one read at a time: its result serves the requests after it
    auto task = std::make_shared<std::packaged_task<std::optional<T>()>>(read);
    kept.inFlight = task->get_future();
    kept.gate = std::make_shared<Gate>();
    kept.startedAt = at;
    m_launch([task, gate = kept.gate] {
        {
            std::lock_guard lock(gate->lock);
            if (gate->cancelled)
                return;
            gate->started = true;
        }
        (*task)();
    });
    harvest(kept);
}

template <typename T>
void LoadAwareThreadCount::harvest(Kept<T>& kept)
{
    if (!kept.inFlight.valid() || kept.inFlight.wait_for(std::chrono::seconds(0)) != std::future_status::ready)
        return;
    try {
        kept.value = kept.inFlight.get();
        kept.valueAt = kept.startedAt;
    } catch (...) {
        // A read whose job was dropped unrun (the launcher failed to start it): nothing learnt,
        // and the next request starts another.
    }
}

void LoadAwareThreadCount::take(const Choice& choice)
{
    m_lastChoice = choice.threads;
    m_lastOtherBusy = choice.otherBusy;
    m_lastBusyGroups = choice.busyGroups;
}

std::int32_t LoadAwareThreadCount::threadsNow()
{
    if (!m_probe)
        return m_idleThreads;
    if (m_counters)
        return threadsFromCounters();
    const auto now = m_probe();
    if (!now || now->cpus <= 0)
        return m_lastChoice.value_or(m_idleThreads);
    if (m_baseline && now->monotonicSeconds - m_baseline->monotonicSeconds >= kMinInterval)
        m_measuredOtherBusy = measure(*now);
    else if (!m_baseline)
        m_baseline = now;
    // Runnable tasks on the mask's CPUs only: work confined to other CPUs takes none of this
    // process's.
    const int otherRunnable = std::max(0, now->runnableTasks - std::max(now->ownRunnableThreads, 1));
    const Choice choice = chooseFor(std::max(double(otherRunnable), m_measuredOtherBusy.value_or(0.0)), now->cpus,
                                    otherRunnable, now->monotonicSeconds);
    take(choice);
    return choice.threads;
}

std::int32_t LoadAwareThreadCount::threadsFromCounters()
{
    const auto now = m_counters();
    if (!now || now->cpus <= 0)
        return m_lastChoice.value_or(m_idleThreads);
    const double at = now->monotonicSeconds;
    const bool first = !std::exchange(m_requested, true);
    if (!m_baseline) {
        m_baseline = now;
        start(m_sample, m_probe, at);
    }
    const double window = at - m_baseline->monotonicSeconds;
    const int otherRunnable = keptOtherRunnable(at);
    Choice choice;
    if (first && window >= kMinLoadWindow) {
        // The load since the construction. CPUs left idle mean that nothing else waited for them:
        // other work took what it wanted, and the figure is its demand. With no CPU left idle it is
        // only what other work got beside this process's load, and the runnable tasks count too.
        const double idleCpus = double(now->cpus) - (now->busyCpuSeconds - m_baseline->busyCpuSeconds) / window;
        m_measuredOtherBusy = measure(*now);
        if (idleCpus < kLoadNoiseCpus)
            choice = chooseFor(std::max(*m_measuredOtherBusy, double(otherRunnable)), now->cpus, otherRunnable, at);
        else
            choice = chooseFor(*m_measuredOtherBusy, now->cpus, 0, at);
    } else {
        if (window >= kMinInterval)
            m_measuredOtherBusy = measure(*now);
        choice = chooseFor(std::max(double(otherRunnable), m_measuredOtherBusy.value_or(0.0)), now->cpus,
                           otherRunnable, at);
    }
    take(choice);
    // A fresh look at the runnable tasks for the requests to come, read off this one's path.
    start(m_sample, m_probe, at);
    return choice.threads;
}

int LoadAwareThreadCount::keptOtherRunnable(double at)
{
    harvest(m_sample);
    if (!m_sample.value || !*m_sample.value || at - m_sample.valueAt > kKeptFor)
        return 0;
    const platform::CpuActivity& seen = **m_sample.value;
    return std::max(0, seen.runnableTasks - std::max(seen.ownRunnableThreads, 1));
}

double LoadAwareThreadCount::measure(const platform::CpuActivity& now)
{
    const double wall = now.monotonicSeconds - m_baseline->monotonicSeconds;
    // The busy counters come in whole ticks per CPU while the process's own time is exact: what
    // lies within the counters' rounding is not known to be other work (on four CPUs, 40 ms of it
    // over a 0.15 s model load would read as a quarter of a CPU and cost a thread).
    const double others = (now.busyCpuSeconds - m_baseline->busyCpuSeconds)
                          - (now.ownCpuSeconds - m_baseline->ownCpuSeconds) - now.busyResolutionSeconds;
    m_baseline = now;
    return std::max(0.0, others / wall);
}

LoadAwareThreadCount::Choice LoadAwareThreadCount::chooseFor(double otherBusy, int cpus, int otherRunnable, double at)
{
    Choice c;
    c.otherBusy = otherBusy;
    c.threads = threadsForLoad(m_idleThreads, cpus, c.otherBusy);
    // The groups are only worth a read of every process where they could allow more threads than
    // the free CPUs do (on 8 CPUs: only when the free CPUs leave one thread). The read runs off
    // the request's path; the request takes the newest finished one.
    if (!m_groupProbe || c.threads >= threadsForLoad(m_idleThreads, cpus, c.otherBusy, 1))
        return c;
    start(m_groups, m_groupProbe, at);
    if (!m_groups.value || at - m_groups.valueAt > kKeptFor || !*m_groups.value)
        return c;
    const platform::BusyGroups& seen = **m_groups.value;
    // Runnable tasks the scan did not see (threads of processes whose main thread sleeps, or
    // tasks that started since) count as a group each; work in this process's own group competes
    // with its threads one by one, as if every CPU held another group.
    const int unseen = std::max(0, otherRunnable - seen.tasks);
    c.busyGroups = seen.sharesOwnGroup ? std::max(cpus, seen.groups + unseen) : seen.groups + unseen;
    c.threads = threadsForLoad(m_idleThreads, cpus, c.otherBusy, c.busyGroups);
    return c;
}

QString hardwareLogLine(const HardwareProfile& profile, const InferenceTuning& tuning)
{
    return QStringLiteral("[HW] ") + profile.summary() + QStringLiteral(" → gpuLayers=")
           + QString::number(tuning.nGpuLayers) + QStringLiteral(" threads=") + QString::number(tuning.nThreads)
           + QStringLiteral(" flashAttn=") + (tuning.flashAttention ? QStringLiteral("true") : QStringLiteral("false"));
}

} // namespace qb::llm

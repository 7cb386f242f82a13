#pragma once
// What the machine is, and what follows from it: how to run a model (InferenceTuning) and which
// size of catalogue model to recommend.
//
// Architecture: arm64 machines take the role of unified-memory machines (every layer offered to the
// GPU backend, threads left to the runtime, flash attention); everything else is treated as x86_64
// (CPU threads = the physical cores this process may run on, no GPU layers). With the project's CPU-only llama.cpp build the
// GPU-layer count is an upper bound that the runtime caps at what it can offload.
#include "Platform/HardwareInfo.h"

#include <QString>

#include <cstdint>
#include <functional>
#include <optional>

namespace qb::llm {

enum class RecommendedModelTier { lightweight, balanced, highQuality };
QString recommendedModelTierName(RecommendedModelTier tier);

struct HardwareProfile {
    enum class CPUArchitecture { arm64, x86_64 };

    CPUArchitecture architecture = CPUArchitecture::x86_64;
    QString chipName;                 // processor brand, or "Unknown CPU"
    std::uint64_t physicalMemoryBytes = 0;
    std::int64_t physicalCoreCount = 0;     // 0 when unreadable
    std::int64_t usableCoreCount = 0;       // physical cores within the affinity mask; 0 when unreadable
    std::int64_t performanceCoreCount = 0;  // 0 when unreadable or not a hybrid processor
    std::int64_t efficiencyCoreCount = 0;   // 0 when unreadable or not a hybrid processor
    QString osVersion;

    bool operator==(const HardwareProfile&) const = default;

    static constexpr double highQualityMemoryThresholdGB = 24.0;

    bool isArm64() const { return architecture == CPUArchitecture::arm64; }
    double memoryGB() const { return static_cast<double>(physicalMemoryBytes) / 1073741824.0; }
    // "<chip> — <arm64|x86_64>, <n> GB RAM, <n> cores".
    QString summary() const;
    // x86_64: lightweight; arm64 with 24 GiB or more: highQuality; other arm64: balanced.
    RecommendedModelTier recommendedTier() const;

    // Reads the machine facts now; unreadable facts become 0 or "Unknown CPU".
    static HardwareProfile detect(const platform::HardwareInfo& info);
    // This machine's profile, detected on the first call and the same value for the life of the
    // process (later calls ignore their argument). Thread-safe.
    static const HardwareProfile& current(const platform::HardwareInfo& info);
};

struct InferenceTuning {
    std::int32_t nGpuLayers = 0;
    std::int32_t nThreads = 0; // 0 leaves the thread count to the runtime
    bool flashAttention = false;

    bool operator==(const InferenceTuning&) const = default;

    // arm64: 999 layers, 0 threads, flash attention; x86_64: 0 layers, no flash attention, and one
    // thread per physical core the process may run on (the usable cores, else all physical cores;
    // at least 1). More threads than usable cores only queue behind each other at every barrier of
    // the compute graph.
    static InferenceTuning recommended(const HardwareProfile& profile);
};

// The thread count of one model request on a machine that other work keeps busy.
//
// The CPU build of llama.cpp runs each compute graph on a team of threads (ggml's thread pool) that
// meet at a barrier after every graph node (hundreds per token) and spin there. When the team has
// more threads than there are free CPUs, some member is always waiting for a time slice while the
// others spin at the barrier, and a token takes tens to hundreds of milliseconds instead of a
// fraction of one (measured: 8 threads beside 8 busy processes on 8 cores ran over 100x slower than
// 1 thread). A team no larger than the free CPUs keeps its members
// running. So: free CPUs = the CPUs of the affinity mask minus the CPU time other processes used
// on them recently (in CPUs), converted to cores when hardware threads share a core, rounded down
// to whole cores (2.6 free cores are 2: a third thread would share a CPU with other work) unless
// the part of a core taken is noise: less than kLoadNoiseCpus, or less than 1/k of it where k is
// the team with that core (3.8 free cores are 4; 1.6 free cores are 2: two threads, one of them
// losing 0.4 of its core to bursts of other work, still do more than one thread alone, since
// k·(1 − part) > k − 1); the request runs min(idleThreads, free cores) threads, at least 1. An
// idle machine gets idleThreads (the hardware profile's count).
//
// Busy CPUs are not all alike: the kernel shares CPU time between scheduling groups (CPU control
// groups, and sessions where autogrouping applies; elsewhere each task is a group of its own)
// before the tasks inside them, so beside G other busy groups each of k threads of
// this process keeps about C / (C + k·G) of its CPU (C: the CPUs of the mask). When the groups are
// known (busyGroups, at least 1), the request may also run as many threads as keep at least 80 % of
// their CPU each, k <= C / (4·G) in cores: beside one parallel build on 8 CPUs, 2 threads (measured
// on the bench model: 1 thread 507 ms, 2 threads 338 ms, 4 threads 506 ms); beside 8 separate busy
// programs, still 1 (2 threads took 1.5 s, 4 threads 29 s).
inline constexpr double kLoadNoiseCpus = 0.25;
std::int32_t threadsForLoad(std::int32_t idleThreads, int cpusInMask, double otherBusyCpus,
                            std::optional<int> busyGroups = std::nullopt);

// The threads that generate, one token at a time, with a model of modelBytes of weights when
// prompts are encoded with `threads`. A token of a very small model is less work than what
// splitting it across threads and meeting at every barrier costs (measured on a 1 MB model: one
// thread generates 1.5x faster than eight), so each generating thread gets at least
// kGenerationBytesPerThread of weights; models of real use get every thread.
inline constexpr std::uint64_t kGenerationBytesPerThread = 8ull << 20;
std::int32_t generationThreads(std::int32_t threads, std::uint64_t modelBytes);

// Picks the thread count of each request from CPU activity samples (platform::CpuActivity), from
// two estimates of the CPUs other processes occupy, taking the larger (too many threads cost far
// more than too few):
//  - measured: their CPU time between samples at least kMinInterval apart (the kernel counts in
//    10 ms ticks), per second; it lags a change of load by up to one request;
//  - instant: the tasks runnable right now on this process's CPUs other than its own (work on
//    CPUs outside the mask is not counted); it sees load that just started or ended, and is the
//    only estimate before any interval was measured.
// A request sooner than kMinInterval after the last measurement keeps the measured value.
//
// The first request after the construction (made when the model starts loading) with a counters
// probe (platform::HardwareInfo::cpuCounters, no task read) measures the load over the time since,
// when that is at least kMinLoadWindow, and chooses from that figure alone while the CPUs were
// not all busy: it covers the whole load up to the request, where the construction's runnable
// tasks are one look, a fraction of a second old (a burst caught then would cost a whole CPU, and
// load that has since ended would still count). CPUs busy all along tell only what other work got
// beside this process's load, not what it wanted: then the construction's runnable tasks count
// as well.
//
// The probe's runnable count can cost a read of every task on the machine (a narrow mask with
// other work runnable): with a clock, the construction (on a thread beside the model load) also
// makes the choice from its own sample, and the first request less than kMinInterval after that
// sample takes it without probing again, so the read is not paid before the first encode.
// Not thread-safe: one owner (the model service's queue).
class LoadAwareThreadCount {
public:
    static constexpr double kMinInterval = 0.25;   // seconds
    static constexpr double kMinLoadWindow = 0.1;  // seconds

    using Probe = std::function<std::optional<platform::CpuActivity>()>;
    using GroupProbe = std::function<std::optional<platform::BusyGroups>()>;
    // Seconds on the clock of CpuActivity::monotonicSeconds.
    using Clock = std::function<double()>;
    // groupProbe (may be empty) is asked only when the busy groups could allow more threads than
    // the free CPUs do. Without a clock every request probes. counters (may be empty) reads the
    // CPU counters alone, for the first request.
    LoadAwareThreadCount(std::int32_t idleThreads, Probe probe, GroupProbe groupProbe = {}, Clock clock = {},
                         Probe counters = {});

    // The thread count for a request starting now; idleThreads when the probe gives nothing (or
    // the last choice once there was one).
    std::int32_t threadsNow();
    // Other processes' busy CPUs behind the last choice (for the log).
    double lastOtherBusyCpus() const { return m_lastOtherBusy; }
    // The scheduling groups behind the last choice; none when they were not read.
    std::optional<int> lastBusyGroups() const { return m_lastBusyGroups; }

private:
    struct Choice {
        std::int32_t threads = 0;
        double otherBusy = 0;
        std::optional<int> busyGroups;
    };
    // The choice for the runnable tasks of `now` and the measured load so far.
    Choice choose(const platform::CpuActivity& now) const;
    // The choice for `otherBusy` CPUs taken on `cpus`, `otherRunnable` of the tasks seen runnable;
    // with knownGroups, those scheduling groups instead of reading them.
    Choice chooseFor(double otherBusy, int cpus, int otherRunnable, std::optional<int> knownGroups = {}) const;
    // Other processes' busy CPUs from m_baseline to `now`, which becomes the baseline.
    double measure(const platform::CpuActivity& now);
    // The first request's choice from the load since the construction, with the scheduling groups
    // the construction read (the scan of every process is not paid again before the encode);
    // none when it cannot tell.
    std::optional<Choice> chooseFromLoadWindow(std::optional<int> groupsAtStart);
    void take(const Choice& choice);

    std::int32_t m_idleThreads;
    Probe m_probe;
    GroupProbe m_groupProbe;
    Clock m_clock;
    Probe m_counters;
    std::optional<Choice> m_constructionChoice; // with a clock: from the construction's sample
    double m_constructionOtherRunnable = 0;      // other tasks runnable in the construction's sample
    std::optional<int> m_lastBusyGroups;
    std::optional<platform::CpuActivity> m_baseline;
    std::optional<double> m_measuredOtherBusy;
    double m_lastOtherBusy = 0;
    std::optional<std::int32_t> m_lastChoice;
};

// The engine-start log line: "[HW] <summary> → gpuLayers=n threads=n flashAttn=true|false".
QString hardwareLogLine(const HardwareProfile& profile, const InferenceTuning& tuning);

} // namespace qb::llm

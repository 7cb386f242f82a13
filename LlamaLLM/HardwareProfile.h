#pragma once
// What the machine is, and what follows from it: how to run a model (InferenceTuning) and which
// size of catalogue model to recommend.
//
// Architecture: arm64 machines take the role of unified-memory machines (every layer offered to the
// GPU backend, threads left to the runtime, flash attention); everything else is treated as x86_64
// (CPU threads = the physical cores this process may run on, no GPU layers). With the project's CPU-only llama.cpp build the
// GPU-layer count is an upper bound that the runtime caps at what it can offload.
#include "Base/runtime/SerialQueue.h"
#include "Platform/HardwareInfo.h"

#include <QString>

#include <cstdint>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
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

// Picks the thread count of each request from CPU activity samples (platform::CpuActivity), from
// two estimates of the CPUs other processes occupy, taking the larger (too many threads cost far
// more than too few):
//  - measured: their CPU time between samples at least kMinInterval apart (the kernel counts in
//    10 ms ticks), per second; it lags a change of load by up to one request;
//  - instant: the tasks runnable on this process's CPUs other than its own (work on CPUs outside
//    the mask is not counted); it sees load that just started or ended.
// A request sooner than kMinInterval after the last measurement keeps the measured value.
//
// The choice sits on the path of every request, before its encode, so with a counters probe
// (platform::HardwareInfo::cpuCounters: one read of the kernel's CPU counters, no task read) the
// request reads nothing else. The full probe's runnable tasks (a read of every task on the
// machine under a narrow mask, tens of milliseconds on a busy desktop, seconds under load) and the
// scheduling groups (a read of every process) are kept figures: each request starts a fresh read
// of them off its path through `launch` (one of each at a time) and uses the newest one that has
// finished and is at most kKeptFor seconds old. The construction (when the model starts loading)
// starts the first, so it is done by the first request. Without a counters probe every request
// reads the full probe itself.
//
// The first request after the construction measures the load over the time since, when that is at
// least kMinLoadWindow, and chooses from that figure alone while the CPUs were not all busy: it
// covers the whole load up to the request, where a look at the runnable tasks is one instant (a
// burst caught then would cost a whole CPU, and load that has since ended would still count).
// CPUs busy all along tell only what other work got beside this process's load, not what it
// wanted: then the kept runnable tasks count as well.
//
// Not thread-safe: one owner (the model service's queue). The destructor waits for a read still
// running (at most one of each) and cancels one not yet begun, so the probes are never called after
// it.
class LoadAwareThreadCount {
public:
    static constexpr double kMinInterval = 0.25;   // seconds
    static constexpr double kMinLoadWindow = 0.1;  // seconds
    static constexpr double kKeptFor = 2.0;        // seconds a kept read stays usable

    using Probe = std::function<std::optional<platform::CpuActivity>()>;
    using GroupProbe = std::function<std::optional<platform::BusyGroups>()>;
    // Runs a job away from the caller; the default queues it on a worker thread this object keeps
    // (made once: starting a thread for each read cost a request more than the rest of its choice).
    using Launch = std::function<void(std::function<void()>)>;
    // groupProbe (may be empty) is asked only when the busy groups could allow more threads than
    // the free CPUs do. counters (may be empty) reads the CPU counters alone; with it the
    // requests read only the counters, and probe and groupProbe run through `launch`.
    LoadAwareThreadCount(std::int32_t idleThreads, Probe probe, GroupProbe groupProbe = {}, Probe counters = {},
                         Launch launch = {});
    ~LoadAwareThreadCount();
    LoadAwareThreadCount(const LoadAwareThreadCount&) = delete;
    LoadAwareThreadCount& operator=(const LoadAwareThreadCount&) = delete;

    // The thread count for a request starting now; idleThreads when the probe gives nothing (or
    // the last choice once there was one).
    std::int32_t threadsNow();
    // Other processes' busy CPUs behind the last choice (for the log).
    double lastOtherBusyCpus() const { return m_lastOtherBusy; }
    // The scheduling groups behind the last choice; none when they were not known.
    std::optional<int> lastBusyGroups() const { return m_lastBusyGroups; }

private:
    struct Choice {
        std::int32_t threads = 0;
        double otherBusy = 0;
        std::optional<int> busyGroups;
    };
    // Whether a launched read has begun, and whether its owner is gone: a read that had not begun
    // when the owner went never calls its probe.
    struct Gate {
        std::mutex lock;
        bool started = false;
        bool cancelled = false;
    };
    template <typename T>
    struct Kept {
        std::future<std::optional<T>> inFlight;
        std::shared_ptr<Gate> gate;
        double startedAt = 0;                   // the sample time of the request that started it
        std::optional<std::optional<T>> value;  // the newest finished read
        double valueAt = 0;
    };
    // The request path with a counters probe: the counters now, the kept figures.
    std::int32_t threadsFromCounters();
    // The choice for `otherBusy` CPUs taken on `cpus`, `otherRunnable` of the tasks seen runnable,
    // at sample time `at`.
    Choice chooseFor(double otherBusy, int cpus, int otherRunnable, double at);
    // Other processes' busy CPUs from m_baseline to `now`, which becomes the baseline.
    double measure(const platform::CpuActivity& now);
    // Other tasks runnable in the newest kept full sample no older than kKeptFor at `at`.
    int keptOtherRunnable(double at);
    template <typename T>
    void start(Kept<T>& kept, const std::function<std::optional<T>()>& read, double at);
    template <typename T>
    static void harvest(Kept<T>& kept);
    template <typename T>
    static void abandon(Kept<T>& kept);
    void take(const Choice& choice);

    std::int32_t m_idleThreads;
    Probe m_probe;
    GroupProbe m_groupProbe;
    Probe m_counters;
    Launch m_launch;
    Kept<platform::CpuActivity> m_sample;
    Kept<platform::BusyGroups> m_groups;
    bool m_requested = false;
    std::optional<int> m_lastBusyGroups;
    std::optional<platform::CpuActivity> m_baseline;
    std::optional<double> m_measuredOtherBusy;
    double m_lastOtherBusy = 0;
    std::optional<std::int32_t> m_lastChoice;
    // The default launch's worker; last, so that it is joined before the rest goes.
    std::unique_ptr<base::SerialQueue> m_reads;
};

// The engine-start log line: "[HW] <summary> → gpuLayers=n threads=n flashAttn=true|false".
QString hardwareLogLine(const HardwareProfile& profile, const InferenceTuning& tuning);

} // namespace qb::llm

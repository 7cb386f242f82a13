#pragma once
// Facts about the machine, read from the operating system. Each read goes to the source again;
// callers that want one value per process keep it themselves. Any thread.
#include <QString>

#include <cstdint>
#include <optional>

namespace qb::platform {

enum class MachineArchitecture { arm64, x86_64, other };

// Cumulative CPU time counters at one moment, for measuring how busy the machine is between two
// samples. Only the CPUs this process may run on (its affinity mask) are counted.
struct CpuActivity {
    double monotonicSeconds = 0; // when the sample was taken (steady clock)
    double busyCpuSeconds = 0;   // time the process's CPUs spent running anything, all processes
    double ownCpuSeconds = 0;    // CPU time this process has used, all its threads
    // How coarsely busyCpuSeconds is counted: the kernel gives each CPU's time in whole ticks, so
    // the difference of two samples can be off by up to a tick per CPU (0 where it is exact).
    double busyResolutionSeconds = 0;
    int cpus = 0;                // CPUs in the process's affinity mask
    int onlineCpus = 0;          // CPUs of the machine
    // Tasks running or ready to run right now on the CPUs of the mask, this process's included:
    // only they compete with its threads (work confined to other CPUs does not).
    int runnableTasks = 0;
    int ownRunnableThreads = 0;  // of those, this process's threads (the caller included)
};

// Who else has work ready to run right now, by the kernel's fair-scheduling groups: CPU time is
// shared between groups (sessions under autogrouping, or control groups) before the tasks inside a
// group, so one parallel build weighs on this process like one program, not like one per task.
struct BusyGroups {
    int groups = 0;              // distinct groups of other processes with a task running or ready
    int tasks = 0;               // the processes those groups were counted from
    bool sharesOwnGroup = false; // one of them is in this process's own group
};

class HardwareInfo {
public:
    virtual ~HardwareInfo() = default;
    virtual MachineArchitecture architecture() const = 0;
    // The processor's brand text ("AMD Ryzen 7 7840U w/ Radeon 780M Graphics"); none when unknown.
    virtual std::optional<QString> cpuBrand() const = 0;
    // Physical cores (hardware threads of one core count once); none when unreadable.
    virtual std::optional<std::int64_t> physicalCoreCount() const = 0;
    // Physical cores this process may run on: those with at least one hardware thread in the
    // process's CPU affinity mask (a `taskset` or cgroup cpuset narrows it). Without a narrower
    // source, all physical cores.
    virtual std::optional<std::int64_t> usablePhysicalCoreCount() const { return physicalCoreCount(); }
    // The CPU time counters now; none where they cannot be read (the default).
    virtual std::optional<CpuActivity> cpuActivity() const { return std::nullopt; }
    // The CPU time counters alone (runnableTasks and ownRunnableThreads stay 0), for measuring the
    // load between two samples where the runnable tasks are not needed: no task is read. By
    // default the whole cpuActivity.
    virtual std::optional<CpuActivity> cpuCounters() const { return cpuActivity(); }
    // Other processes' runnable tasks by scheduling group, right now; none where they cannot be
    // read (the default). Reads every process's state: meant for a machine already known busy.
    virtual std::optional<BusyGroups> busyGroups() const { return std::nullopt; }
    // Physical cores of the performance and efficiency kinds on hybrid processors; none on
    // processors with one kind of core or when unreadable.
    virtual std::optional<std::int64_t> performanceCoreCount() const = 0;
    virtual std::optional<std::int64_t> efficiencyCoreCount() const = 0;
    // Installed memory in bytes; 0 when unreadable.
    virtual std::uint64_t physicalMemoryBytes() const = 0;
    // The operating system's name and version as one line of text.
    virtual QString osVersion() const = 0;
};

} // namespace qb::platform

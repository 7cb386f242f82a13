#pragma once
// Machine facts from procfs and sysfs, read below a root folder ("/" in production; a fixture tree
// in tests):
//   architecture      uname's machine: "aarch64"/"arm64" → arm64, "x86_64" → x86_64, else other
//   cpuBrand          /proc/cpuinfo "model name" (x86), else "Hardware" (some ARM kernels)
//   physical cores    distinct (physical_package_id, core_id) pairs under
//                     /sys/devices/system/cpu/cpuN/topology, else distinct ("physical id",
//                     "core id") pairs of /proc/cpuinfo
//   usable cores      distinct physical cores of the CPUs in sched_getaffinity's mask (hardware
//                     threads of one core count once), never more than the usable CPUs
//   usable CPUs       the smallest of the CPUs in the affinity mask, the CPU quota and the online
//                     CPUs (/sys/devices/system/cpu/online)
//   CPU quota         the smallest quota of this process's cgroup (/proc/self/cgroup) and the
//                     cgroups above it, in CPUs rounded up: cgroup v2 "cpu.max" ("<quota>
//                     <period>", "max <period>" for none) under /sys/fs/cgroup; cgroup v1
//                     "cpu.cfs_quota_us" (-1 for none) and "cpu.cfs_period_us" under the cpu
//                     controller's folder (/sys/fs/cgroup/cpu,cpuacct or /sys/fs/cgroup/cpu)
//   CPU activity      /proc/stat: busy time of the CPUs in the affinity mask (user, nice, system,
//                     irq, softirq, steal), the online CPUs and procs_running; this process's CPU
//                     time from CLOCK_PROCESS_CPUTIME_ID and its runnable threads from
//                     /proc/self/task/*/stat. With a mask narrower than the machine and other
//                     tasks runnable, the runnable tasks are this process's runnable threads and
//                     the other processes' tasks in state R whose run queue (the "processor"
//                     field of /proc/N/task/T/stat) is a CPU of the mask, kernel threads (PF_KTHREAD
//                     in the "flags" field) left out
//   busy groups       processes in state R ("/proc/N/stat") on a CPU of the affinity mask, other than this one, counted by
//                     the fair scheduler's group: the CPU cgroup ("/proc/N/cgroup": the cpu
//                     controller's hierarchy, or the nearest unified cgroup whose
//                     /sys/fs/cgroup/<path>/cgroup.controllers lists cpu); in the root one, the
//                     session (field 6) when /proc/sys/kernel/sched_autogroup_enabled is 1, else
//                     each task alone; kernel threads (session 0) are counted as seen but form no
//                     group
//   perf/efficiency   on hybrid x86 processors, the physical cores among the CPUs listed in
//                     /sys/devices/cpu_core/cpus and /sys/devices/cpu_atom/cpus; none elsewhere
//   memory            /proc/meminfo "MemTotal"
//   osVersion         /etc/os-release PRETTY_NAME (else NAME VERSION_ID) and the kernel release
//                     from /proc/sys/kernel/osrelease: "Debian GNU/Linux 12 (bookworm), kernel 6.1.0"
// Any thread.
#include "Platform/HardwareInfo.h"

#include <functional>
#include <set>
#include <utility>

namespace qb::platform {

class LinuxHardwareInfo final : public HardwareInfo {
public:
    explicit LinuxHardwareInfo(QString root = QStringLiteral("/"));

    MachineArchitecture architecture() const override;
    std::optional<QString> cpuBrand() const override;
    std::optional<std::int64_t> physicalCoreCount() const override;
    std::optional<std::int64_t> usablePhysicalCoreCount() const override;
    std::optional<CpuActivity> cpuActivity() const override;
    std::optional<CpuActivity> cpuCounters() const override;
    // cpuActivity as seen by a process whose affinity mask is `cpus`.
    std::optional<CpuActivity> cpuActivityOn(const std::set<int>& cpus) const;
    std::optional<BusyGroups> busyGroups() const override;
    std::optional<std::int64_t> performanceCoreCount() const override;
    std::optional<std::int64_t> efficiencyCoreCount() const override;
    std::uint64_t physicalMemoryBytes() const override;
    QString osVersion() const override;

    static MachineArchitecture architectureFromMachine(const QString& machine);
    // CPU numbers of a sysfs CPU list such as "0-3,8,10-11"; malformed parts are skipped.
    static std::set<int> parseCpuList(const QString& list);
    // The CPUs of this process's affinity mask; empty when it cannot be read.
    static std::set<int> affinityCpus();
    // The CPUs a cgroup v2 "cpu.max" text allows (1.5 for "150000 100000"); none for "max" or a
    // malformed text.
    static std::optional<double> parseCpuMax(const QByteArray& text);
    // The CPUs cgroup v1 "cpu.cfs_quota_us" and "cpu.cfs_period_us" texts allow; none for a quota
    // of -1 or a malformed text.
    static std::optional<double> parseCfsQuota(const QByteArray& quota, const QByteArray& period);
    // The CPU quota (see above), rounded up to whole CPUs; none when no cgroup sets one.
    std::optional<std::int64_t> cpuQuotaCpus() const;
    // The usable CPUs (see above); at least 1.
    std::int64_t usableCpuCount() const;
    // Distinct physical cores among `cpus` by the sysfs topology; none when no CPU's topology is
    // readable.
    std::optional<std::int64_t> physicalCoresOf(const std::set<int>& cpus) const;
    // CPU activity from a /proc/stat text, counting the CPUs in `cpus` (all CPUs when empty).
    static std::optional<CpuActivity> parseProcStat(QByteArrayView text, const std::set<int>& cpus);
    // Process id, state letter, session id, whether it is a kernel thread, thread count (0 when
    // the line is too short) and the CPU whose run queue holds the task (the CPU it last ran on;
    // -1 when the line is too short) of a "/proc/N/stat" line; none when malformed (the command
    // name in parentheses may itself hold spaces and parentheses).
    struct TaskStat {
        int pid = 0;
        char state = 0;
        int session = 0;
        bool kernelThread = false;
        int threads = 0;
        int processor = -1;
    };
    static std::optional<TaskStat> parseTaskStat(const QByteArray& line);
    // The CPU cgroup named by a "/proc/N/cgroup" text: the path in the hierarchy that holds the
    // cpu controller, or else the nearest cgroup of the unified path for which hasCpu holds; "/"
    // (the root) when there is none.
    using CgroupHasCpu = std::function<bool(const QByteArray& cgroup)>;
    static QByteArray cpuCgroupPath(const QByteArray& cgroupFile, const CgroupHasCpu& hasCpu);

private:
    QString path(const QString& relative) const;
    // (package, core) of a CPU from its sysfs topology; none when unreadable.
    std::optional<std::pair<int, int>> coreOf(int cpu) const;
    std::optional<std::int64_t> physicalCoresAmong(const QString& cpuListFile) const;
    // The busy time of `cpus`, this process's CPU time and the time of the sample.
    std::optional<CpuActivity> countersOn(const std::set<int>& cpus) const;
    // Tasks in state R on a run queue of `cpus`, of every process but `ownPid` and the kernel's.
    int otherRunnableTasksOn(const std::set<int>& cpus, int ownPid) const;

    QString m_root;
};

} // namespace qb::platform

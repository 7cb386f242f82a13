#include "Platform/linux/LinuxHardwareInfo.h"

#include <QDir>
#include <QFile>

#include <dirent.h>
#include <fcntl.h>
#include <sched.h>
#include <sys/utsname.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <functional>
#include <limits>
#include <cstdlib>
#include <map>
#include <set>

namespace qb::platform {

namespace {

QString readText(const QString& file)
{
    QFile f(file);
    if (!f.open(QIODevice::ReadOnly))
        return {};
    return QString::fromUtf8(f.readAll());
}

// The start of a small procfs file (at most 4 KiB), read with plain system calls: the process scan
// reads hundreds of them.
// The first 4 KiB of `relative` in the folder open as `folderFd`.
QByteArray readSmallAt(int folderFd, const char* relative)
{
    QByteArray text;
    const int fd = ::openat(folderFd, relative, O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return text;
    char buffer[4096];
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    ::close(fd);
    if (n > 0)
        text = QByteArray(buffer, qsizetype(n));
    return text;
}

QByteArray readSmall(const QString& file) { return readSmallAt(AT_FDCWD, QFile::encodeName(file).constData()); }

std::optional<int> readInt(const QString& file)
{
    bool ok = false;
    const int value = readText(file).trimmed().toInt(&ok);
    return ok ? std::optional<int>(value) : std::nullopt;
}

// "key<spaces/tabs>: value" lines of /proc/cpuinfo and /proc/meminfo.
std::pair<QString, QString> splitField(const QString& line)
{
    const qsizetype colon = line.indexOf(QLatin1Char(':'));
    if (colon < 0)
        return {};
    return {line.left(colon).trimmed(), line.mid(colon + 1).trimmed()};
}

QString unquote(QString v)
{
    if (v.size() >= 2 && (v.front() == QLatin1Char('"') || v.front() == QLatin1Char('\''))
        && v.back() == v.front())
        v = v.mid(1, v.size() - 2);
    return v;
}

} // namespace

LinuxHardwareInfo::LinuxHardwareInfo(QString root) : m_root(std::move(root)) {}

QString LinuxHardwareInfo::path(const QString& relative) const
{
    return QDir(m_root).filePath(relative);
}

MachineArchitecture LinuxHardwareInfo::architectureFromMachine(const QString& machine)
{
    if (machine == QLatin1String("aarch64") || machine == QLatin1String("arm64"))
        return MachineArchitecture::arm64;
    if (machine == QLatin1String("x86_64") || machine == QLatin1String("amd64"))
        return MachineArchitecture::x86_64;
    return MachineArchitecture::other;
}

MachineArchitecture LinuxHardwareInfo::architecture() const
{
    utsname names{};
    if (uname(&names) != 0)
        return MachineArchitecture::other;
    return architectureFromMachine(QString::fromLatin1(names.machine));
}

std::optional<QString> LinuxHardwareInfo::cpuBrand() const
{
    std::optional<QString> hardware;
    const QStringList lines = readText(path(QStringLiteral("proc/cpuinfo"))).split(QLatin1Char('\n'));
    for (const QString& line : lines) {
        const auto [key, value] = splitField(line);
        if (value.isEmpty())
            continue;
        if (key == QLatin1String("model name"))
            return value;
        if (key == QLatin1String("Hardware") && !hardware)
            hardware = value;
    }
    return hardware;
}

std::set<int> LinuxHardwareInfo::parseCpuList(const QString& list)
{
    std::set<int> cpus;
    for (const QString& part : list.trimmed().split(QLatin1Char(','), Qt::SkipEmptyParts)) {
        const QStringList ends = part.split(QLatin1Char('-'));
        bool okFirst = false, okLast = true;
        const int first = ends.value(0).trimmed().toInt(&okFirst);
        const int last = ends.size() == 2 ? ends[1].trimmed().toInt(&okLast) : first;
        if (!okFirst || !okLast || ends.size() > 2 || first < 0 || last < first || last - first > 65535)
            continue;
        for (int cpu = first; cpu <= last; ++cpu)
            cpus.insert(cpu);
    }
    return cpus;
}

std::optional<std::pair<int, int>> LinuxHardwareInfo::coreOf(int cpu) const
{
    const QString topology = path(QStringLiteral("sys/devices/system/cpu/cpu%1/topology/").arg(cpu));
    const auto package = readInt(topology + QStringLiteral("physical_package_id"));
    const auto core = readInt(topology + QStringLiteral("core_id"));
    if (!package || !core)
        return std::nullopt;
    return std::make_pair(*package, *core);
}

std::optional<std::int64_t> LinuxHardwareInfo::physicalCoreCount() const
{
    std::set<std::pair<int, int>> cores;
    const QDir cpuDir(path(QStringLiteral("sys/devices/system/cpu")));
    for (const QString& name : cpuDir.entryList({QStringLiteral("cpu*")}, QDir::Dirs)) {
        bool ok = false;
        const int cpu = name.mid(3).toInt(&ok);
        if (!ok)
            continue;
        if (const auto core = coreOf(cpu))
            cores.insert(*core);
    }
    if (!cores.empty())
        return static_cast<std::int64_t>(cores.size());

    // Without sysfs topology: pairs of "physical id" and "core id" per processor block.
    int physicalId = 0;
    std::optional<int> coreId;
    const QStringList lines = readText(path(QStringLiteral("proc/cpuinfo"))).split(QLatin1Char('\n'));
    for (const QString& line : lines) {
        const auto [key, value] = splitField(line);
        if (key == QLatin1String("physical id"))
            physicalId = value.toInt();
        else if (key == QLatin1String("core id"))
            coreId = value.toInt();
        else if (line.trimmed().isEmpty() && coreId) {
            cores.emplace(physicalId, *coreId);
            coreId.reset();
        }
    }
    if (coreId)
        cores.emplace(physicalId, *coreId);
    if (cores.empty())
        return std::nullopt;
    return static_cast<std::int64_t>(cores.size());
}

std::set<int> LinuxHardwareInfo::affinityCpus()
{
    std::set<int> cpus;
    cpu_set_t set;
    CPU_ZERO(&set);
    if (sched_getaffinity(0, sizeof set, &set) != 0)
        return cpus;
    for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu)
        if (CPU_ISSET(cpu, &set))
            cpus.insert(cpu);
    return cpus;
}

std::optional<std::int64_t> LinuxHardwareInfo::physicalCoresOf(const std::set<int>& cpus) const
{
    std::set<std::pair<int, int>> cores;
    for (const int cpu : cpus)
        if (const auto core = coreOf(cpu))
            cores.insert(*core);
    if (cores.empty())
        return std::nullopt;
    return static_cast<std::int64_t>(cores.size());
}

std::optional<std::int64_t> LinuxHardwareInfo::usablePhysicalCoreCount() const
{
    const std::set<int> cpus = affinityCpus();
    const auto all = physicalCoreCount();
    const std::int64_t usable = usableCpuCount();
    const auto capped = [usable](std::optional<std::int64_t> cores) -> std::optional<std::int64_t> {
        return cores ? std::optional(std::min(*cores, usable)) : std::nullopt;
    };
    if (cpus.empty())
        return capped(all);
    if (const auto cores = physicalCoresOf(cpus))
        return capped(cores);
    // No topology: one core per CPU of the mask, never more than the machine has.
    const auto count = static_cast<std::int64_t>(cpus.size());
    return capped(all ? std::min(*all, count) : count);
}

std::optional<double> LinuxHardwareInfo::parseCpuMax(const QByteArray& text)
{
    const QList<QByteArray> fields = text.simplified().split(' ');
    if (fields.size() != 2 || fields[0] == "max")
        return std::nullopt;
    bool okQuota = false, okPeriod = false;
    const double quota = fields[0].toDouble(&okQuota);
    const double period = fields[1].toDouble(&okPeriod);
    if (!okQuota || !okPeriod || quota <= 0 || period <= 0)
        return std::nullopt;
    return quota / period;
}

std::optional<double> LinuxHardwareInfo::parseCfsQuota(const QByteArray& quota, const QByteArray& period)
{
    bool okQuota = false, okPeriod = false;
    const double q = quota.trimmed().toDouble(&okQuota);
    const double p = period.trimmed().toDouble(&okPeriod);
    if (!okQuota || !okPeriod || q <= 0 || p <= 0)
        return std::nullopt;
    return q / p;
}

std::optional<std::int64_t> LinuxHardwareInfo::cpuQuotaCpus() const
{
    std::optional<double> smallest;
    const auto keep = [&smallest](std::optional<double> cpus) {
        if (cpus && (!smallest || *cpus < *smallest))
            smallest = cpus;
    };
    // Each cgroup from `cgroup` up to the hierarchy's root: a quota anywhere above limits it too.
    const auto upFrom = [](QByteArray cgroup, const std::function<void(const QString&)>& visit) {
        if (!cgroup.startsWith('/'))
            cgroup.prepend('/');
        while (true) {
            visit(cgroup == "/" ? QString() : QString::fromUtf8(cgroup));
            if (cgroup == "/")
                return;
            const qsizetype slash = cgroup.lastIndexOf('/');
            cgroup = slash <= 0 ? QByteArray("/") : cgroup.left(slash);
        }
    };
    for (const QByteArray& line : readSmall(path(QStringLiteral("proc/self/cgroup"))).split('\n')) {
        const qsizetype first = line.indexOf(':');
        const qsizetype second = first < 0 ? -1 : line.indexOf(':', first + 1);
        if (second < 0)
            continue;
        const QByteArray controllers = line.mid(first + 1, second - first - 1);
        const QByteArray cgroup = line.mid(second + 1).trimmed();
        if (controllers.isEmpty() && line.left(first) == "0") {
            upFrom(cgroup, [&](const QString& at) {
                keep(parseCpuMax(readSmall(path(QStringLiteral("sys/fs/cgroup") + at + QStringLiteral("/cpu.max")))));
            });
        } else if (controllers.split(',').contains("cpu")) {
            for (const QString& mount : {QStringLiteral("sys/fs/cgroup/") + QString::fromUtf8(controllers),
                                         QStringLiteral("sys/fs/cgroup/cpu")}) {
                upFrom(cgroup, [&](const QString& at) {
                    const QString folder = path(mount + at);
                    keep(parseCfsQuota(readSmall(folder + QStringLiteral("/cpu.cfs_quota_us")),
                                       readSmall(folder + QStringLiteral("/cpu.cfs_period_us"))));
                });
            }
        }
    }
    if (!smallest)
        return std::nullopt;
    // A fraction of a CPU still runs one thread; 1.5 CPUs run two.
    return std::max<std::int64_t>(1, std::int64_t(std::ceil(*smallest - 1e-9)));
}

std::int64_t LinuxHardwareInfo::usableCpuCount() const
{
    std::int64_t usable = std::numeric_limits<std::int64_t>::max();
    if (const std::set<int> mask = affinityCpus(); !mask.empty())
        usable = std::int64_t(mask.size());
    if (const std::set<int> online = parseCpuList(readText(path(QStringLiteral("sys/devices/system/cpu/online"))));
        !online.empty())
        usable = std::min(usable, std::int64_t(online.size()));
    if (const auto quota = cpuQuotaCpus())
        usable = std::min(usable, *quota);
    if (usable == std::numeric_limits<std::int64_t>::max())
        usable = std::max<long>(1, sysconf(_SC_NPROCESSORS_ONLN));
    return std::max<std::int64_t>(1, usable);
}

std::optional<CpuActivity> LinuxHardwareInfo::parseProcStat(QByteArrayView text, const std::set<int>& cpus)
{
    static const double ticksPerSecond = [] {
        const long ticks = sysconf(_SC_CLK_TCK);
        return ticks > 0 ? double(ticks) : 100.0;
    }();
    // Read on every request's path: bytes scanned in place, no strings made (the file's interrupt
    // line alone holds hundreds of numbers).
    const auto isSpace = [](char c) { return c == ' ' || c == '\t'; };
    // The unsigned number at `at` (after any blanks), `at` moved past it; none when there is none.
    const auto number = [&](QByteArrayView line, qsizetype& at) -> std::optional<qint64> {
        while (at < line.size() && isSpace(line[at]))
            ++at;
        const qsizetype begin = at;
        qint64 value = 0;
        for (; at < line.size() && line[at] >= '0' && line[at] <= '9'; ++at)
            value = value * 10 + (line[at] - '0');
        return at > begin ? std::optional(value) : std::nullopt;
    };
    CpuActivity activity;
    for (qsizetype start = 0; start < text.size();) {
        qsizetype end = text.indexOf('\n', start);
        if (end < 0)
            end = text.size();
        const QByteArrayView line = text.sliced(start, end - start);
        start = end + 1;
        if (line.startsWith("cpu") && line.size() > 3 && line[3] >= '0' && line[3] <= '9') {
            qsizetype at = 3;
            const auto cpu = number(line, at);
            if (!cpu || *cpu > std::numeric_limits<int>::max())
                continue;
            ++activity.onlineCpus;
            if (!cpus.empty() && !cpus.count(int(*cpu)))
                continue;
            ++activity.cpus;
            // user nice system idle iowait irq softirq steal: everything but idle and iowait.
            double busy = 0;
            for (int field = 1; field <= 8; ++field) {
                const auto ticks = number(line, at);
                if (!ticks)
                    break;
                if (field != 4 && field != 5)
                    busy += double(*ticks);
            }
            activity.busyCpuSeconds += busy / ticksPerSecond;
        } else if (line.startsWith("procs_running ")) {
            qsizetype at = 14;
            activity.runnableTasks = int(number(line, at).value_or(0));
        }
    }
    if (activity.cpus == 0)
        return std::nullopt;
    activity.busyResolutionSeconds = double(activity.cpus) / ticksPerSecond;
    return activity;
}

std::optional<CpuActivity> LinuxHardwareInfo::cpuActivity() const
{
    return cpuActivityOn(affinityCpus());
}

std::optional<CpuActivity> LinuxHardwareInfo::cpuCounters() const
{
    auto counters = countersOn(affinityCpus());
    if (counters)
        counters->runnableTasks = 0;
    return counters;
}

std::optional<CpuActivity> LinuxHardwareInfo::countersOn(const std::set<int>& cpus) const
{
    // Plain system calls, no file object: this read is on every request's path.
    QByteArray text;
    if (const int fd = ::open(QFile::encodeName(path(QStringLiteral("proc/stat"))).constData(), O_RDONLY | O_CLOEXEC);
        fd >= 0) {
        qsizetype size = 0;
        text.resize(16384);
        while (true) {
            if (size == text.size())
                text.resize(text.size() * 2);
            const ssize_t n = ::read(fd, text.data() + size, std::size_t(text.size() - size));
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0)
                break;
            size += n;
        }
        ::close(fd);
        text.truncate(size);
    }
    auto activity = parseProcStat(text, cpus);
    if (!activity)
        return std::nullopt;
    timespec own{};
    if (clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &own) == 0)
        activity->ownCpuSeconds = double(own.tv_sec) + double(own.tv_nsec) / 1e9;
    activity->monotonicSeconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
    return activity;
}

std::optional<CpuActivity> LinuxHardwareInfo::cpuActivityOn(const std::set<int>& cpus) const
{
    auto activity = countersOn(cpus);
    if (!activity)
        return std::nullopt;
    // This process's runnable threads: "R" in the state field of each task's stat line.
    const QDir tasks(path(QStringLiteral("proc/self/task")));
    for (const QString& tid : tasks.entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        const auto task = parseTaskStat(readSmall(tasks.filePath(tid + QStringLiteral("/stat"))));
        if (task && task->state == 'R')
            ++activity->ownRunnableThreads;
    }
    // procs_running counts the whole machine. Under a narrower mask, work on the other CPUs does
    // not compete with this process's threads; the scan of every task is paid only when something
    // besides this process is runnable somewhere. The scan passes over this process's own tasks:
    // they change state while it reads (the model load and the request beside it), and one that
    // woke between the two reads would count as another program's.
    if (activity->cpus < activity->onlineCpus && activity->runnableTasks > activity->ownRunnableThreads) {
        const auto self = parseTaskStat(readSmall(path(QStringLiteral("proc/self/stat"))));
        activity->runnableTasks =
            activity->ownRunnableThreads + otherRunnableTasksOn(cpus, self ? self->pid : int(::getpid()));
    }
    return activity;
}

int LinuxHardwareInfo::otherRunnableTasksOn(const std::set<int>& cpus, int ownPid) const
{
    // Every stat file is opened relative to its open folder, not by a path walked from the root.
    // A process of one thread is read from its own stat line, which then tells its only task's
    // state and processor: most processes have one thread, and their task folders stay unopened.
    const auto isPid = [](const char* name) {
        char* end = nullptr;
        std::strtol(name, &end, 10);
        return end != name && *end == '\0';
    };
    // Kernel threads (a CPU's worker, its soft interrupts) run in bursts of microseconds on behalf
    // of everyone: one caught runnable is no program that holds a CPU. Kernel work that lasts shows
    // in the CPUs' busy time.
    const auto competes = [&cpus](const std::optional<TaskStat>& task) {
        return task && task->state == 'R' && !task->kernelThread && cpus.count(task->processor) ? 1 : 0;
    };
    int runnable = 0;
    DIR* processes = ::opendir(QFile::encodeName(path(QStringLiteral("proc"))).constData());
    if (!processes)
        return 0;
    const int procFd = ::dirfd(processes);
    while (const dirent* process = ::readdir(processes)) {
        if (!isPid(process->d_name) || std::atoi(process->d_name) == ownPid)
            continue;
        const QByteArray name(process->d_name);
        const auto leader = parseTaskStat(readSmallAt(procFd, (name + "/stat").constData()));
        if (leader && leader->threads == 1) {
            runnable += competes(leader);
            continue;
        }
        const int taskFd = ::openat(procFd, (name + "/task").constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        DIR* threads = taskFd < 0 ? nullptr : ::fdopendir(taskFd);
        if (!threads) {
            if (taskFd >= 0)
                ::close(taskFd);
            continue;
        }
        while (const dirent* thread = ::readdir(threads))
            if (isPid(thread->d_name))
                runnable += competes(parseTaskStat(readSmallAt(taskFd, (QByteArray(thread->d_name) + "/stat").constData())));
        ::closedir(threads);
    }
    ::closedir(processes);
    return runnable;
}

std::optional<LinuxHardwareInfo::TaskStat> LinuxHardwareInfo::parseTaskStat(const QByteArray& line)
{
    const qsizetype open = line.indexOf('(');
    const qsizetype close = line.lastIndexOf(')');
    if (open <= 0 || close < open)
        return std::nullopt;
    bool ok = false;
    TaskStat t;
    t.pid = line.left(open).trimmed().toInt(&ok);
    if (!ok)
        return std::nullopt;
    // After the name: state, ppid, pgrp, session, ...
    const QList<QByteArray> fields = line.mid(close + 1).simplified().split(' ');
    if (fields.size() < 4 || fields[0].size() != 1)
        return std::nullopt;
    t.state = fields[0][0];
    t.session = fields[3].toInt(&ok);
    if (!ok)
        return std::nullopt;
    // Field 9 ("flags"), the 7th after the name: PF_KTHREAD marks a kernel thread.
    constexpr unsigned kKernelThreadFlag = 0x00200000;
    if (fields.size() > 6)
        t.kernelThread = (fields[6].toUInt() & kKernelThreadFlag) != 0;
    // Field 20 ("num_threads"), the 18th after the name.
    if (fields.size() > 17)
        t.threads = fields[17].toInt();
    // Field 39 of the line ("processor"), the 37th after the name.
    if (fields.size() > 36)
        t.processor = fields[36].toInt(&ok);
    if (!ok)
        t.processor = -1;
    return t;
}

QByteArray LinuxHardwareInfo::cpuCgroupPath(const QByteArray& cgroupFile, const CgroupHasCpu& hasCpu)
{
    QByteArray unified;
    for (const QByteArray& line : cgroupFile.split('\n')) {
        const qsizetype first = line.indexOf(':');
        const qsizetype second = first < 0 ? -1 : line.indexOf(':', first + 1);
        if (second < 0)
            continue;
        const QByteArray controllers = line.mid(first + 1, second - first - 1);
        const QByteArray path = line.mid(second + 1).trimmed();
        if (controllers.isEmpty()) {
            if (line.left(first) == "0")
                unified = path;
        } else if (controllers.split(',').contains("cpu")) {
            return path.isEmpty() ? QByteArray("/") : path;
        }
    }
    // The unified hierarchy: the task's CPU group is the nearest cgroup (itself or above) that the
    // cpu controller governs; the root when none does.
    for (QByteArray path = unified; path.size() > 1;) {
        if (hasCpu(path))
            return path;
        const qsizetype slash = path.lastIndexOf('/');
        path = slash <= 0 ? QByteArray("/") : path.left(slash);
    }
    return "/";
}

std::optional<BusyGroups> LinuxHardwareInfo::busyGroups() const
{
    const auto own = parseTaskStat(readSmall(path(QStringLiteral("proc/self/stat"))));
    if (!own)
        return std::nullopt;
    const bool autogroup = readSmall(path(QStringLiteral("proc/sys/kernel/sched_autogroup_enabled"))).trimmed() == "1";
    std::map<QByteArray, bool> governed;
    const CgroupHasCpu hasCpu = [&](const QByteArray& cgroup) {
        const auto [it, added] = governed.emplace(cgroup, false);
        if (added) {
            const QByteArray controllers =
                readSmall(path(QStringLiteral("sys/fs/cgroup") + QString::fromUtf8(cgroup) + QStringLiteral("/cgroup.controllers")));
            it->second = controllers.simplified().split(' ').contains("cpu");
        }
        return it->second;
    };
    // The fair scheduler's group of a task: its CPU cgroup; in the root one, its session while
    // autogrouping is on; otherwise the task competes on its own.
    const auto groupOf = [&](const TaskStat& task, const QString& cgroupFile) -> QByteArray {
        const QByteArray cgroup = cpuCgroupPath(readSmall(cgroupFile), hasCpu);
        if (cgroup != "/")
            return "cgroup " + cgroup;
        if (autogroup)
            return "session " + QByteArray::number(task.session);
        return "task " + QByteArray::number(task.pid);
    };
    const QByteArray ownGroup = groupOf(*own, path(QStringLiteral("proc/self/cgroup")));
    const QString proc = path(QStringLiteral("proc"));
    DIR* listing = ::opendir(QFile::encodeName(proc).constData());
    if (!listing)
        return std::nullopt;
    BusyGroups out;
    std::set<QByteArray> groups;
    // Work queued on CPUs outside this process's mask does not compete with its threads.
    const std::set<int> mask = affinityCpus();
    while (const dirent* entry = ::readdir(listing)) {
        char* end = nullptr;
        const long pid = std::strtol(entry->d_name, &end, 10);
        if (end == entry->d_name || *end != '\0' || pid == own->pid)
            continue;
        const QString folder = proc + QLatin1Char('/') + QLatin1String(entry->d_name);
        const auto task = parseTaskStat(readSmall(folder + QStringLiteral("/stat")));
        if (!task || task->state != 'R' || (task->processor >= 0 && !mask.empty() && !mask.count(task->processor)))
            continue;
        ++out.tasks;
        // Kernel threads (session 0) run in short bursts on behalf of everyone: counted as seen,
        // not as a program.
        if (task->session == 0)
            continue;
        const QByteArray group = groupOf(*task, folder + QStringLiteral("/cgroup"));
        if (group == ownGroup)
            out.sharesOwnGroup = true;
        else
            groups.insert(group);
    }
    ::closedir(listing);
    out.groups = int(groups.size());
    return out;
}

std::optional<std::int64_t> LinuxHardwareInfo::physicalCoresAmong(const QString& cpuListFile) const
{
    QFile file(path(cpuListFile));
    if (!file.exists())
        return std::nullopt;
    std::set<std::pair<int, int>> cores;
    for (int cpu : parseCpuList(readText(file.fileName()))) {
        if (const auto core = coreOf(cpu))
            cores.insert(*core);
    }
    if (cores.empty())
        return std::nullopt;
    return static_cast<std::int64_t>(cores.size());
}

std::optional<std::int64_t> LinuxHardwareInfo::performanceCoreCount() const
{
    return physicalCoresAmong(QStringLiteral("sys/devices/cpu_core/cpus"));
}

std::optional<std::int64_t> LinuxHardwareInfo::efficiencyCoreCount() const
{
    return physicalCoresAmong(QStringLiteral("sys/devices/cpu_atom/cpus"));
}

std::uint64_t LinuxHardwareInfo::physicalMemoryBytes() const
{
    const QStringList lines = readText(path(QStringLiteral("proc/meminfo"))).split(QLatin1Char('\n'));
    for (const QString& line : lines) {
        const auto [key, value] = splitField(line);
        if (key != QLatin1String("MemTotal"))
            continue;
        bool ok = false;
        const qulonglong kib = value.section(QLatin1Char(' '), 0, 0).toULongLong(&ok);
        return ok ? static_cast<std::uint64_t>(kib) * 1024u : 0u;
    }
    return 0;
}

QString LinuxHardwareInfo::osVersion() const
{
    QString pretty, name, version;
    const QStringList lines = readText(path(QStringLiteral("etc/os-release"))).split(QLatin1Char('\n'));
    for (const QString& line : lines) {
        const qsizetype eq = line.indexOf(QLatin1Char('='));
        if (eq <= 0)
            continue;
        const QString key = line.left(eq).trimmed();
        const QString value = unquote(line.mid(eq + 1).trimmed());
        if (key == QLatin1String("PRETTY_NAME"))
            pretty = value;
        else if (key == QLatin1String("NAME"))
            name = value;
        else if (key == QLatin1String("VERSION_ID"))
            version = value;
    }
    QString os = !pretty.isEmpty() ? pretty : (name + QLatin1Char(' ') + version).trimmed();
    if (os.isEmpty())
        os = QStringLiteral("Linux");
    const QString kernel = readText(path(QStringLiteral("proc/sys/kernel/osrelease"))).trimmed();
    return kernel.isEmpty() ? os : os + QStringLiteral(", kernel ") + kernel;
}

} // namespace qb::platform

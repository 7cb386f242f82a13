#include "Platform/linux/LinuxHardwareInfo.h"
#include "Platform/linux/LinuxProcessInfo.h"
#include "Platform/linux/LinuxUserAccount.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <unistd.h>

#include <utility>
#include <vector>

using namespace qb::platform;

namespace {

void writeFile(const QString& root, const QString& relative, const QByteArray& content)
{
    const QString path = QDir(root).filePath(relative);
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(content);
}

// A hybrid processor: CPUs 0-3 are two performance cores with two threads each, CPUs 4-7 four
// efficiency cores.
void writeHybridMachine(const QString& root)
{
    const int coreOfCpu[] = {0, 0, 4, 4, 8, 9, 10, 11};
    for (int cpu = 0; cpu < 8; ++cpu) {
        const QString topology = QStringLiteral("sys/devices/system/cpu/cpu%1/topology/").arg(cpu);
        writeFile(root, topology + "physical_package_id", "0\n");
        writeFile(root, topology + "core_id", QByteArray::number(coreOfCpu[cpu]) + "\n");
    }
    writeFile(root, "sys/devices/system/cpu/cpufreq/policy0/scaling_driver", "x\n"); // not a cpuN folder
    writeFile(root, "sys/devices/cpu_core/cpus", "0-3\n");
    writeFile(root, "sys/devices/cpu_atom/cpus", "4-7\n");
    writeFile(root, "proc/cpuinfo",
              "processor\t: 0\nvendor_id\t: GenuineIntel\nmodel name\t: Intel(R) Core(TM) i7-1260P\n\n"
              "processor\t: 1\nmodel name\t: Intel(R) Core(TM) i7-1260P\n");
    writeFile(root, "proc/meminfo", "MemTotal:       16314204 kB\nMemFree:         1000 kB\n");
    writeFile(root, "etc/os-release", "NAME=\"Debian GNU/Linux\"\nPRETTY_NAME=\"Debian GNU/Linux 12 (bookworm)\"\n");
    writeFile(root, "proc/sys/kernel/osrelease", "6.1.0-18-amd64\n");
}

TEST(LinuxHardwareInfo, ReadsFactsFromAFixtureTree)
{
    QTemporaryDir dir;
    writeHybridMachine(dir.path());
    const LinuxHardwareInfo info(dir.path());
    EXPECT_EQ(info.cpuBrand(), QStringLiteral("Intel(R) Core(TM) i7-1260P"));
    EXPECT_EQ(info.physicalCoreCount(), 6);
    EXPECT_EQ(info.performanceCoreCount(), 2);
    EXPECT_EQ(info.efficiencyCoreCount(), 4);
    EXPECT_EQ(info.physicalMemoryBytes(), 16314204ull * 1024);
    EXPECT_EQ(info.osVersion(), QStringLiteral("Debian GNU/Linux 12 (bookworm), kernel 6.1.0-18-amd64"));
}

TEST(LinuxHardwareInfo, BusyGroupsFollowTheSchedulersGroups)
{
    // The same runnable processes under three set-ups of the scheduler. Sessions: this process 50,
    // a build of two in 7, a render in 8, a browser in 7 too, a helper in 50.
    struct Process {
        QString pid;
        QByteArray comm;
        char state;
        int session;
        QByteArray v1Memory, v2;
    };
    const Process processes[] = {
        {"self", "quillbolt", 'R', 50, "/a", "/user.slice/app-quillbolt.scope"},
        {"100", "quillbolt", 'R', 50, "/a", "/user.slice/app-quillbolt.scope"}, // this process again
        {"201", "cc1plus", 'R', 7, "/b", "/user.slice/app-terminal.scope"},     // one build ...
        {"202", "cc1plus", 'R', 7, "/c", "/user.slice/app-terminal.scope"},     // ... two processes
        {"203", "render) R (x", 'R', 8, "/d", "/user.slice/app-terminal.scope"},
        {"204", "firefox", 'R', 7, "/e", "/user.slice/app-firefox.scope"},
        {"205", "sleeper", 'S', 9, "/f", "/user.slice/app-other.scope"},
        {"206", "kworker/3:1", 'R', 0, "/", "/"},
        {"207", "helper", 'R', 50, "/g", "/user.slice/app-quillbolt.scope"},
    };
    struct Case {
        const char* what;
        QByteArray autogroup;
        bool unified;       // cgroup v2 (else v1 with every process in the root cpu cgroup)
        bool cpuController; // v2: the cpu controller governs the app scopes
        int groups;
        bool sharesOwnGroup;
    } cases[] = {
        // Sessions are the groups (memory cgroups do not matter): build and browser share one.
        {"v1, autogroup on", "1\n", false, false, 2, true},
        // Every task on its own: build 2, render, browser, helper.
        {"v1, autogroup off", "0\n", false, false, 5, false},
        {"v1, no autogroup in the kernel", "", false, false, 5, false},
        // The app scopes are the groups: the terminal's three tasks one, the browser one.
        {"v2 with cpu controller", "1\n", true, true, 2, true},
        // Scopes without the cpu controller are the root group: sessions again.
        {"v2 without cpu controller", "1\n", true, false, 2, true},
        {"v2 without cpu controller, autogroup off", "0\n", true, false, 5, false},
    };
    for (const Case& c : cases) {
        QTemporaryDir dir;
        const QString root = dir.path();
        for (const Process& p : processes) {
            writeFile(root, "proc/" + p.pid + "/stat",
                      (p.pid == QLatin1String("self") ? QByteArray("100") : p.pid.toUtf8()) + " (" + p.comm + ") "
                          + p.state + " 1 " + QByteArray::number(p.session) + " " + QByteArray::number(p.session)
                          + " 0 -1 4194560 0 0");
            writeFile(root, "proc/" + p.pid + "/cgroup",
                      c.unified ? "0::" + p.v2 + "\n" : "4:memory:" + p.v1Memory + "\n1:cpu,cpuacct:/\n0::/\n");
            if (c.unified && c.cpuController && p.v2 != "/")
                writeFile(root, "sys/fs/cgroup" + QString::fromUtf8(p.v2) + "/cgroup.controllers", "cpu io memory pids\n");
        }
        if (c.unified)
            writeFile(root, "sys/fs/cgroup/user.slice/cgroup.controllers", "memory pids\n");
        writeFile(root, "proc/208/stat", "garbage");
        if (!c.autogroup.isEmpty())
            writeFile(root, "proc/sys/kernel/sched_autogroup_enabled", c.autogroup);

        const auto groups = LinuxHardwareInfo(root).busyGroups();
        ASSERT_TRUE(groups) << c.what;
        EXPECT_EQ(groups->groups, c.groups) << c.what;
        EXPECT_EQ(groups->tasks, 6) << c.what;
        EXPECT_EQ(groups->sharesOwnGroup, c.sharesOwnGroup) << c.what;
    }

    const auto nearest = [](const QByteArray& file) {
        return LinuxHardwareInfo::cpuCgroupPath(file, [](const QByteArray& g) { return g == "/user.slice"; });
    };
    EXPECT_EQ(nearest("0::/user.slice/app.scope\n"), "/user.slice");
    EXPECT_EQ(nearest("0::/system.slice/x.service\n"), "/");
    EXPECT_EQ(nearest("2:cpuacct:/a\n1:cpu:/lxc/box\n0::/user.slice/x\n"), "/lxc/box");
    EXPECT_EQ(nearest(""), "/");

    const auto parsed = LinuxHardwareInfo::parseTaskStat("203 (render) R (x) R 1 8 8 0 -1");
    ASSERT_TRUE(parsed);
    EXPECT_EQ(parsed->pid, 203);
    EXPECT_EQ(parsed->state, 'R');
    EXPECT_EQ(parsed->session, 8);
    EXPECT_FALSE(LinuxHardwareInfo::parseTaskStat("203 render R 1 8"));
    QTemporaryDir empty;
    EXPECT_FALSE(LinuxHardwareInfo(QDir(empty.path()).filePath("missing")).busyGroups());

    EXPECT_TRUE(LinuxHardwareInfo().busyGroups()) << "this machine's /proc";
}

TEST(LinuxHardwareInfo, FallbacksWhenSourcesAreMissing)
{
    QTemporaryDir dir;
    // No sysfs topology: cores from cpuinfo pairs; an ARM kernel names the board in "Hardware".
    writeFile(dir.path(), "proc/cpuinfo",
              "processor : 0\nphysical id : 0\ncore id : 0\n\nprocessor : 1\nphysical id : 0\ncore id : 0\n\n"
              "processor : 2\nphysical id : 0\ncore id : 1\nHardware : BCM2835\n");
    writeFile(dir.path(), "etc/os-release", "NAME=Alpine\nVERSION_ID=3.19\n");
    const LinuxHardwareInfo info(dir.path());
    EXPECT_EQ(info.cpuBrand(), QStringLiteral("BCM2835"));
    EXPECT_EQ(info.physicalCoreCount(), 2);
    EXPECT_EQ(info.performanceCoreCount(), std::nullopt);
    EXPECT_EQ(info.physicalMemoryBytes(), 0u);
    EXPECT_EQ(info.osVersion(), QStringLiteral("Alpine 3.19"));

    QTemporaryDir empty;
    const LinuxHardwareInfo nothing(empty.path());
    EXPECT_EQ(nothing.cpuBrand(), std::nullopt);
    EXPECT_EQ(nothing.physicalCoreCount(), std::nullopt);
    EXPECT_EQ(nothing.osVersion(), QStringLiteral("Linux"));

    EXPECT_EQ(LinuxHardwareInfo::architectureFromMachine("aarch64"), MachineArchitecture::arm64);
    EXPECT_EQ(LinuxHardwareInfo::architectureFromMachine("x86_64"), MachineArchitecture::x86_64);
    EXPECT_EQ(LinuxHardwareInfo::architectureFromMachine("riscv64"), MachineArchitecture::other);
    EXPECT_EQ(LinuxHardwareInfo::parseCpuList("0-2,5,x,9-7,11"), (std::set<int>{0, 1, 2, 5, 11}));
}

TEST(LinuxHardwareInfo, CoresOfACpuSetCountSiblingsOnce)
{
    QTemporaryDir dir;
    writeHybridMachine(dir.path());
    const LinuxHardwareInfo info(dir.path());
    const struct {
        std::set<int> cpus;
        std::optional<std::int64_t> cores;
    } cases[] = {
        {{0, 1}, 1},          // the two hardware threads of one core
        {{0, 2}, 2},
        {{0, 1, 2, 3, 4}, 3},
        {{0, 1, 2, 3, 4, 5, 6, 7}, 6},
        {{42}, std::nullopt}, // no topology for that CPU
    };
    for (const auto& c : cases)
        EXPECT_EQ(info.physicalCoresOf(c.cpus), c.cores) << c.cpus.size();
}

TEST(LinuxHardwareInfo, TheCpuQuotaOfThisProcesssCgroupsLimitsTheUsableCpus)
{
    const QByteArray v2 = "0::/user.slice/app.scope\n";
    const QByteArray v1 = "5:memory:/user.slice\n4:cpu,cpuacct:/user.slice/app.scope\n1:name=systemd:/x\n";
    const QString own = "sys/fs/cgroup/user.slice/app.scope/";
    const QString parent = "sys/fs/cgroup/user.slice/";
    const QString v1Own = "sys/fs/cgroup/cpu,cpuacct/user.slice/app.scope/";
    const struct Case {
        const char* name;
        QByteArray cgroup; // /proc/self/cgroup; empty: missing
        std::vector<std::pair<QString, QByteArray>> files;
        std::optional<std::int64_t> quota;
    } cases[] = {
        {"v2 without a quota", v2, {{own + "cpu.max", "max 100000\n"}}, std::nullopt},
        {"v2 one CPU", v2, {{own + "cpu.max", "100000 100000\n"}}, 1},
        {"v2 one and a half CPUs, rounded up", v2, {{own + "cpu.max", "150000 100000\n"}}, 2},
        {"v2 a tenth of a CPU", v2, {{own + "cpu.max", "10000 100000\n"}}, 1},
        {"v2 the quota of a cgroup above", v2,
         {{own + "cpu.max", "max 100000\n"}, {parent + "cpu.max", "300000 100000\n"}}, 3},
        {"v2 the smaller of two", v2,
         {{own + "cpu.max", "100000 100000\n"}, {parent + "cpu.max", "300000 100000\n"}}, 1},
        {"v2 in a cgroup namespace: its root", "0::/\n", {{"sys/fs/cgroup/cpu.max", "200000 100000\n"}}, 2},
        {"v2 malformed", v2, {{own + "cpu.max", "lots\n"}}, std::nullopt},
        {"v1 two CPUs", v1, {{v1Own + "cpu.cfs_quota_us", "200000\n"}, {v1Own + "cpu.cfs_period_us", "100000\n"}}, 2},
        {"v1 without a quota", v1, {{v1Own + "cpu.cfs_quota_us", "-1\n"}, {v1Own + "cpu.cfs_period_us", "100000\n"}},
         std::nullopt},
        {"v1 under the cpu folder", v1,
         {{"sys/fs/cgroup/cpu/user.slice/cpu.cfs_quota_us", "50000\n"}, {"sys/fs/cgroup/cpu/user.slice/cpu.cfs_period_us", "100000\n"}},
         1},
        {"the quota files missing", v2, {}, std::nullopt},
        {"no cgroup file", "", {{own + "cpu.max", "100000 100000\n"}}, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QTemporaryDir dir;
        writeHybridMachine(dir.path()); // 8 CPUs, 6 physical cores
        if (!c.cgroup.isEmpty())
            writeFile(dir.path(), "proc/self/cgroup", c.cgroup);
        for (const auto& [file, content] : c.files)
            writeFile(dir.path(), file, content);
        const LinuxHardwareInfo info(dir.path());
        EXPECT_EQ(info.cpuQuotaCpus(), c.quota);
        if (c.quota) {
            EXPECT_LE(info.usableCpuCount(), *c.quota);
            EXPECT_LE(info.usablePhysicalCoreCount().value_or(0), *c.quota);
        }
    }
    // Fewer CPUs online than the mask holds: the online ones.
    QTemporaryDir dir;
    writeFile(dir.path(), "sys/devices/system/cpu/online", "0\n");
    EXPECT_EQ(LinuxHardwareInfo(dir.path()).usableCpuCount(), 1);
}

TEST(LinuxHardwareInfo, ProcStatCountsTheMaskedCpusBusyTime)
{
    // Ticks: user nice system idle iowait irq softirq steal guest guest_nice.
    const QByteArray stat = QByteArrayLiteral("cpu  900 0 900 9000 0 0 0 0 0 0\n"
                                        "cpu0 100 10 20 1000 500 3 2 5 7 0\n"
                                        "cpu1 200 0 0 1000 0 0 0 0 0 0\n"
                                        "cpu2 400 0 0 1000 0 0 0 0 0 0\n"
                                        "intr 1 2 3\nctxt 5\nprocs_running 7\nprocs_blocked 0\n");
    const long hz = sysconf(_SC_CLK_TCK);
    const auto all = LinuxHardwareInfo::parseProcStat(stat, {});
    ASSERT_TRUE(all);
    EXPECT_EQ(all->cpus, 3);
    EXPECT_EQ(all->onlineCpus, 3);
    EXPECT_EQ(all->runnableTasks, 7);
    // cpu0: idle and iowait are not busy; guest time is already inside user.
    EXPECT_DOUBLE_EQ(all->busyCpuSeconds, double(140 + 200 + 400) / double(hz));
    const auto masked = LinuxHardwareInfo::parseProcStat(stat, {1, 2});
    ASSERT_TRUE(masked);
    EXPECT_EQ(masked->cpus, 2);
    EXPECT_EQ(masked->onlineCpus, 3);
    EXPECT_DOUBLE_EQ(masked->busyCpuSeconds, 600.0 / double(hz));
    EXPECT_DOUBLE_EQ(masked->busyResolutionSeconds, 2.0 / double(hz)) << "a tick per counted CPU";
    EXPECT_FALSE(LinuxHardwareInfo::parseProcStat(stat, {9}));
    EXPECT_FALSE(LinuxHardwareInfo::parseProcStat(QByteArrayView(), {}));
}

TEST(LinuxHardwareInfo, RunnableTasksAreThoseQueuedOnTheMasksCpus)
{
    // Eight CPUs, eight tasks runnable machine-wide: this process's running thread on CPU 1, a
    // program pinned to CPUs 4-7 with two busy threads, one busy program queued on CPU 2, a task
    // whose line has no processor field, and a kernel worker caught runnable on CPU 0. This
    // process's second thread woke on CPU 0 between the read of its own tasks and the scan of
    // every process: it is still this process's, not other work. Each process's own line counts
    // its threads and shows its first thread, as the kernel's does.
    QTemporaryDir dir;
    const QString root = dir.path();
    constexpr int kKernelThread = 0x00200040; // PF_KTHREAD | PF_FORKNOEXEC
    const auto statLine = [](int tid, char state, int cpu, int threads, int flags = 0) {
        QByteArray line = QByteArray::number(tid) + " (t) " + state + " 1 1 1";
        for (int field = 7; field < 39; ++field)
            line += field == 20 ? " " + QByteArray::number(threads)
                                : " " + QByteArray::number(field == 9 ? flags : 0);
        if (cpu >= 0)
            line += " " + QByteArray::number(cpu) + " 0 0";
        return line;
    };
    const auto task = [&](const QString& folder, int tid, char state, int cpu) {
        writeFile(root, folder + "/task/" + QString::number(tid) + "/stat", statLine(tid, state, cpu, 0));
    };
    const auto process = [&](const QString& folder, int pid, char state, int cpu, int threads, int flags = 0) {
        writeFile(root, folder + "/stat", statLine(pid, state, cpu, threads, flags));
    };
    QByteArray stat = "cpu  0 0 0 0 0 0 0 0 0 0\n";
    for (int cpu = 0; cpu < 8; ++cpu)
        stat += "cpu" + QByteArray::number(cpu) + " 10 0 0 100 0 0 0 0 0 0\n";
    writeFile(root, "proc/stat", stat + "procs_running 6\n");
    task("proc/self", 100, 'R', 1);
    task("proc/self", 101, 'S', 2);
    task("proc/100", 100, 'R', 1);
    task("proc/100", 101, 'R', 0);
    task("proc/300", 300, 'R', 4);
    task("proc/300", 301, 'R', 7);
    task("proc/400", 400, 'R', 2);
    task("proc/500", 500, 'S', 0);
    task("proc/600", 600, 'R', -1);
    process("proc/self", 100, 'R', 1, 2);
    process("proc/100", 100, 'R', 1, 2);
    process("proc/300", 300, 'R', 4, 2);
    process("proc/400", 400, 'R', 2, 1);
    process("proc/500", 500, 'S', 0, 1);
    process("proc/600", 600, 'R', -1, 1);
    process("proc/700", 700, 'R', 0, 1, kKernelThread);

    const struct {
        std::set<int> mask;
        int runnable;
    } cases[] = {
        {{0, 1, 2, 3, 4, 5, 6, 7}, 6}, // the whole machine: procs_running as it is
        {{0, 1, 2, 3}, 2},             // this thread and the program on CPU 2
        {{0, 1}, 1},                   // only this thread
        {{1, 4, 7}, 3},
    };
    const LinuxHardwareInfo info(root);
    for (const auto& c : cases) {
        const auto activity = info.cpuActivityOn(c.mask);
        ASSERT_TRUE(activity);
        EXPECT_EQ(activity->cpus, int(c.mask.size()));
        EXPECT_EQ(activity->ownRunnableThreads, 1);
        EXPECT_EQ(activity->runnableTasks, c.runnable) << c.mask.size() << " CPUs";
    }
}

TEST(LinuxHardwareInfo, ThisMachineHasCoresAndMemory)
{
    const LinuxHardwareInfo info;
    EXPECT_GT(info.physicalCoreCount().value_or(0), 0);
    EXPECT_GT(info.physicalMemoryBytes(), 0u);
    // The process may run on at least one core and on no more than the machine has.
    EXPECT_GE(info.usablePhysicalCoreCount().value_or(0), 1);
    EXPECT_LE(info.usablePhysicalCoreCount().value_or(0), info.physicalCoreCount().value_or(0));
    const auto activity = info.cpuActivity();
    ASSERT_TRUE(activity);
    EXPECT_EQ(activity->cpus, int(LinuxHardwareInfo::affinityCpus().size()));
    EXPECT_GE(activity->runnableTasks, 1); // this thread
    EXPECT_GE(activity->ownRunnableThreads, 1);
    EXPECT_LE(activity->ownRunnableThreads, activity->runnableTasks + 1);
    EXPECT_GT(activity->ownCpuSeconds, 0.0);
}

TEST(LinuxProcessInfo, AnonymousResidentMemoryAndStartTime)
{
    QTemporaryDir dir;
    writeFile(dir.path(), "self/status", "Name:\tquillbolt\nVmRSS:\t  900000 kB\nRssAnon:\t  120000 kB\nRssFile:\t  780000 kB\n");
    writeFile(dir.path(), "stat", "cpu  1 2 3\nbtime 1700000000\n");
    // The command name holds a space and a parenthesis; the start tick is field 22.
    writeFile(dir.path(), "self/stat", "4242 (my (app) x) S 1 2 3 4 5 6 7 8 9 10 11 12 13 14 15 16 17 18 500 19 20\n");
    const LinuxProcessInfo process(dir.path());

    const auto memory = process.memory();
    ASSERT_TRUE(memory);
    EXPECT_EQ(memory->currentBytes, 120000ull * 1024); // file-backed pages do not count
    EXPECT_EQ(memory->peakBytes, 120000ull * 1024);
    writeFile(dir.path(), "self/status", "RssAnon:\t  100000 kB\n");
    EXPECT_EQ(process.memory(), (ProcessMemory{100000ull * 1024, 120000ull * 1024})); // the peak seen stays

    const double ticks = static_cast<double>(sysconf(_SC_CLK_TCK));
    EXPECT_DOUBLE_EQ(process.startTime().value_or(0), 1700000000.0 + 500.0 / ticks);

    writeFile(dir.path(), "self/status", "VmRSS:\t  1 kB\n");
    EXPECT_EQ(process.memory(), std::nullopt);

    // This process: some anonymous memory, started in the past.
    const LinuxProcessInfo self;
    EXPECT_GT(self.memory().value_or(ProcessMemory{}).currentBytes, 0u);
    EXPECT_GT(self.startTime().value_or(0), 1.0e9);
}

TEST(LinuxUserAccount, FullNameIsTheFirstGecosPart)
{
    EXPECT_EQ(LinuxUserAccount::fullNameFromGecos(QStringLiteral("Ana Lima,Room 4,555-1234,")), QStringLiteral("Ana Lima"));
    EXPECT_EQ(LinuxUserAccount::fullNameFromGecos(QStringLiteral("Ana Lima")), QStringLiteral("Ana Lima"));
    EXPECT_EQ(LinuxUserAccount::fullNameFromGecos(QStringLiteral(",,,")), QString());
    EXPECT_EQ(LinuxUserAccount::fullNameFromGecos(QString()), QString());
    // Reading the real account never fails (it may be empty).
    (void)LinuxUserAccount().fullUserName();
}

} // namespace

#pragma once
// Helpers shared by the model benchmarks: the models they run on (the bundled stories model and the
// generated bench-shape model, both found inside the build tree), busy-looping load processes, and
// small statistics. Header-only so that every bench stays a single executable.
#include "Base/io/Resources.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QString>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <sched.h>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace qb::bench {

inline double nowMs()
{
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

inline double median(std::vector<double> values)
{
    if (values.empty())
        return 0;
    std::sort(values.begin(), values.end());
    const std::size_t n = values.size();
    return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

// The bundled stories model, as the program finds it; empty when the build has no copy.
inline QString storiesModel()
{
    return base::findResource(base::kBundledModelResource).value_or(QString());
}

// The generator's bench-shape model (~134 M parameters, F16, 32 k vocabulary), written once into
// the build tree next to the benchmarks ("<build>/bench-models"); empty when generation failed.
inline QString benchShapeModel()
{
    const QString dir = base::programDirectory();
    if (dir.isEmpty())
        return {};
    const QString models = QDir(dir).filePath(QStringLiteral("../bench-models"));
    const QString file = QDir(models).filePath(QStringLiteral("bench-shape-seed1.gguf"));
    if (QFile::exists(file))
        return QDir::cleanPath(file);
    QDir().mkpath(models);
    const QString generator = QDir(dir).filePath(QStringLiteral("../tools/qb_make_test_model"));
    const QString partial = file + QStringLiteral(".part");
    const int code = QProcess::execute(generator, {QStringLiteral("--shape"), QStringLiteral("bench"), QStringLiteral("--seed"),
                                                   QStringLiteral("1"), QStringLiteral("--out"), partial});
    if (code != 0 || !QFile::rename(partial, file)) {
        std::fprintf(stderr, "bench: could not generate the bench-shape model with %s\n", qPrintable(generator));
        return {};
    }
    return QDir::cleanPath(file);
}

// "stories", "bench" or a path.
inline QString resolveModel(const QString& name)
{
    if (name == QLatin1String("stories"))
        return storiesModel();
    if (name == QLatin1String("bench"))
        return benchShapeModel();
    return name;
}

// CPUs this process may run on.
inline int affinityCpuCount()
{
    cpu_set_t set;
    CPU_ZERO(&set);
    if (sched_getaffinity(0, sizeof set, &set) != 0)
        return int(sysconf(_SC_NPROCESSORS_ONLN));
    return CPU_COUNT(&set);
}

// Busy-looping child processes that compete with the benchmark for the CPUs of its affinity mask
// (children inherit the mask), one per CPU for a fully busy machine. Each child ends by itself after
// `limitSeconds` of CPU time, so an aborted benchmark leaves nothing spinning for long; stop() kills
// and reaps them earlier.
class BusyLoad {
public:
    // How the busy processes stand to the kernel's fair scheduler, which shares CPU time between
    // sessions (autogroups, or a desktop's per-application groups) before the tasks inside them:
    //  - programs: each process in a session of its own, as separate programs started from
    //    separate terminals or launchers; this process then competes as one group among N + 1;
    //  - build: all N in one session, as one parallel build or render started from one terminal;
    //  - children: all N in this process's own session, as children of this process (a build
    //    started by the same program): the kernel then shares CPU time task by task.
    enum class Shape { programs, build, children };

    BusyLoad() = default;
    BusyLoad(const BusyLoad&) = delete;
    BusyLoad& operator=(const BusyLoad&) = delete;
    ~BusyLoad() { stop(); }

    static const char* name(Shape shape)
    {
        switch (shape) {
        case Shape::programs:
            return "programs";
        case Shape::build:
            return "build";
        case Shape::children:
            break;
        }
        return "children";
    }

    // Each spinner is a new program (a shell loop), not a fork of this process: a forked child
    // would share every page of the loaded model and its buffers copy-on-write, and each first
    // write after the fork would then cost this process a page copy and a TLB shoot-down, which no
    // other program on a user's machine causes. The CPU-time limit ends a spinner that outlives
    // this process.
    void start(int processes, unsigned limitSeconds, Shape shape = Shape::programs)
    {
        stop();
        const std::string limit = "ulimit -t " + std::to_string(limitSeconds) + "; ";
        if (shape == Shape::programs) {
            for (int i = 0; i < processes; ++i)
                spawnShell(limit + "while :; do :; done");
        } else {
            spawnShell(limit + "i=0; while [ $i -lt " + std::to_string(processes)
                           + " ]; do (while :; do :; done) & i=$((i+1)); done; wait",
                       shape == Shape::build);
        }
        // Let the scheduler spread the spinners before anything is measured.
        usleep(200 * 1000);
    }

    void stop()
    {
        // Each spawned shell leads its process group: the group takes the build's subshells too.
        for (const pid_t pid : m_sessions)
            kill(-pid, SIGKILL);
        for (const pid_t pid : m_sessions)
            waitpid(pid, nullptr, 0);
        m_sessions.clear();
    }

    bool running() const { return !m_sessions.empty(); }

private:
    // A shell running `script`, in a session of its own, or else in a process group of its own
    // within this process's session.
    void spawnShell(const std::string& script, bool ownSession = true)
    {
        posix_spawnattr_t attributes;
        posix_spawnattr_init(&attributes);
        if (ownSession) {
            posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSID);
        } else {
            posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP);
            posix_spawnattr_setpgroup(&attributes, 0);
        }
        char* const argv[] = {const_cast<char*>("sh"), const_cast<char*>("-c"), const_cast<char*>(script.c_str()),
                              nullptr};
        pid_t pid = -1;
        if (posix_spawn(&pid, "/bin/sh", nullptr, &attributes, argv, environ) == 0)
            m_sessions.push_back(pid);
        posix_spawnattr_destroy(&attributes);
    }

    std::vector<pid_t> m_sessions;
};

// The machine's load average and the number of runnable tasks, for the report's header.
inline QString machineLoadText()
{
    QFile f(QStringLiteral("/proc/loadavg"));
    if (!f.open(QIODevice::ReadOnly))
        return QStringLiteral("unknown");
    return QString::fromLatin1(f.readAll()).trimmed();
}

} // namespace qb::bench

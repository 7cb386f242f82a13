// What choosing a request's thread count costs on the request's path, before its encode: the model
// service's choice (LoadAwareThreadCount with the Linux probes, as the engine configures it: the
// CPU counters read on the path, every task's state and every process's group read off it) against
// the same choice with those reads made on the path (no counters probe: each request reads the
// full activity probe and, when the load calls for it, the groups, as the service did before).
// Each side is constructed as the model's load begins, 300 ms before its first request; the
// requests come `gap` ms apart. Printed per condition (quiet; BusyLoad: a busy process per CPU of
// the mask, then eight separate busy programs): median and maximum microseconds per choice, wall
// and this thread's CPU time (on a busy CPU the wall includes waiting for a time slice), and the
// counts chosen.
//
//   thread_choice_bench [REQUESTS] [GAP_MS]       defaults: 100 requests, 50 ms apart
//
// Run it pinned (taskset -c 3, or -c 0-3) and give the load line: a narrow mask on a busy machine
// is where the full probe reads every task on the machine.
#include "BenchSupport.h"

#include "LlamaLLM/HardwareProfile.h"
#include "Platform/linux/LinuxHardwareInfo.h"

#include <QCoreApplication>

#include <algorithm>
#include <ctime>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <thread>
#include <vector>

using namespace qb;

namespace {

double threadCpuUs()
{
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return double(t.tv_sec) * 1e6 + double(t.tv_nsec) / 1e3;
}

struct Figures {
    std::vector<double> us;    // wall
    std::vector<double> cpuUs; // this thread's CPU time: the wall less the time spent waiting
    std::map<std::int32_t, int> chosen;
};

Figures run(const platform::LinuxHardwareInfo& hardware, bool onPath, int requests, int gapMs)
{
    const std::int32_t threads = bench::affinityCpuCount();
    const llm::LoadAwareThreadCount::Probe probe = [&hardware] { return hardware.cpuActivity(); };
    const llm::LoadAwareThreadCount::GroupProbe groups = [&hardware] { return hardware.busyGroups(); };
    const llm::LoadAwareThreadCount::Probe counters = [&hardware] { return hardware.cpuCounters(); };
    const llm::LoadAwareThreadCount::Launch atOnce = [](std::function<void()> job) { job(); };
    llm::LoadAwareThreadCount count(threads, probe, groups, onPath ? llm::LoadAwareThreadCount::Probe() : counters,
                                    onPath ? atOnce : llm::LoadAwareThreadCount::Launch());
    std::this_thread::sleep_for(std::chrono::milliseconds(300)); // the model's load
    Figures f;
    for (int i = 0; i < requests; ++i) {
        const double cpuStart = threadCpuUs();
        const auto start = std::chrono::steady_clock::now();
        const std::int32_t n = count.threadsNow();
        f.us.push_back(std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start).count());
        f.cpuUs.push_back(threadCpuUs() - cpuStart);
        ++f.chosen[n];
        std::this_thread::sleep_for(std::chrono::milliseconds(gapMs));
    }
    return f;
}

void print(const char* side, const Figures& f)
{
    std::string chosen;
    for (const auto& [n, times] : f.chosen)
        chosen += " " + std::to_string(n) + "x" + std::to_string(times);
    std::printf("  %-38s wall median %9.1f us max %10.1f us; CPU median %9.1f us max %9.1f us; threads:%s\n",
                side, bench::median(f.us), *std::max_element(f.us.begin(), f.us.end()), bench::median(f.cpuUs),
                *std::max_element(f.cpuUs.begin(), f.cpuUs.end()), chosen.c_str());
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    const int requests = argc > 1 ? std::max(1, std::atoi(argv[1])) : 100;
    const int gapMs = argc > 2 ? std::max(0, std::atoi(argv[2])) : 50;
    const platform::LinuxHardwareInfo hardware;
    std::printf("thread_choice_bench: %d requests %d ms apart, %d CPUs in the mask of %ld online\n", requests, gapMs,
                bench::affinityCpuCount(), sysconf(_SC_NPROCESSORS_ONLN));
    bench::BusyLoad busy;
    const struct {
        const char* name;
        int processes;
        bench::BusyLoad::Shape shape;
    } conditions[] = {
        {"quiet (no busy process started)", 0, bench::BusyLoad::Shape::programs},
        {"a busy process per CPU of the mask", bench::affinityCpuCount(), bench::BusyLoad::Shape::programs},
        {"eight separate busy programs", 8, bench::BusyLoad::Shape::programs},
    };
    for (const auto& c : conditions) {
        if (c.processes > 0)
            busy.start(c.processes, 600, c.shape);
        std::printf("%s; load before: %s\n", c.name, qPrintable(bench::machineLoadText()));
        // The sides alternate which goes first from condition to condition.
        const bool nowFirst = &c != &conditions[1];
        for (const bool onPath : {!nowFirst, nowFirst})
            print(onPath ? "reads on the request's path (before)" : "counters only on the path (now)",
                  run(hardware, onPath, requests, gapMs));
        busy.stop();
    }
    std::printf("load after: %s\n", qPrintable(bench::machineLoadText()));
    return 0;
}

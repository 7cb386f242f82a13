#include "StallStacks.h"

#include <QTimer>

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <thread>

#include <dlfcn.h>
#include <execinfo.h>
#include <pthread.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace soak {
namespace {

std::atomic<long long> g_beatMs{0};
std::atomic<int> g_taken{0};
pid_t g_mainTid = 0;
void* g_frames[64];
int g_frameCount = 0;

long long nowMs()
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

void onSignal(int)
{
    g_frameCount = backtrace(g_frames, 64); // the main thread's own frames, written before the flag
    g_taken.store(1, std::memory_order_release);
}

} // namespace

void startStallStacks(int holdMs)
{
    g_mainTid = pid_t(syscall(SYS_gettid));
    struct sigaction action {};
    action.sa_handler = onSignal;
    action.sa_flags = SA_RESTART;
    sigaction(SIGPROF, &action, nullptr);
    backtrace(g_frames, 1); // loads the unwinder now, not inside the handler
    g_beatMs = nowMs();
    auto* beat = new QTimer;
    QObject::connect(beat, &QTimer::timeout, [] { g_beatMs = nowMs(); });
    beat->start(10);
    std::thread([holdMs] {
        long long sampledBeat = -1;
        for (;;) {
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
            const long long beatAt = g_beatMs.load();
            if (nowMs() - beatAt < holdMs || beatAt == sampledBeat)
                continue;
            sampledBeat = beatAt; // one stack per hold
            g_taken = 0;
            syscall(SYS_tgkill, getpid(), g_mainTid, SIGPROF);
            for (int i = 0; i < 200 && !g_taken.load(std::memory_order_acquire); ++i)
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            if (!g_taken)
                continue;
            std::fprintf(stderr, "[STALL-STACK] main thread held %lld ms\n", nowMs() - beatAt);
            for (int i = 0; i < g_frameCount; ++i) {
                Dl_info info{};
                if (dladdr(g_frames[i], &info) && info.dli_fname)
                    std::fprintf(stderr, "[STALL-STACK]   %s 0x%lx\n", info.dli_fname,
                                 static_cast<unsigned long>(static_cast<char*>(g_frames[i]) - static_cast<char*>(info.dli_fbase)) - 1);
                else
                    std::fprintf(stderr, "[STALL-STACK]   ? %p\n", g_frames[i]);
            }
        }
    }).detach();
}

} // namespace soak

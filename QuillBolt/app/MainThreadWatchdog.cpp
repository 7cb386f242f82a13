#include "QuillBolt/app/MainThreadWatchdog.h"

#include "Base/log/Logger.h"

#include <QAbstractEventDispatcher>
#include <QObject>

#include <glib.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <memory>
#include <thread>
#include <utility>

#include <fcntl.h>
#include <unistd.h>

namespace qb::app {

MainThreadWatchdog::ThreadTimesSource MainThreadWatchdog::callingThreadTimes()
{
    const int fd = ::open("/proc/thread-self/schedstat", O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return {};
    // The descriptor names the thread that opened it, whichever thread reads it later.
    auto file = std::shared_ptr<int>(new int(fd), [](int* f) {
        ::close(*f);
        delete f;
    });
    return [file]() -> std::optional<ThreadTimes> {
        char text[128];
        const ssize_t n = ::pread(*file, text, sizeof text - 1, 0);
        if (n <= 0)
            return std::nullopt;
        text[n] = 0;
        unsigned long long running = 0, waiting = 0; // nanoseconds
        if (std::sscanf(text, "%llu %llu", &running, &waiting) != 2)
            return std::nullopt;
        return ThreadTimes{double(running) / 1e9, double(waiting) / 1e9};
    };
}

MainThreadWatchdog::MainThreadWatchdog(base::MainLoop& loop, Options options, ThreadTimesSource times)
    : m_loop(loop), m_options(options), m_times(std::move(times))
{
}

void MainThreadWatchdog::turnBegan()
{
    if (m_turnStart)
        return;
    m_turnStart = m_loop.now();
    m_startTimes = m_times ? m_times() : std::nullopt;
}

void MainThreadWatchdog::turnEnded()
{
    if (!m_turnStart)
        return;
    const double stall = m_loop.now() - *m_turnStart;
    m_turnStart.reset();
    ++m_turns;
    if (stall <= 0)
        return;
    std::optional<ThreadTimes> spent;
    // Read only for a turn worth a line or a record: most turns are far shorter.
    if (m_startTimes && stall > std::min(m_options.threshold, m_longestLessWait))
        if (const auto now = m_times())
            spent = ThreadTimes{now->running - m_startTimes->running, now->waiting - m_startTimes->waiting};
    m_longest = std::max(m_longest, stall);
    m_longestSinceTaken = std::max(m_longestSinceTaken, stall);
    m_longestLessWait = std::max(m_longestLessWait, spent ? std::max(0.0, stall - spent->waiting) : stall);
    if (stall > m_options.threshold) {
        QString line = QStringLiteral("[WATCHDOG] main thread stalled %1 ms").arg(std::lround(stall * 1000));
        if (spent)
            line += QStringLiteral(" (on a CPU %1 ms, queued for a CPU %2 ms, blocked %3 ms)")
                        .arg(std::lround(spent->running * 1000))
                        .arg(std::lround(spent->waiting * 1000))
                        .arg(std::lround(std::max(0.0, stall - spent->running - spent->waiting) * 1000));
        base::Logger::warn(line);
    }
}

double MainThreadWatchdog::takeLongestStall()
{
    return std::exchange(m_longestSinceTaken, 0.0);
}

namespace {

// The hook in place, and what it wraps; main thread only (the poll function checks).
MainThreadWatchdog* g_hooked = nullptr;
GPollFunc g_previousPoll = nullptr;
std::thread::id g_hookThread;

gint measuredPoll(GPollFD* fds, guint count, gint timeout)
{
    // Another thread iterating the default context (a library's nested iteration) is not the
    // main loop's turn.
    MainThreadWatchdog* watchdog = std::this_thread::get_id() == g_hookThread ? g_hooked : nullptr;
    if (watchdog)
        watchdog->turnEnded();
    const gint ready = g_previousPoll(fds, count, timeout);
    if (watchdog)
        watchdog->turnBegan();
    return ready;
}

} // namespace

LoopTurnHook::LoopTurnHook(MainThreadWatchdog& watchdog)
{
    QAbstractEventDispatcher* dispatcher = QAbstractEventDispatcher::instance();
    if (!dispatcher || g_hooked)
        return;
    m_hooked = true;
    g_hooked = &watchdog;
    g_hookThread = std::this_thread::get_id();
    // The turn under way as the hook is made.
    watchdog.turnBegan();
    if (dispatcher->inherits("QEventDispatcherGlib")) {
        m_glib = true;
        GMainContext* context = g_main_context_default();
        g_previousPoll = g_main_context_get_poll_func(context);
        g_main_context_set_poll_func(context, measuredPoll);
        return;
    }
    m_awake = QObject::connect(dispatcher, &QAbstractEventDispatcher::awake, [&watchdog] { watchdog.turnBegan(); });
    m_aboutToBlock =
        QObject::connect(dispatcher, &QAbstractEventDispatcher::aboutToBlock, [&watchdog] { watchdog.turnEnded(); });
}

LoopTurnHook::~LoopTurnHook()
{
    if (!m_hooked)
        return;
    if (m_glib)
        g_main_context_set_poll_func(g_main_context_default(), g_previousPoll);
    QObject::disconnect(m_awake);
    QObject::disconnect(m_aboutToBlock);
    g_hooked = nullptr;
}

} // namespace qb::app

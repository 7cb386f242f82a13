#include "QuillBolt/app/MainThreadWatchdog.h"

#include "Base/log/Logger.h"

#include <QCoreApplication>
#include <QEvent>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <memory>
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

void MainThreadWatchdog::noteActivity()
{
    m_lastActivity = m_loop.now();
    if (m_timer.isValid() || m_starting)
        return;
    m_lastTick = m_lastActivity;
    m_lastTimes = m_times ? m_times() : std::nullopt;
    // Making the timer is an event of its own (a child added to the loop's context object).
    m_starting = true;
    m_timer = m_loop.every(m_options.period, [this] { tick(); });
    m_starting = false;
}

double MainThreadWatchdog::takeLongestStall()
{
    return std::exchange(m_longestSinceTaken, 0.0);
}

void MainThreadWatchdog::tick()
{
    const double now = m_loop.now();
    const double stall = now - m_lastTick - m_options.period;
    m_lastTick = now;
    const std::optional<ThreadTimes> before = m_lastTimes;
    m_lastTimes = m_times ? m_times() : std::nullopt;
    if (stall > 0) {
        // Over the whole gap since the last tick, the hold and the period before it.
        std::optional<ThreadTimes> spent;
        if (before && m_lastTimes)
            spent = ThreadTimes{m_lastTimes->running - before->running, m_lastTimes->waiting - before->waiting};
        m_longest = std::max(m_longest, stall);
        m_longestSinceTaken = std::max(m_longestSinceTaken, stall);
        m_longestLessWait = std::max(m_longestLessWait, spent ? std::max(0.0, stall - spent->waiting) : stall);
        if (stall > m_options.threshold) {
            QString line = QStringLiteral("[WATCHDOG] main thread stalled %1 ms").arg(std::lround(stall * 1000));
            if (spent) {
                const double gap = stall + m_options.period;
                line += QStringLiteral(" (on a CPU %1 ms, queued for a CPU %2 ms, blocked %3 ms)")
                            .arg(std::lround(spent->running * 1000))
                            .arg(std::lround(spent->waiting * 1000))
                            .arg(std::lround(std::max(0.0, gap - spent->running - spent->waiting) * 1000));
            }
            base::Logger::warn(line);
        }
    }
    if (now - m_lastActivity >= m_options.activeFor)
        m_timer.cancel();
}

MainThreadActivityFilter::MainThreadActivityFilter(MainThreadWatchdog& watchdog) : m_watchdog(watchdog)
{
    if (QCoreApplication* application = QCoreApplication::instance())
        application->installEventFilter(this);
}

MainThreadActivityFilter::~MainThreadActivityFilter()
{
    if (QCoreApplication* application = QCoreApplication::instance())
        application->removeEventFilter(this);
}

bool MainThreadActivityFilter::eventFilter(QObject* watched, QEvent* event)
{
    // A timer's firing, the making and deletion of objects follow from work already counted;
    // counting them would have the watchdog's own timer, made or stopped, start it again.
    switch (event->type()) {
    case QEvent::Timer:
    case QEvent::DeferredDelete:
    case QEvent::ChildAdded:
    case QEvent::ChildPolished:
    case QEvent::ChildRemoved:
        break;
    default:
        m_watchdog.noteActivity();
    }
    return QObject::eventFilter(watched, event);
}

} // namespace qb::app

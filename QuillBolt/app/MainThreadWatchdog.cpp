#include "QuillBolt/app/MainThreadWatchdog.h"

#include "Base/log/Logger.h"

#include <QCoreApplication>
#include <QEvent>

#include <algorithm>
#include <cmath>
#include <utility>

namespace qb::app {

MainThreadWatchdog::MainThreadWatchdog(base::MainLoop& loop, Options options) : m_loop(loop), m_options(options) {}

void MainThreadWatchdog::noteActivity()
{
    m_lastActivity = m_loop.now();
    if (m_timer.isValid() || m_starting)
        return;
    m_lastTick = m_lastActivity;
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
    if (stall > 0) {
        m_longest = std::max(m_longest, stall);
        m_longestSinceTaken = std::max(m_longestSinceTaken, stall);
        if (stall > m_options.threshold)
            base::Logger::warn(QStringLiteral("[WATCHDOG] main thread stalled %1 ms").arg(std::lround(stall * 1000)));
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

#pragma once
// Waiting in tests that run the real Qt event loop (the program as composed, its windows).
#include <QCoreApplication>
#include <QDeadlineTimer>

#include <functional>

namespace qb::test {

// Runs the event loop until `condition` holds or `ms` pass; returns the condition.
inline bool waitFor(const std::function<bool()>& condition, int ms = 10000)
{
    QDeadlineTimer deadline(ms);
    while (!condition()) {
        if (deadline.hasExpired())
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    }
    return true;
}

// Lets queued events (layouts, posted work) run a few rounds.
inline void settle()
{
    for (int i = 0; i < 5; ++i)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
}

} // namespace qb::test

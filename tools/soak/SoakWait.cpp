#include "SoakWait.h"

#include <QElapsedTimer>

namespace soak {

void spin(double seconds)
{
    QEventLoop loop;
    QTimer::singleShot(int(seconds * 1000), &loop, &QEventLoop::quit);
    loop.exec();
}

bool waitUntil(const std::function<bool()>& condition, double seconds)
{
    if (condition())
        return true;
    QEventLoop loop;
    QElapsedTimer clock;
    clock.start();
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, &loop, [&] {
        if (condition() || clock.elapsed() > qint64(seconds * 1000))
            loop.quit();
    });
    poll.start(50);
    loop.exec();
    return condition();
}

} // namespace soak

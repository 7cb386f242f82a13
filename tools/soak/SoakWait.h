#pragma once
// Waiting without holding the main thread: the program goes on meanwhile.
#include <QEventLoop>
#include <QTimer>

#include <chrono>
#include <functional>
#include <future>

namespace soak {

// Runs the event loop for `seconds`: the program goes on meanwhile, and the driver never sleeps
// on the main thread (a sleep would count as the program's stall).
void spin(double seconds);

// Runs the event loop until `condition` holds (checked every 50 ms) or `seconds` pass.
bool waitUntil(const std::function<bool()>& condition, double seconds);

// Runs `fn` on a thread of its own while the event loop goes on, and returns what it returns. The
// driver's own X11 round trips (typing through XTest, looking for windows) go through here: on the
// main thread they would hold the program's main thread too, and count as its stalls.
template <typename F>
auto offMain(F fn) -> decltype(fn())
{
    auto result = std::async(std::launch::async, std::move(fn));
    if (result.wait_for(std::chrono::milliseconds(1)) != std::future_status::ready) {
        QEventLoop loop;
        QTimer poll;
        QObject::connect(&poll, &QTimer::timeout, &loop, [&] {
            if (result.wait_for(std::chrono::seconds(0)) == std::future_status::ready)
                loop.quit();
        });
        poll.start(5);
        loop.exec();
    }
    return result.get();
}

} // namespace soak

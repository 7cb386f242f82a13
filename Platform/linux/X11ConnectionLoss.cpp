#include "Platform/linux/X11ConnectionLoss.h"

#include "Base/log/Logger.h"

#include <X11/Xlib.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <thread>

namespace qb::platform::x11 {

namespace {

std::mutex& handlerLock()
{
    static std::mutex lock;
    return lock;
}

// Never destroyed: a thread may report a loss while the process ends.
std::function<void()>& handlerSlot()
{
    static auto* slot = new std::function<void()>();
    return *slot;
}

std::atomic<bool> g_lost{false};

// Called by Xlib, with the display unlocked, every time a call on a broken connection notices it.
int onIOError(Display*)
{
    if (!g_lost.exchange(true)) {
        base::Logger::warn(QStringLiteral("[X11] The connection to the X display broke"));
        std::function<void()> handler;
        {
            std::lock_guard lock(handlerLock());
            handler = handlerSlot();
        }
        if (handler)
            handler();
    }
    return 0;
}

// In place of Xlib's exit(): the call that noticed returns an error. A thread that keeps polling a
// connection that is gone comes back here each time; a short pause keeps it from spinning while
// the program ends.
void onIOErrorExit(Display*, void*)
{
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
}

} // namespace

void setConnectionLossHandler(std::function<void()> handler)
{
    std::lock_guard lock(handlerLock());
    handlerSlot() = std::move(handler);
}

void reportConnectionLoss(_XDisplay* display)
{
    if (!display)
        return;
    static std::once_flag installed;
    std::call_once(installed, [] { XSetIOErrorHandler(onIOError); });
    XSetIOErrorExitHandler(display, onIOErrorExit, nullptr);
}

bool connectionLost()
{
    return g_lost.load();
}

} // namespace qb::platform::x11

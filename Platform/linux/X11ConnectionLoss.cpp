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

// The thread whose call noticed: the handler decides; if it returns, this thread stays here.
[[noreturn]] void lose()
{
    if (!g_lost.exchange(true))
        base::Logger::warn(QStringLiteral("[X11] The connection to the X display broke"));
    std::function<void()> handler;
    {
        std::lock_guard lock(handlerLock());
        handler = handlerSlot();
    }
    if (handler)
        handler();
    for (;;)
        std::this_thread::sleep_for(std::chrono::hours(1));
}

// Called by Xlib, with the display unlocked, when a call on any of the process's connections
// finds it broken.
int onIOError(Display*)
{
    lose();
}

// Called by Xlib after the process-wide handler returned: reached only when a library replaced
// ours with one that returns.
void onIOErrorExit(Display*, void*)
{
    lose();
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

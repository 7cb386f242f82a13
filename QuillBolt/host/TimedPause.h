#pragma once
// The user's timed pause of suggestions: when it ends (a timer on the main loop, the wall clock
// checked now and then and at every wake from sleep, since the loop's timers stop while the
// machine sleeps), and a pause started or ended elsewhere (the tray menu) through the application
// state. Every start or end is passed on through `onChanged`. Main thread only.
#include "Base/runtime/MainLoop.h"
#include "Base/runtime/NotificationCenter.h"

#include <functional>

namespace qb::app {

class AppState;
class SleepWatcher;

class TimedPause {
public:
    // While a pause runs, its end is also checked against the wall clock this often, so a pause
    // that ended while the machine slept ends soon after waking even without a wake signal.
    static constexpr double kWallCheckInterval = 15;

    struct Services {
        base::MainLoop& loop;
        AppState& state;
        SleepWatcher& sleep;
        std::function<void()> onChanged;
    };

    explicit TimedPause(Services services);
    TimedPause(const TimedPause&) = delete;
    TimedPause& operator=(const TimedPause&) = delete;

    // Follows wake-ups and pauses set elsewhere.
    void start();
    // Cancels the timers and the observers (the program quits).
    void stop();
    void pauseFor(double seconds);
    // Until tomorrow morning, local time.
    void pauseUntilTomorrow();
    void end();
    // Ends a pause whose time has come on the wall clock.
    void handleWake();

private:
    void pausedElsewhere();
    void rearmWallCheck();
    double now() const;

    Services m_s;
    base::Timer m_timer;
    base::Timer m_wallCheck;
    base::Subscription m_pausedUntil;
    base::Subscription m_wake;
    // Set while this object writes the pause, so its own write is not taken for one from elsewhere.
    bool m_editing = false;
};

} // namespace qb::app

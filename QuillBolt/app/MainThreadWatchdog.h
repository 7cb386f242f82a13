#pragma once
// How long the main thread stands still. While the program is active, a main-loop timer ticks every
// `period`; a tick that comes later than its period says the thread was held for that long (a tick
// due in the middle of the hold runs once it ends, so the measure is the hold less at most one
// period). The longest is kept, and each hold over `threshold` is logged once as a warning. With
// nothing happening on the main thread for `activeFor` seconds the timer stops, so an idle program
// does not wake for it; the next activity starts it again, the idle time not counted as a hold.
// A hold's line says where its time went: on a CPU (work done on the main thread), queued for a
// CPU (the machine's other load held the thread, not the program) or neither (the thread slept in
// a blocking call), from the thread's scheduler statistics read at every tick.
// Main thread only.
#include "Base/runtime/MainLoop.h"

#include <QObject>

#include <functional>
#include <optional>

namespace qb::app {

class MainThreadWatchdog {
public:
    struct Options {
        double period = 0.02;
        double threshold = 0.05;
        double activeFor = 2.0;
    };

    // Seconds the thread has spent on a CPU and queued for one, since it began.
    struct ThreadTimes {
        double running = 0;
        double waiting = 0;
    };
    using ThreadTimesSource = std::function<std::optional<ThreadTimes>()>;
    // The calling thread's times from /proc/thread-self/schedstat, read through a descriptor kept
    // open (one pread a tick); nothing where the kernel keeps no such statistics.
    static ThreadTimesSource callingThreadTimes();

    // Watches the calling thread, its holds told apart by its scheduler statistics.
    explicit MainThreadWatchdog(base::MainLoop& loop) : MainThreadWatchdog(loop, Options{}, callingThreadTimes()) {}
    // Without a source of times a hold's line gives its length alone.
    MainThreadWatchdog(base::MainLoop& loop, Options options, ThreadTimesSource times = {});
    MainThreadWatchdog(const MainThreadWatchdog&) = delete;
    MainThreadWatchdog& operator=(const MainThreadWatchdog&) = delete;

    // Something ran on the main thread: the watchdog ticks from now on, for `activeFor` seconds more.
    // Cheap enough to call for every event.
    void noteActivity();

    // The longest hold seen, in seconds (0 when none).
    double longestStall() const { return m_longest; }
    // The longest hold since the last call; starts over.
    double takeLongestStall();
    // The longest hold less the time the thread was queued for a CPU in it: what the program
    // itself held (its work, its blocking calls), the machine's load taken out. Equals
    // longestStall() without a source of times.
    double longestStallLessCpuWait() const { return m_longestLessWait; }
    // Whether the timer runs now.
    bool isTicking() const { return m_timer.isValid(); }

private:
    void tick();

    base::MainLoop& m_loop;
    Options m_options;
    ThreadTimesSource m_times;
    std::optional<ThreadTimes> m_lastTimes;
    base::Timer m_timer;
    double m_lastTick = 0;
    double m_lastActivity = 0;
    double m_longest = 0;
    double m_longestSinceTaken = 0;
    double m_longestLessWait = 0;
    bool m_starting = false;
};

// Feeds a watchdog with the main thread's activity: every event the application dispatches to an
// object of the main thread, timers' own events and the making and deletion of objects aside (a
// timer of an idle program, the watchdog's among them, keeps nothing awake). Installed on the application for as long as it lives.
class MainThreadActivityFilter final : public QObject {
public:
    explicit MainThreadActivityFilter(MainThreadWatchdog& watchdog);
    ~MainThreadActivityFilter() override;
    Q_DISABLE_COPY_MOVE(MainThreadActivityFilter)

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    MainThreadWatchdog& m_watchdog;
};

} // namespace qb::app

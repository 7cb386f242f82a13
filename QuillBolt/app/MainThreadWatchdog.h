#pragma once
// How long the main thread stands still. Every turn of the main loop is measured: a turn begins
// when the loop comes out of its wait for events and ends when it goes back to waiting, and what
// ran in between (events, timers' callbacks, the loop's other sources) held the thread for that
// long. The longest is kept, and each turn over `threshold` is logged once as a warning. Nothing
// runs for it between turns: an idle program is not woken for the watchdog, and the time the loop
// waits is no hold.
// A hold's line says where its time went: on a CPU (work done on the main thread), queued for a
// CPU (the machine's other load held the thread, not the program) or neither (the thread slept in
// a blocking call), from the thread's scheduler statistics read as each turn begins and ends.
// Main thread only.
#include "Base/runtime/MainLoop.h"

#include <QObject>

#include <cstdint>
#include <functional>
#include <optional>

namespace qb::app {

class MainThreadWatchdog {
public:
    struct Options {
        double threshold = 0.05;
    };

    // Seconds the thread has spent on a CPU and queued for one, since it began.
    struct ThreadTimes {
        double running = 0;
        double waiting = 0;
    };
    using ThreadTimesSource = std::function<std::optional<ThreadTimes>()>;
    // The calling thread's times from /proc/thread-self/schedstat, read through a descriptor kept
    // open (one pread a read); nothing where the kernel keeps no such statistics.
    static ThreadTimesSource callingThreadTimes();

    // Watches the calling thread, its holds told apart by its scheduler statistics.
    explicit MainThreadWatchdog(base::MainLoop& loop) : MainThreadWatchdog(loop, Options{}, callingThreadTimes()) {}
    // Without a source of times a hold's line gives its length alone.
    MainThreadWatchdog(base::MainLoop& loop, Options options, ThreadTimesSource times = {});
    MainThreadWatchdog(const MainThreadWatchdog&) = delete;
    MainThreadWatchdog& operator=(const MainThreadWatchdog&) = delete;

    // The loop came out of its wait: a turn begins (a turn already begun goes on).
    void turnBegan();
    // The loop is about to wait again: the turn that began last has ended, its length measured.
    void turnEnded();

    // The longest turn seen, in seconds (0 when none).
    double longestStall() const { return m_longest; }
    // The longest turn since the last call; starts over.
    double takeLongestStall();
    // The longest turn less the time the thread was queued for a CPU in it: what the program
    // itself held (its work, its blocking calls), the machine's load taken out. Equals
    // longestStall() without a source of times.
    double longestStallLessCpuWait() const { return m_longestLessWait; }
    // Turns measured so far.
    std::uint64_t turns() const { return m_turns; }

private:
    base::MainLoop& m_loop;
    Options m_options;
    ThreadTimesSource m_times;
    std::optional<double> m_turnStart;
    std::optional<ThreadTimes> m_startTimes;
    double m_longest = 0;
    double m_longestSinceTaken = 0;
    double m_longestLessWait = 0;
    std::uint64_t m_turns = 0;
};

// Tells a watchdog of every turn of the main thread's Qt event loop, for as long as it lives. On
// the GLib event loop (Qt's usual one) it wraps the main context's poll function: the loop waits
// only in it, whichever source (Qt's events and timers, D-Bus, the accessibility library) it serves;
// on Qt's own loop it follows the dispatcher's awake and aboutToBlock signals. One at a time; made
// and destroyed on the main thread once its event dispatcher exists.
class LoopTurnHook {
public:
    explicit LoopTurnHook(MainThreadWatchdog& watchdog);
    ~LoopTurnHook();
    LoopTurnHook(const LoopTurnHook&) = delete;
    LoopTurnHook& operator=(const LoopTurnHook&) = delete;

    // Whether the turns are followed (no event dispatcher: not).
    bool isHooked() const { return m_hooked; }

private:
    bool m_hooked = false;
    bool m_glib = false;
    QMetaObject::Connection m_awake;
    QMetaObject::Connection m_aboutToBlock;
};

} // namespace qb::app

#pragma once
// A main loop on virtual time for tests. Nothing runs until the test drives it: runUntilIdle()
// runs posted work, advance() moves the clock and fires due timers in due order (ties in the
// order they were scheduled). Other threads may post(); the thread that created the loop is the
// "main thread" and is the only one that may schedule, cancel or drive.
//
// A task or timer that throws leaves the loop consistent: the task is already off the queue, a
// repeating timer is already rescheduled, a one-shot timer is already spent. The exception
// propagates out of runUntilIdle()/advance()/runUntil(); an interrupted advance() leaves the clock
// at the due time of the timer that threw.
#include "Base/runtime/Clock.h"
#include "Base/runtime/MainLoop.h"

#include <condition_variable>
#include <deque>
#include <map>
#include <mutex>
#include <thread>

namespace qb::base {

class ManualMainLoop final : public MainLoop {
public:
    ManualMainLoop();
    // Cancels every pending timer (their handles turn invalid) and drops unrun posted work.
    ~ManualMainLoop() override;
    ManualMainLoop(const ManualMainLoop&) = delete;
    ManualMainLoop& operator=(const ManualMainLoop&) = delete;

    void post(std::function<void()> fn) override;
    Timer after(double seconds, std::function<void()> fn) override;
    Timer every(double seconds, std::function<void()> fn) override;
    double now() const override;
    Clock& clock() override { return m_clock; }
    ManualClock& manualClock() { return m_clock; }
    bool isMainThread() const override;

    // Runs posted work (and work it posts) until none is left. Timers not yet due stay. Returns the
    // number of tasks run.
    int runUntilIdle();
    // Moves virtual time forward by `seconds`, firing every timer that falls due on the way at its
    // own due time (the clock reads that time while it runs), draining posted work after each.
    // Work already posted runs first. A timer scheduled on the way that falls due inside the
    // window fires too; a repeating timer is rescheduled from its due time, before it runs.
    void advance(double seconds);
    // Waits in real time for work posted from other threads, running it, until done() is true or
    // the wall timeout passes. Returns done(). For tests that hand work to a SerialQueue.
    bool runUntil(const std::function<bool()>& done, double wallTimeoutSeconds = 10.0);
    // Number of live (valid, not yet due-and-fired) timers.
    int pendingTimerCount() const;
    // Timer firings so far: each is a wake-up the program would pay for while idle.
    int timersFired() const { return m_timersFired; }

private:
    // Due times are compared with this slack so that decimal intervals (0.1 s) summed in binary
    // still land inside a window that ends on the same decimal.
    static constexpr double kDueSlack = 1e-9;

    using Key = std::pair<double, unsigned long long>; // (due time, scheduling sequence)
    struct Scheduled {
        std::shared_ptr<Timer::State> state;
        std::function<void()> fn;
        double origin = 0;   // due time of the first firing
        double interval = 0; // > 0 for repeating timers
        unsigned long long firings = 0;
        Key key;
    };

    Timer schedule(double delay, double interval, std::function<void()> fn);
    void cancelScheduled(const std::shared_ptr<Scheduled>& scheduled);
    bool runOnePosted();
    bool fireNextDue(double limit);

    ManualClock m_clock;
    std::thread::id m_mainThread;
    mutable std::mutex m_mutex; // guards m_posted only; timers are main-thread state
    std::condition_variable m_cv;
    std::deque<std::function<void()>> m_posted;
    std::map<Key, std::shared_ptr<Scheduled>> m_timers;
    unsigned long long m_sequence = 0;
    int m_timersFired = 0;
    // Held weakly by the cancel hooks of handles, which may outlive the loop.
    std::shared_ptr<int> m_alive = std::make_shared<int>(0);
};

} // namespace qb::base

#pragma once
// A main loop on virtual time for tests. Nothing runs until the test drives it: runUntilIdle()
// runs posted work, advance() moves the clock and fires due timers in due order (ties in the
// order they were scheduled). Other threads may post(); the thread that created the loop is the
// "main thread".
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
    ~ManualMainLoop() override;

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
    void advance(double seconds);
    // Waits in real time for work posted from other threads, running it, until done() is true or
    // the wall timeout passes. Returns done(). For tests that hand work to a SerialQueue.
    bool runUntil(const std::function<bool()>& done, double wallTimeoutSeconds = 10.0);
    // Number of live (valid, not yet due-and-fired) timers.
    int pendingTimerCount() const;

private:
    struct Entry {
        std::shared_ptr<Timer::State> state;
        std::function<void()> fn;
        double interval = 0; // > 0 for repeating timers
    };
    bool runOnePosted();
    bool fireNextDue(double limit);

    ManualClock m_clock;
    std::thread::id m_mainThread;
    mutable std::mutex m_mutex;
    std::condition_variable m_cv;
    std::deque<std::function<void()>> m_posted;
    // Keyed by (due time, sequence) so ties fire in scheduling order.
    std::map<std::pair<double, unsigned long long>, Entry> m_timers;
    unsigned long long m_sequence = 0;
};

} // namespace qb::base

#pragma once
// The main thread's loop as the engine sees it. Production runs on the Qt event loop
// (QtMainLoop); tests use ManualMainLoop with virtual time. Engine code never uses QTimer itself.
#include <functional>
#include <memory>

namespace qb::base {

class Clock;

// Handle of a scheduled timer. Move-only; destroying a valid handle cancels the timer, so keep it
// as a member of the object the timer calls. Assigning a new timer to a handle cancels the one it
// held. cancel(), isValid() and destruction are main-thread only; a handle may outlive its loop.
class [[nodiscard]] Timer {
public:
    struct State;
    Timer() = default;
    explicit Timer(std::shared_ptr<State> state);
    Timer(Timer&&) noexcept = default;
    Timer& operator=(Timer&& other) noexcept;
    Timer(const Timer&) = delete;
    Timer& operator=(const Timer&) = delete;
    ~Timer();

    // Stops the timer; it will not fire again. Safe to call on an invalid or fired timer.
    void cancel();
    // True while the timer may still fire: a one-shot timer that has not fired or been cancelled,
    // or a repeating timer that has not been cancelled.
    bool isValid() const;

private:
    friend class MainLoop; // postAfter() lets go of a handle without cancelling
    std::shared_ptr<State> m_state;
};

// Shared between a Timer handle and the loop that runs it. Main thread only.
struct Timer::State {
    bool cancelled = false;
    bool fired = false;      // one-shot timers only
    bool repeating = false;
    // Set by the loop: releases the scheduled work when the handle cancels. The loop clears it once
    // the timer is gone (a one-shot that fired, a loop that was destroyed), so it never dangles.
    std::function<void()> onCancel;
};

class MainLoop {
public:
    static constexpr double kMinimumInterval = 0.001;

    virtual ~MainLoop() = default;

    // Runs fn on the main thread after everything already posted. Any thread.
    virtual void post(std::function<void()> fn) = 0;
    // Runs fn once on the main thread `seconds` from now (negative counts as 0). Main thread only.
    virtual Timer after(double seconds, std::function<void()> fn) = 0;
    // Runs fn every `seconds` on the main thread until the handle is cancelled or destroyed.
    // Intervals under kMinimumInterval are raised to it, so a repeating timer never spins.
    // Main thread only.
    virtual Timer every(double seconds, std::function<void()> fn) = 0;
    // Fire-and-forget variant of after(): cannot be cancelled. Main thread only.
    void postAfter(double seconds, std::function<void()> fn);

    // Monotonic seconds of the loop's clock. Any thread.
    virtual double now() const = 0;
    virtual Clock& clock() = 0;
    // True on the thread that runs this loop.
    virtual bool isMainThread() const = 0;
};

} // namespace qb::base

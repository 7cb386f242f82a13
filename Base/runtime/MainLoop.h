#pragma once
// The main thread's loop as the engine sees it. Production runs on the Qt event loop
// (QtMainLoop); tests use ManualMainLoop with virtual time. Engine code never uses QTimer itself.
#include <functional>
#include <memory>

namespace qb::base {

class Clock;

// Handle of a scheduled timer. Move-only; destroying a valid handle cancels the timer, so keep it
// as a member of the object the timer calls. cancel() and isValid() are main-thread only.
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
    std::shared_ptr<State> m_state;
};

// Shared between a Timer handle and the loop that runs it.
struct Timer::State {
    bool cancelled = false;
    bool fired = false;      // one-shot timers only
    bool repeating = false;
};

class MainLoop {
public:
    virtual ~MainLoop() = default;

    // Runs fn on the main thread after everything already posted. Any thread.
    virtual void post(std::function<void()> fn) = 0;
    // Runs fn once on the main thread `seconds` from now. Main thread only.
    virtual Timer after(double seconds, std::function<void()> fn) = 0;
    // Runs fn every `seconds` on the main thread until the handle is cancelled or destroyed.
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

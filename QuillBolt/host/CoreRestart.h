#pragma once
// Replaces the running engine with a new one, one at a time: the old engine is drained first and
// the new one made once it has stopped, or after a watchdog when its drain never ends (its memory
// then frees only if its queue ever returns). A restart asked while one runs is done once more
// after it. Also the short debounce that folds a burst of settings changes into one restart.
// Main thread only; every timer is a member, and a drain that answers after its restart was
// abandoned, or after this object is gone, is ignored.
#include "Base/runtime/MainLoop.h"

#include <cstdint>
#include <functional>
#include <memory>

namespace qb::app {

class CoreRestart {
public:
    static constexpr double kWatchdogSeconds = 10;
    static constexpr double kDebounce = 0.5;

    // idle: no restart; draining: the old engine is stopping; creating: the new one is being made.
    enum class State { idle, draining, creating };

    struct Services {
        base::MainLoop& loop;
        // Whether there is an engine to drain now.
        std::function<bool()> hasEngine;
        // Stops the engine; the completion runs on the main thread once its model work stopped.
        std::function<void(std::function<void()> stopped)> stopEngine;
        // Makes and starts the new engine.
        std::function<void()> createEngine;
    };

    explicit CoreRestart(Services services);
    CoreRestart(const CoreRestart&) = delete;
    CoreRestart& operator=(const CoreRestart&) = delete;

    // Restarts now, or once more after the restart under way.
    void restart();
    // Restarts after the debounce; a later call moves the restart later.
    void schedule();
    // A scheduled restart is done now instead.
    void restartNow();
    // Cancels the debounce and the watchdog (the program quits).
    void cancel();
    State state() const { return m_state; }
    bool isRestarting() const { return m_state != State::idle; }

private:
    void drained(std::uint64_t token);
    void watchdogFired(std::uint64_t token);
    void create();

    Services m_s;
    State m_state = State::idle;
    bool m_pending = false;
    // Tells the drain of the restart under way from one given up on.
    std::uint64_t m_token = 0;
    base::Timer m_debounce;
    base::Timer m_watchdog;
    std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);
};

} // namespace qb::app

#pragma once
// Starts the desktop program over a few turns of the Qt event loop rather than in the turn that
// composed it, so the loop gets between the steps and no step holds the main thread as long as
// all would. Zero timers, not posted calls: timers fire in the order they fall due, so what the
// loop has due already (input, the watchdog's tick) goes first.
//
// The desktop the engines run on (its X11 connections and accessibility backend) is chosen in one
// turn, the program started in the next. The backend takes over the connection to the
// accessibility bus begun as the toolkit came up; while that is still being made (the bus's
// launcher and registry start on demand in a new session), the loop keeps turning rather than
// waiting for it in the turn that chooses, for at most kConnectionWaitMs. Main thread only.
#include <QElapsedTimer>
#include <QTimer>

#include <functional>

namespace qb::app {

class DesktopStart {
public:
    static constexpr int kConnectionCheckMs = 5;
    static constexpr qint64 kConnectionWaitMs = 3000;

    // waitingForBus → (chooseDesktop) → starting → (start, then started) → started.
    enum class State { waitingForBus, starting, started };

    struct Steps {
        std::function<void()> chooseDesktop;
        std::function<void()> start;
        std::function<void()> started; // may be empty
    };

    explicit DesktopStart(Steps steps);
    DesktopStart(const DesktopStart&) = delete;
    DesktopStart& operator=(const DesktopStart&) = delete;

    State state() const { return m_state; }

private:
    void turn();

    Steps m_steps;
    State m_state = State::waitingForBus;
    QTimer m_timer;
    QElapsedTimer m_since;
};

} // namespace qb::app

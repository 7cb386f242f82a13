#pragma once
// The production main loop over the Qt event loop of the thread that creates it (the GUI thread).
// Posted work and timers belong to a private context object: destroying the loop stops every timer
// and drops posted work that has not run yet. Tasks must not throw: Qt's event loop does not
// carry exceptions.
#include "Base/runtime/MainLoop.h"

#include <QObject>
#include <QPointer>

namespace qb::base {

class QtMainLoop final : public MainLoop {
public:
    // `clock` defaults to Clock::system(). Must be created on the thread that runs the Qt loop.
    // Threads that post must be done posting before the loop is destroyed.
    explicit QtMainLoop(Clock* clock = nullptr);
    ~QtMainLoop() override;
    QtMainLoop(const QtMainLoop&) = delete;
    QtMainLoop& operator=(const QtMainLoop&) = delete;

    void post(std::function<void()> fn) override;
    Timer after(double seconds, std::function<void()> fn) override;
    Timer every(double seconds, std::function<void()> fn) override;
    double now() const override;
    Clock& clock() override { return *m_clock; }
    bool isMainThread() const override;
    // Runs the work posted so far, and what that work posts meanwhile, without running an event
    // loop: nothing else queued for the thread runs, and no timer fires. For an ending in which
    // Qt's loop may not run. The loop's thread only.
    void runPosted();

private:
    Timer schedule(double seconds, bool repeating, std::function<void()> fn);

    Clock* m_clock;
    QObject* m_context; // lives on the loop's thread; owns the QTimers
};

} // namespace qb::base

#pragma once
// The production main loop over the Qt event loop of the thread that creates it (the GUI thread).
#include "Base/runtime/MainLoop.h"

#include <QObject>
#include <QPointer>

namespace qb::base {

class QtMainLoop final : public MainLoop {
public:
    // `clock` defaults to Clock::system(). Must be created on the thread that runs the Qt loop.
    explicit QtMainLoop(Clock* clock = nullptr);
    ~QtMainLoop() override;

    void post(std::function<void()> fn) override;
    Timer after(double seconds, std::function<void()> fn) override;
    Timer every(double seconds, std::function<void()> fn) override;
    double now() const override;
    Clock& clock() override { return *m_clock; }
    bool isMainThread() const override;

private:
    Clock* m_clock;
    QObject* m_context; // lives on the loop's thread; owns the QTimers
};

} // namespace qb::base

#pragma once
// Animates a window's alpha on the main loop, so virtual time drives it in tests. One animation at
// a time: starting another supersedes the running one, whose completion then never runs.
#include "Base/runtime/MainLoop.h"

#include <functional>
#include <memory>

namespace qb::core {

class AlphaAnimator {
public:
    enum class Curve { easeIn, easeOut };
    AlphaAnimator(base::MainLoop& loop, std::function<void(double)> apply) : m_loop(loop), m_apply(std::move(apply)) {}

    // Alpha from `from` to `to` over `seconds`; `completion` runs once the end value is applied.
    void animate(double from, double to, double seconds, Curve curve, std::function<void()> completion = {});
    // Stops the running animation where it is; its completion never runs.
    void cancel();
    bool isRunning() const { return m_timer.isValid(); }

    static double ease(Curve curve, double t);

private:
    base::MainLoop& m_loop;
    std::function<void(double)> m_apply;
    base::Timer m_timer;
    std::shared_ptr<int> m_generation = std::make_shared<int>(0);
};

} // namespace qb::core

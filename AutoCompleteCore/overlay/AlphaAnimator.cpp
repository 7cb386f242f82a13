#include "AutoCompleteCore/overlay/AlphaAnimator.h"

#include <algorithm>

namespace qb::core {

double AlphaAnimator::ease(Curve curve, double t)
{
    t = std::clamp(t, 0.0, 1.0);
    return curve == Curve::easeIn ? t * t : 1 - (1 - t) * (1 - t);
}

void AlphaAnimator::animate(double from, double to, double seconds, Curve curve, std::function<void()> completion)
{
    cancel();
    const int generation = ++*m_generation;
    const double start = m_loop.now();
    m_apply(from);
    auto step = [this, from, to, seconds, curve, start, generation, completion = std::move(completion)] {
        if (*m_generation != generation)
            return;
        const double t = seconds > 0 ? (m_loop.now() - start) / seconds : 1;
        if (t < 1) {
            m_apply(from + (to - from) * ease(curve, t));
            return;
        }
        // Cancelling the timer may destroy this closure: take what is needed first.
        AlphaAnimator* self = this;
        std::function<void()> done = completion;
        self->m_apply(to);
        ++*self->m_generation;
        self->m_timer.cancel();
        if (done)
            done();
    };
    m_timer = m_loop.every(1.0 / 120, std::move(step));
}

void AlphaAnimator::cancel()
{
    ++*m_generation;
    m_timer.cancel();
}

} // namespace qb::core

#include "AutoCompleteCore/input/KeyboardWait.h"

#include <algorithm>
#include <cmath>
#include <utility>

namespace qb::core {

struct KeyboardWait::Waiting::State {
    const platform::KeySynthesis& keys;
    base::MainLoop& loop;
    int attemptsLeft;
    std::function<void(bool)> then;
    base::Timer next;

    // Goes on after an ask that found the keyboard `free` or not.
    static void answered(const std::shared_ptr<State>& s, bool free)
    {
        if (!free && s->attemptsLeft-- > 0) {
            // The timer holds the state only weakly: the handle is its one owner.
            s->next = s->loop.after(intervalMicros / 1e6, [weak = std::weak_ptr<State>(s)] {
                if (const auto self = weak.lock())
                    answered(self, self->keys.keyboardFree());
            });
            return;
        }
        if (const auto then = std::exchange(s->then, nullptr))
            then(free);
    }
};

int KeyboardWait::attemptsWithin(double limitSeconds)
{
    return std::max(0, int(std::lround(limitSeconds * 1e6 / intervalMicros)));
}

bool KeyboardWait::Waiting::isWaiting() const { return m_state && m_state->then; }

KeyboardWait::Waiting& KeyboardWait::Waiting::operator=(Waiting&& other) noexcept
{
    if (this != &other) {
        if (m_state)
            m_state->next.cancel();
        m_state = std::move(other.m_state);
    }
    return *this;
}

KeyboardWait::Waiting::~Waiting()
{
    if (m_state)
        m_state->next.cancel();
}

KeyboardWait::Waiting KeyboardWait::whenFree(const platform::KeySynthesis& keys, base::MainLoop& loop, double limitSeconds,
                                             std::function<void(bool)> then)
{
    Waiting waiting;
    if (keys.keyboardFree()) {
        then(true);
        return waiting;
    }
    waiting.m_state = std::make_shared<Waiting::State>(Waiting::State{keys, loop, attemptsWithin(limitSeconds), std::move(then), {}});
    Waiting::State::answered(waiting.m_state, false);
    return waiting;
}

bool KeyboardWait::waitOnWorker(const platform::KeySynthesis& keys, double limitSeconds, const std::function<bool()>& stillWanted,
                                const std::function<void(std::uint32_t)>& sleepMicros)
{
    const int attempts = attemptsWithin(limitSeconds);
    for (int i = 0;; ++i) {
        if (stillWanted && !stillWanted())
            return false;
        if (keys.keyboardFree())
            return true;
        if (i >= attempts)
            return false;
        sleepMicros(intervalMicros);
    }
}

} // namespace qb::core

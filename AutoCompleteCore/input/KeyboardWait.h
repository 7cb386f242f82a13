#pragma once
// Waiting for the keyboard: while the system's own key taps hold it grabbed to decide on a press,
// a key posted would reach the grab, not the application (KeySynthesis::keyboardFree says which).
// Everything that posts keys of its own (the paste chord, typed text, a press handed back) waits
// here, by one rule: ask at once, then again every `interval`, at most `attempts` times more; the
// keyboard still grabbed then is given up on, and the caller decides what that means for it.
//
// On the main thread the wait runs on the loop (the main thread never sleeps on a grab); on a
// worker queue it sleeps in place between the asks.
#include "Base/runtime/MainLoop.h"
#include "Platform/KeySynthesis.h"

#include <cstdint>
#include <functional>
#include <memory>

namespace qb::core {

class KeyboardWait {
public:
    // How long a key waits for the taps' grab by default, and how often it asks.
    static constexpr double defaultLimit = 1.0;
    static constexpr std::uint32_t intervalMicros = 5000;

    // The asks after the first that fit in `limitSeconds`.
    static int attemptsWithin(double limitSeconds);

    // A wait on the loop. Move-only; destroying it (or assigning another) cancels the wait, and
    // its answer never comes. Main thread only.
    class [[nodiscard]] Waiting {
    public:
        Waiting() = default;
        bool isWaiting() const;

    private:
        friend class KeyboardWait;
        struct State;
        std::shared_ptr<State> m_state;

    public:
        Waiting(Waiting&&) noexcept = default;
        Waiting& operator=(Waiting&&) noexcept;
        ~Waiting();
    };

    // Main thread: `then(true)` before this returns when the keyboard is free now; else `then`
    // later from the loop, with true once it is free, false when it is still grabbed after
    // `limitSeconds`. Keep the handle for as long as the answer is wanted.
    static Waiting whenFree(const platform::KeySynthesis& keys, base::MainLoop& loop, double limitSeconds,
                            std::function<void(bool free)> then);

    // A worker thread: the same rule, sleeping through `sleepMicros` between the asks. False when
    // the keyboard stayed grabbed, or at once when `stillWanted` answers false before an ask.
    static bool waitOnWorker(const platform::KeySynthesis& keys, double limitSeconds, const std::function<bool()>& stillWanted,
                             const std::function<void(std::uint32_t micros)>& sleepMicros);
};

} // namespace qb::core

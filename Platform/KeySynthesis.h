#pragma once
// Synthesised keyboard events posted to one process, the way the system types accepted text and
// pastes it. Every event the system posts carries synthesizedEventSourceTag in its source
// user-data field, so the system's own key tap lets it pass untouched.
#include <QString>

#include <cstdint>

namespace qb::platform {

// The fixed tag of the system's own key events ("QBLT").
inline constexpr std::int64_t synthesizedEventSourceTag = 0x51424C54;

struct SynthesizedKeyEvent {
    int keyCode = 0;
    bool keyDown = true;
    std::uint64_t flags = 0;      // modifier bits (see EventTap.h)
    QString unicodeString;        // replaces what the key would type; empty: the key's own text
    std::int64_t sourceUserData = synthesizedEventSourceTag;
};

class KeySynthesis {
public:
    virtual ~KeySynthesis() = default;
    // Posts the event to the process `pid` (not to the global event stream). False when the event
    // could not be created or posted. Any thread; never blocks on the main thread.
    //
    // A key-up is never refused for the keyboard's sake: a key this system pressed always comes up.
    virtual bool postToPid(int pid, const SynthesizedKeyEvent& event) = 0;
    // Presses `keyCode` with the modifiers of `flags` held around it and lets every key up again,
    // as one piece no other program's key can come between (the paste chord, a Return, a space).
    // All or nothing: refused before anything is pressed when it cannot be posted whole, and true
    // only when every key went down and is up again. Any thread; on the main thread it never
    // waits for the keyboard (see keyboardFree).
    virtual bool postChord(int pid, int keyCode, std::uint64_t flags)
    {
        SynthesizedKeyEvent down;
        down.keyCode = keyCode;
        down.flags = flags;
        if (!postToPid(pid, down))
            return false;
        SynthesizedKeyEvent up = down;
        up.keyDown = false;
        return postToPid(pid, up);
    }
    // Whether a key pressed now reaches an application: false while the system's own key taps hold
    // the keyboard grabbed to decide on a press (a key pressed then would reach the grab). Presses
    // wait for the grab to end (at most a second), except on the main thread, where they are
    // refused at once: callers there ask again on a timer rather than wait. Any thread; never
    // blocks.
    virtual bool keyboardFree() const { return true; }
};

} // namespace qb::platform

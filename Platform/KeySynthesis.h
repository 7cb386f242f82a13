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
    virtual bool postToPid(int pid, const SynthesizedKeyEvent& event) = 0;
    // Whether a key posted now reaches an application: false while the system's own key taps hold
    // the keyboard grabbed to decide on a press (a key posted then would reach the grab, and a key
    // event is then refused). Callers on the main thread ask again on a timer rather than wait.
    // Any thread; never blocks.
    virtual bool keyboardFree() const { return true; }
};

} // namespace qb::platform

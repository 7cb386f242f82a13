#pragma once
// Key synthesis on X11 through XTest. An event is posted only while the window the window manager
// calls active belongs to the target process (_NET_WM_PID): XTest types into whatever has focus,
// so this is how "post to a process" is kept. Characters the layout has no key for are typed
// through spare keycodes mapped to their Unicode keysyms, as many at once as there are spares
// (up to 96), so a client reads each press with the mapping it was typed with; a spare is only
// mapped again once the window typed into has answered a ping sent after the presses on it (see
// x11keys::planSpareTyping and the barrier in the source).
//
// Every posted press and release is written to the ledger first, so the key taps recognise the
// system's own events among the XTest device's (tests and other tools use XTest too) and give
// them the synthesised-event tag.
#include "Platform/EventTap.h"
#include "Platform/KeySynthesis.h"

#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <vector>

namespace qb::platform {

// Presses and releases this process posted and the taps have not seen yet. Any thread.
//
// It also carries whether the key taps hold the keyboard grabbed while they decide on a press:
// keys posted meanwhile would go to the grab, not to the application, so the synthesis holds them
// back until the grab is gone.
class X11SyntheticKeyLedger {
public:
    void note(unsigned int xKeyCode, bool press);
    // True (and the entry is taken) when the event is one this process posted within the last
    // few seconds.
    bool claim(unsigned int xKeyCode, bool press);

    // Set by the taps from before a grabbed press is offered until the server has released the
    // grab it activated.
    void setKeyboardGrabbed(bool grabbed);
    // Whether the taps hold no grab now. Never blocks.
    bool keyboardFree();
    // Waits until the taps hold no grab, at most `timeoutSeconds`; true when none is held. Never
    // on the main thread (it asks keyboardFree on a timer instead).
    bool waitUntilKeyboardFree(double timeoutSeconds);

    // The chords the taps hold passive grabs on, set by the taps whenever they change them: a
    // press of one goes to the taps before the application (they pass the system's own on).
    void setGrabbedChords(std::vector<KeyChord> chords);
    std::vector<KeyChord> grabbedChords();
    // Waits until the taps have taken the system's own press of `xKeyCode` and let the grab it
    // activated go, at most `timeoutSeconds`; true when they have.
    bool waitUntilPressPassedThroughGrab(unsigned int xKeyCode, double timeoutSeconds);

private:
    struct Entry {
        unsigned int keyCode;
        bool press;
        double at;
    };
    std::mutex m_mutex;
    std::condition_variable m_grabReleased; // a grab ended, or a press was claimed
    int m_grabs = 0;
    std::deque<Entry> m_entries;
    std::vector<KeyChord> m_grabbedChords;
};

class X11KeySynthesis final : public KeySynthesis {
public:
    // Fails (nullptr) when the display cannot be opened or has no XTest extension.
    static std::unique_ptr<X11KeySynthesis> open(std::shared_ptr<X11SyntheticKeyLedger> ledger, const QString& display = {});
    ~X11KeySynthesis() override;

    // A key-down with a Unicode string types the whole string (press and release of each
    // character); its key-up is then a no-op. Without one, the key's down or up is posted with the
    // modifiers of `flags` held around it.
    //
    // The taps' grab is one rule (State::mayPress): while the taps hold the keyboard grabbed, a
    // press waits for the grab to end, at most a second, and fails when it does not; on the main
    // thread it is refused at once (the main thread asks keyboardFree on a timer first). A release
    // is never refused. A string is typed on the typing queue: the grab is looked at again before
    // every key of it, since a run with barriers can take seconds and the user may press a grabbed
    // key meanwhile (what was typed before a failure stays, for the read-back to judge).
    bool postToPid(int pid, const SynthesizedKeyEvent& event) override;
    // The whole chord inside one server grab, the keyboard's state read back (see the source).
    // Refused, nothing sent, while a key the taps grab is down (the user's press on its way
    // through their grab). A chord the taps grab themselves is confirmed once they have passed it
    // on, which this waits for (at most a second, on any thread: the taps answer the system's own
    // presses at once).
    bool postChord(int pid, int keyCode, std::uint64_t flags) override;
    // False while the taps hold the keyboard grabbed, and while a key they grab is down.
    bool keyboardFree() const override;

    struct State;

private:
    explicit X11KeySynthesis(std::unique_ptr<State> state);
    std::unique_ptr<State> m_state;
};

} // namespace qb::platform

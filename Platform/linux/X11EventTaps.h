#pragma once
// Global key taps on X11. Every key press of the session is seen through XInput 2 raw events on
// the root window, read on a monitor thread with its own connection; such events can only be
// watched. A tap may consume only the keys handed to setConsumableKeys: those are grabbed
// (XGrabKey with every Caps Lock / Num Lock variant, keyboard frozen until the tap decides) and
// each grabbed press goes through the active taps in order; a consumed press goes no further, a
// passed one is replayed to the focused window (XAllowEvents ReplayKeyboard), so no key is lost or
// doubled. The taps' thread (createTapThread) is the monitor thread itself: a tap attached to it
// is told and asked there, in the server's order, so a held press never waits for another thread
// to be scheduled. A tap on the main loop that leaves a grabbed press unanswered for 500 ms has it
// passed and replayed; its fate tells the tap, answering later, that the press is gone. Every other press reaches the
// application; taps see it with a fate already passed. The engine grabs its accept and dismiss
// keys only while a suggestion is visible, so ordinary typing never goes through a grab.
//
// A modifier key alone (Shift, Control, Alt, Super, the locks) is not a key press: taps see it as
// a flags change.
//
// Presses the system posted itself (claimed from the key synthesis ledger, from the XTest device)
// carry the synthesised-event tag. Mouse-down monitors see raw button presses.
#include "Base/runtime/MainLoop.h"
#include "Platform/EventTap.h"

#include <memory>
#include <vector>

namespace qb::platform {

class X11SyntheticKeyLedger;

class X11EventTaps final : public EventTaps {
public:
    // Fails (nullptr) when the display cannot be opened or lacks XInput 2.2.
    static std::unique_ptr<X11EventTaps> open(base::MainLoop& loop, std::shared_ptr<X11SyntheticKeyLedger> ledger,
                                              const QString& display = {});
    ~X11EventTaps() override;

    std::unique_ptr<EventTap> createTap(const EventTapOptions& options, TapCallback callback) override;
    EventTapRunLoop& mainRunLoop() override;
    std::unique_ptr<EventTapThread> createTapThread(const QString& name) override;
    base::Subscription addGlobalMouseDownMonitor(std::uint64_t eventMask,
                                                 std::function<void(const InputEvent&)> handler) override;

    // Every grab released when empty. Applied by the monitor thread before it reads the next event.
    void setConsumableKeys(std::vector<KeyChord> keys) override;
    // The keys whose grabs are in place now. Any thread.
    std::vector<KeyChord> grabbedKeys() const;

    // How long held presses waited for the taps' answers, from the question to the answer (or to
    // the end of the budget): the count, the slowest, and those that got no answer in time, with
    // the part spent before the tap's thread reached the question. Any thread.
    struct AnswerTimes {
        int asked = 0;
        int unanswered = 0;
        double slowestMs = 0;
        double slowestReachMs = 0; // of the slowest: until the tap's thread began deciding
        double lastMs = 0;
    };
    AnswerTimes answerTimes() const;

    struct Monitor;

private:
    explicit X11EventTaps(std::shared_ptr<Monitor> monitor);
    std::shared_ptr<Monitor> m_monitor;
};

} // namespace qb::platform

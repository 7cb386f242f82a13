#pragma once
// Global key taps on X11. Every key press of the session is seen through XInput 2 raw events on
// the root window, read on a monitor thread with its own connection; such events can only be
// watched. A tap may consume only the keys handed to setConsumableKeys: those are grabbed
// (XGrabKey with every Caps Lock / Num Lock variant, keyboard frozen until the tap decides) and
// each grabbed press goes through the active taps in order; a consumed press goes no further, a
// passed one is replayed to the focused window (XAllowEvents ReplayKeyboard), so no key is lost or
// doubled. The engine grabs its accept and dismiss keys only while a suggestion is visible, so
// ordinary typing never goes through a grab.
//
// Presses the system posted itself (claimed from the key synthesis ledger, from the XTest device)
// carry the synthesised-event tag. Mouse-down monitors see raw button presses.
#include "Base/runtime/MainLoop.h"
#include "Platform/EventTap.h"

#include <memory>
#include <vector>

namespace qb::platform {

class X11SyntheticKeyLedger;

struct KeyChord {
    int keyCode = 0;          // virtual key code
    std::uint64_t flags = 0;  // modifier bits that must be held (exactly)
    friend bool operator==(const KeyChord&, const KeyChord&) = default;
};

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

    // The keys active taps may consume from now on (empty: none, every grab released). Any thread;
    // applied by the monitor thread before it reads the next event.
    void setConsumableKeys(std::vector<KeyChord> keys);
    // The keys whose grabs are in place now. Any thread.
    std::vector<KeyChord> grabbedKeys() const;

    struct Monitor;

private:
    explicit X11EventTaps(std::shared_ptr<Monitor> monitor);
    std::shared_ptr<Monitor> m_monitor;
};

} // namespace qb::platform

#pragma once
// Global input event taps: an active tap sees key presses of the whole session before any
// application does and may consume them; a listen-only tap only watches. Taps run on a run loop
// of their own choosing (the main loop or a dedicated tap thread), so a busy main thread never
// delays typing. Also the global mouse-down monitor.
#include "Base/runtime/NotificationCenter.h"

#include <QPointF>
#include <QString>

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

namespace qb::platform {

// Event types, numbered as the platform numbers them (masks are 1 << type).
enum class EventType : std::uint32_t {
    leftMouseDown = 1,
    rightMouseDown = 3,
    keyDown = 10,
    keyUp = 11,
    flagsChanged = 12,
    otherMouseDown = 25,
    // Told to a tap's callback (whatever its mask) when the system has disabled the tap.
    tapDisabledByTimeout = 0xFFFFFFFE,
    tapDisabledByUserInput = 0xFFFFFFFF,
};

constexpr std::uint64_t eventMaskBit(EventType type) { return std::uint64_t(1) << std::uint32_t(type); }
inline constexpr std::uint64_t keyDownEventMask = 0x400;
inline constexpr std::uint64_t mouseDownEventMask = 0x200000A; // left, right and other buttons

// Modifier flag bits; engine comparisons mask with modifierMask.
namespace modifier {
inline constexpr std::uint64_t shift = 0x20000;
inline constexpr std::uint64_t control = 0x40000;
inline constexpr std::uint64_t option = 0x80000;
inline constexpr std::uint64_t command = 0x100000;
inline constexpr std::uint64_t mask = 0x1E0000;
} // namespace modifier

// Virtual key codes the engine names.
namespace keycode {
inline constexpr int a = 0;
inline constexpr int v = 9;
inline constexpr int returnKey = 36;
inline constexpr int tab = 48;
inline constexpr int space = 49;
inline constexpr int deleteBackward = 51;
inline constexpr int escape = 53;
inline constexpr int command = 55;
inline constexpr int shift = 56;
inline constexpr int option = 58;
inline constexpr int leftArrow = 123;
inline constexpr int rightArrow = 124;
inline constexpr int downArrow = 125;
inline constexpr int upArrow = 126;
} // namespace keycode

// A key with the modifiers held exactly (modifier bits as above).
struct KeyChord {
    int keyCode = 0;
    std::uint64_t flags = 0;
    friend bool operator==(const KeyChord&, const KeyChord&) = default;
};

// Whether one key press is taken by a tap or reaches the application, settled once between the
// taps and the desktop, from any thread. A tap takes the press before it acts on consuming it;
// the desktop passes it before the application may see it. So a press the desktop could not hold
// back (it was never held) or stopped waiting for (the answer came too late) is never acted on,
// and a taken press never reaches the application.
class KeyPressFate {
public:
    enum class State { open, taken, passed };
    explicit KeyPressFate(State initial = State::open) : m_state(initial) {}
    // True when the press is taken now or was already; false when it was passed.
    bool take() { return settle(State::taken); }
    // True when the press is passed now or was already; false when a tap took it.
    bool pass() { return settle(State::passed); }
    State state() const { return m_state.load(); }

private:
    bool settle(State to)
    {
        State expected = State::open;
        return m_state.compare_exchange_strong(expected, to) || expected == to;
    }
    std::atomic<State> m_state;
};

// One input event as a tap sees it.
struct InputEvent {
    EventType type = EventType::keyDown;
    int keyCode = 0;             // keyboard events
    std::uint64_t flags = 0;     // modifier bits
    QString text;                // the Unicode string the key produces (may be longer than 4 units)
    std::int64_t sourceUserData = 0; // the event source's user-data field; the system's own posts carry its tag
    QPointF location;            // mouse events, global top-left points
    double timestamp = 0;        // monotonic seconds
    // Key presses: settles whether the press can still be taken. Without one the desktop waits
    // for the tap's answer and honours it.
    std::shared_ptr<KeyPressFate> fate;

    // The Unicode string as a tap reads it: at most 4 UTF-16 units.
    QString unicodeString() const { return text.left(4); }
    // Takes the press for a tap about to act on consuming it; false when the application receives
    // it (the tap must then treat it as passed).
    bool take() const { return !fate || fate->take(); }
};

enum class TapDisposition { pass, consume };

// Where tap callbacks run.
class EventTapRunLoop {
public:
    virtual ~EventTapRunLoop() = default;
    // Runs fn on this run loop, after what is already scheduled there. Any thread.
    virtual void perform(std::function<void()> fn) = 0;
};

// A named thread that runs a run loop for taps, at the highest interactive priority.
class EventTapThread : public EventTapRunLoop {
public:
    // Starts the thread once; returns when its run loop is ready.
    virtual void start() = 0;
    // Stops the run loop and waits up to `timeoutSeconds` for the thread to end. True when it
    // ended in time or never ran.
    virtual bool stop(double timeoutSeconds) = 0;
    virtual bool isRunning() const = 0;
};

// One installed tap. Destroying it removes it.
class EventTap {
public:
    virtual ~EventTap() = default;
    // Attaches the tap to a run loop; its callback runs there from then on. Detached taps see
    // nothing. Attaching again moves it.
    virtual void attach(EventTapRunLoop& runLoop) = 0;
    virtual void detach() = 0;
    virtual void setEnabled(bool enabled) = 0;
    virtual bool isEnabled() const = 0;
};

struct EventTapOptions {
    std::uint64_t eventMask = keyDownEventMask;
    bool listenOnly = false;  // a listen-only tap cannot consume; its disposition is ignored
    bool headInsert = true;   // placed ahead of the taps already installed
};

class EventTaps {
public:
    // Runs on the tap's run loop; returns whether the event goes on. Must not wait for the main
    // thread.
    using TapCallback = std::function<TapDisposition(const InputEvent& event)>;

    virtual ~EventTaps() = default;

    // A new tap, created disabled and detached; nullptr when the system refuses (usually a missing
    // accessibility permission).
    virtual std::unique_ptr<EventTap> createTap(const EventTapOptions& options, TapCallback callback) = 0;
    // The main thread's run loop.
    virtual EventTapRunLoop& mainRunLoop() = 0;
    virtual std::unique_ptr<EventTapThread> createTapThread(const QString& name) = 0;
    // Mouse-down events in other applications (mask as for taps), reported on the main loop.
    virtual base::Subscription addGlobalMouseDownMonitor(std::uint64_t eventMask,
                                                         std::function<void(const InputEvent&)> handler) = 0;
    // The key presses active taps may take from now on (empty: none). Every other press reaches
    // the application whatever a tap answers; a tap still sees it, with a fate already passed.
    // Any thread; a desktop may apply it a moment later.
    virtual void setConsumableKeys(std::vector<KeyChord> keys) = 0;
};

} // namespace qb::platform

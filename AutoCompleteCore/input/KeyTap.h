#pragma once
// The keyboard and pointer taps and the thread they run on. The keyboard tap is active: its
// callback decides for every key press at once whether it reaches the focused application or is
// consumed as accept-all, accept-word or dismiss. The pointer tap only counts presses, so clicks
// advance the input sequence the accept handlers use to spot input between a press and its
// handling. Both run on the key-monitor thread ("ai.quillbolt.keymonitor"; on X11 the desktop's
// own key monitor, which decides a held press in place) unless the environment variable
// QUILLBOLT_OFFMAIN_TAP is exactly "0", which puts them on the main run loop.
//
// The callbacks never wait for the main thread: they read the tap gate and the ghost-visibility
// mirror under their own locks, cancel typed insertions under the inserter's lock, and post
// decisions to the main loop. Callbacks hold the key tap weakly, so a late callback after teardown
// finds nothing and passes the event on.
//
// install/reEnable/stop are main-thread only; the callbacks run on the tap thread.
#include "AutoCompleteCore/input/KeyTapReceiver.h"
#include "AutoCompleteCore/input/TapGate.h"
#include "Base/runtime/MainLoop.h"
#include "Base/runtime/NotificationCenter.h"
#include "Platform/EventTap.h"

#include <QSet>

#include <functional>
#include <memory>
#include <vector>

namespace qb::core {

// The press-level rules of the tap callback, pure over one gate snapshot.
namespace keyrules {
inline constexpr std::uint64_t kZoomMask = 0x1C0000;
inline constexpr std::uint64_t kShortcutMask = 0x140000;
inline constexpr std::uint64_t kControl = 0x40000;
inline constexpr std::uint64_t kOption = 0x80000;
inline constexpr std::uint64_t kCommand = 0x100000;

struct EffectiveKey {
    std::int64_t keyCode = -1;
    std::uint64_t modifiers = 0;
};
enum class Shortcut { acceptAll, acceptWord, dismiss };
EffectiveKey effectiveKey(const TapDecisionSnapshot& s, Shortcut which);
bool matches(std::int64_t keyCode, std::uint64_t flags, const EffectiveKey& key);
bool isAcceptKeyPress(std::int64_t keyCode, std::uint64_t flags, const TapDecisionSnapshot& s);
bool isAcceptAllKeyPress(std::int64_t keyCode, std::uint64_t flags, const TapDecisionSnapshot& s);
// Control with "=" (or "+"), "-" or "0", Shift allowed: the zoom keys of Linux applications.
bool isZoomChord(std::int64_t keyCode, std::uint64_t flags);
// Every chord the tap may turn into an accept or a dismiss while `bundleID`'s suggestion shows:
// its accept-all, accept-word and dismiss keys (its own where it has them; a key switched off is
// left out) and Option-Return / Option-Enter.
std::vector<platform::KeyChord> consumableChords(const ShortcutKeys& keys, const QString& bundleID);
// The keyboard is not reaching the watched field: typing unechoed for over a second and still going.
bool unechoedTypingBypass(const TapDecisionSnapshot& s, const QSet<QString>& typedUnicodeBundleIDs, double now);
// A chord that pastes in Linux applications: V with Control or Super (Shift or Alt allowed), or
// Shift+Insert.
bool isPasteChord(std::int64_t keyCode, std::uint64_t flags);
// The key's text as the tap reads it (at most 4 UTF-16 units); none when empty or a control or
// function-key character.
std::optional<QString> keystrokeText(const platform::InputEvent& event);
} // namespace keyrules

struct KeyTapEnvironment {
    platform::EventTaps* taps = nullptr;
    base::MainLoop* loop = nullptr;
    // The overlay visibility mirror read under its own lock: inline ghost or bubble visible. Any thread.
    std::function<bool()> ghostVisible;
    // The bubble's field mirror window is visible. Any thread; missing: false.
    std::function<bool()> fieldMirrorVisible;
    // Cancels paced typed insertions; true when one was in flight. Any thread; missing: false.
    std::function<bool()> cancelTypedInsertions;
    // Bundle identifiers of applications that receive accepted text as typed Unicode.
    QSet<QString> typedUnicodeBundleIDs;
    // Monotonic seconds; any thread. Missing: the loop's clock.
    std::function<double()> now;
};

class KeyTap : public std::enable_shared_from_this<KeyTap> {
public:
    static constexpr const char* kThreadName = "ai.quillbolt.keymonitor";
    static constexpr double kCooldown = 0.35;
    static constexpr double kSpamShield = 1.0;

    static std::shared_ptr<KeyTap> create(std::shared_ptr<TapGate> gate, KeyTapEnvironment environment,
                                          std::weak_ptr<KeyTapReceiver> receiver, bool offMainTap);
    // False exactly when QUILLBOLT_OFFMAIN_TAP exists and equals "0".
    static bool offMainTapFromEnvironment();
    ~KeyTap();

    void installEventTap();
    void installPointerTap();
    // Hands the desktop the chords the tap may take: those of the visible suggestion's application
    // while one shows and the keyboard tap is installed, none otherwise. Call whenever the visible
    // suggestion or the keys change.
    void refreshConsumableKeys();
    void reEnableEventTap();
    void reEnablePointerEventTap();
    // The log lines of one tap's re-enable attempt.
    struct ReEnableLines {
        QString trying;
        QString succeeded;
        QString recreating;
    };
    // Re-enables a disabled tap in place; when it stays disabled, retires it and installs a new one.
    void reEnableOrRecreate(std::shared_ptr<platform::EventTap>& tap, platform::EventTap* TapGate::State::*gateSlot,
                            void (KeyTap::*install)(), const ReEnableLines& lines);
    // Disables and removes both taps, stops the key-monitor thread and the mouse monitor.
    void stop();

    bool hasEventTap() const { return m_eventTap != nullptr; }
    bool hasPointerTap() const { return m_pointerTap != nullptr; }
    bool offMainTap() const { return m_offMainTap; }
    bool monitorThreadRunning() const { return m_thread && m_thread->isRunning(); }
    platform::EventTap* eventTap() const { return m_eventTap.get(); }
    platform::EventTap* pointerTap() const { return m_pointerTap.get(); }
    KeyTapHealth health() const;

    // The decision for one event; public for the benchmark. Tap thread.
    platform::TapDisposition handleTapEvent(const platform::InputEvent& event);
    void handlePointerTapEvent(const platform::InputEvent& event);

private:
    KeyTap(std::shared_ptr<TapGate> gate, KeyTapEnvironment environment, std::weak_ptr<KeyTapReceiver> receiver,
           bool offMainTap);
    double now() const;
    std::uint64_t recordTapKeystroke(const platform::InputEvent& event);
    void postKeystrokeFromTap(const platform::InputEvent& event, std::uint64_t seq);
    template <class F>
    void postToReceiver(F&& fn);
    template <class F>
    void postAcceptPress(F&& fn);
    void attachToRunLoop(const std::shared_ptr<platform::EventTap>& tap, const char* threadLog, const char* mainLog);
    void startMonitorThread();
    void logSlowTapCallback(double start, std::int64_t keyCode) const;

    std::shared_ptr<TapGate> m_gate;
    KeyTapEnvironment m_env;
    std::weak_ptr<KeyTapReceiver> m_receiver;
    const bool m_offMainTap;
    std::unique_ptr<platform::EventTapThread> m_thread;
    // Shared only so that a block scheduled on the tap thread can hold a tap weakly; the key tap
    // is the owner.
    std::shared_ptr<platform::EventTap> m_eventTap;
    std::shared_ptr<platform::EventTap> m_pointerTap;
    std::optional<base::Subscription> m_mouseMonitor;
};

} // namespace qb::core

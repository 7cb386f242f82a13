#pragma once
// The one object through which the key-monitor thread and the main thread share key state. The
// main thread writes the configured keys, the visible suggestion's application, the echo state,
// the latches and the last accept; the tap thread writes the input sequence number, the keystroke
// ring, the unechoed-typing window and the health counters. Every field lives under one mutex and
// every critical section is a few copies or increments, so the tap thread never stalls behind the
// main thread for longer than that. Nothing is called out while the lock is held.
#include "AutoCompleteCore/configuration/AcceptKeyOverride.h"

#include <QHash>
#include <QString>

#include <array>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <vector>

namespace qb::platform {
class EventTap;
}

namespace qb::core {

using PerAppKeyMap = QHash<QString, AcceptKeyOverride>;

// The coarse class of a key press, for diagnostics. The key code decides first, then the flags,
// then whether the press typed printable text.
enum class KeyClass {
    tab,
    returnKey,
    keypadEnter,
    space,
    escape,
    deleteKey,
    forwardDelete,
    arrow,
    navigation,
    functionKey,
    commandChord,
    characterKey,
    otherKey,
};
KeyClass classifyKey(std::int64_t keyCode, std::uint64_t flags, bool isPrintable);
QString keyClassDisplayName(KeyClass keyClass);

// notHeldBack: the tap would have taken the press, but the desktop delivered it to the application
// (it could not hold that key back, or stopped waiting for the tap's answer).
enum class AcceptKeyPassThroughReason { noGhostVisible = 0, unechoedTypingBypass = 1, notHeldBack = 2 };
inline constexpr int kAcceptKeyPassThroughReasonCount = 3;
QString passThroughReasonText(AcceptKeyPassThroughReason reason);

// The three shortcuts (Tab, Right arrow and Escape by default) and their per-application overrides.
struct ShortcutKeys {
    std::int64_t acceptAllKeyCode = 48;
    std::uint64_t acceptAllModifiers = 0;
    std::int64_t acceptWordKeyCode = 124;
    std::uint64_t acceptWordModifiers = 0;
    std::int64_t dismissKeyCode = 53;
    std::uint64_t dismissModifiers = 0;
    PerAppKeyMap perAppAcceptKeys;
    PerAppKeyMap perAppAcceptWordKeys;
    PerAppKeyMap perAppDismissKeys;
};

// One consistent copy of what the tap callback decides on.
struct TapDecisionSnapshot {
    std::optional<QString> visibleSuggestionBundleID;
    std::optional<QString> lastBundleID;
    ShortcutKeys keys;
    double firstUnechoedPrintableAt = 0;
    double lastUnechoedPrintableAt = 0;
    bool slowSurfaceLatched = false;
    bool echoChannelDegraded = false;
};

struct TapHealthCounters {
    std::uint64_t disableEventCount = 0;
    double lastDisableAt = 0;
    std::uint64_t keystrokeSeq = 0;
    std::uint64_t keyDownCount = 0;
    std::uint64_t pointerPressCount = 0;
    double lastKeyEventAt = 0;
    std::optional<KeyClass> lastKeyClass;
    std::uint64_t acceptKeySeenCount = 0;
    double lastAcceptKeySeenAt = 0;
    std::uint64_t acceptPressCount = 0;
    double lastAcceptPressAt = 0;
    std::uint64_t acceptKeyPassedThroughCount = 0;
    std::array<std::uint64_t, kAcceptKeyPassThroughReasonCount> acceptKeyPassThroughByReason{};
    std::optional<AcceptKeyPassThroughReason> lastAcceptKeyPassThroughReason;
};

struct AcceptKeyPassThroughTally {
    QString reason;
    std::uint64_t count = 0;
    friend bool operator==(const AcceptKeyPassThroughTally&, const AcceptKeyPassThroughTally&) = default;
};

// The engine's answer to the application's key-tap health query.
struct KeyTapHealth {
    bool isInstalled = false;
    bool isEnabled = false;
    bool onDedicatedThread = false;
    std::uint64_t disableEventCount = 0;
    std::optional<double> secondsSinceLastDisable;
    std::uint64_t keystrokesSeen = 0;
    std::uint64_t pointerPressesSeen = 0;
    std::optional<double> secondsSinceLastKeystroke;
    std::optional<QString> lastKeystrokeName;
    std::uint64_t acceptKeysSeen = 0;
    std::optional<double> secondsSinceLastAcceptKey;
    std::uint64_t acceptPressesSwallowed = 0;
    std::optional<double> secondsSinceLastAcceptPress;
    std::uint64_t acceptKeysPassedThrough = 0;
    std::vector<AcceptKeyPassThroughTally> acceptKeyPassThroughReasons;
    std::optional<QString> lastAcceptKeyPassThroughReason;

    static KeyTapHealth from(const TapHealthCounters& counters, bool installed, bool enabled, bool dedicatedThread,
                             double now);
};

// The bookkeeping of the last accept, saved and restored as one piece by the accept handlers.
struct AcceptBookkeeping {
    double lastAcceptKeyAt = 0;
    std::int64_t lastAcceptKeyCode = -1;
    std::uint64_t lastAcceptKeyModifiers = 0;
    double spamShieldStartedAt = 0;
};

class TapGate {
public:
    static constexpr std::size_t kRecentPrintableCapacity = 32;
    static constexpr double kUnechoedRestartGap = 3.0;
    static constexpr qsizetype kTypedTextCapacity = 4096;

    // Every field, guarded by the gate's lock. Single-field writes from the engine controller go
    // through update(); the named operations below are the tap thread's and the handlers'.
    struct State {
        std::optional<QString> visibleSuggestionBundleID;
        std::optional<QString> lastBundleID;
        std::uint64_t keystrokeSeq = 0;
        std::uint64_t printableKeystrokeCount = 0;
        // Gestures that may paste: paste chords and right or middle button presses. Never decreases.
        std::uint64_t pasteGestureCount = 0;
        // The characters of the latest printable keystrokes in order (at least the last
        // kTypedTextCapacity UTF-16 units), kept only while recordsTypedText is on (a learning
        // session of a field that may be learned is under way) and emptied when it goes off.
        QString typedText;
        bool recordsTypedText = false;
        AcceptBookkeeping accept;
        ShortcutKeys keys;
        platform::EventTap* eventTap = nullptr;        // the keyboard tap, owned by the key tap
        platform::EventTap* pointerEventTap = nullptr; // the pointer tap, likewise
        std::uint64_t tapDisableEventCount = 0;
        double lastTapDisableAt = 0;
        double lastKeyEventAt = 0;
        std::deque<std::pair<double, std::int32_t>> recentPrintable; // (at, frontmost pid)
        std::int32_t frontmostPid = 0;
        std::uint64_t keyDownCount = 0;
        std::uint64_t pointerPressCount = 0;
        std::optional<KeyClass> lastKeyClass;
        std::uint64_t acceptKeySeenCount = 0;
        double lastAcceptKeySeenAt = 0;
        std::uint64_t acceptPressCount = 0;
        double lastAcceptPressAt = 0;
        std::uint64_t acceptKeyPassedThroughCount = 0;
        std::array<std::uint64_t, kAcceptKeyPassThroughReasonCount> acceptKeyPassThroughByReason{};
        std::optional<AcceptKeyPassThroughReason> lastAcceptKeyPassThroughReason;
        double lastInsertingAcceptAt = 0;
        // The press ledger: accept presses the tap took and posted to the main thread, and those
        // whose delivery has run there. Taken > delivered: a press is on its way to accept what
        // the user saw, however long the main thread takes to get to it.
        std::uint64_t acceptPressesTaken = 0;
        std::uint64_t acceptPressesDelivered = 0;
        double firstUnechoedPrintableAt = 0;
        double lastUnechoedPrintableAt = 0;
        bool echoChannelDegraded = false;
        bool slowSurfaceLatched = false;
        bool insertionLatched = false;
    };

    // Runs fn on the state under the lock; fn must only copy or assign. Any thread.
    template <class F>
    auto update(F&& fn)
    {
        std::lock_guard lock(m_mutex);
        return fn(m_state);
    }
    template <class F>
    auto read(F&& fn) const
    {
        std::lock_guard lock(m_mutex);
        return fn(static_cast<const State&>(m_state));
    }

    TapDecisionSnapshot decisionSnapshot() const;
    // Records a key press the tap let through; returns the new input sequence number. `text` is
    // what a printable press typed. Tap thread.
    std::uint64_t recordKeystroke(bool isPrintable, KeyClass keyClass, double now, const QString& text = {});
    void recordAcceptKeyPassThrough(AcceptKeyPassThroughReason reason, double now);
    // An accept key seen and consumed by the tap.
    void countConsumedAcceptPress(double now);
    // The press ledger. Taken: the tap took an accept press and posted it (tap thread). Delivered:
    // that post ran on the main thread, whether or not it accepted anything.
    void noteAcceptPressTaken();
    void noteAcceptPressDelivered();
    // A pointer press: advances the input sequence. Tap thread.
    void recordPointerPress();
    // Calls `fn` once at the next key or pointer press recorded, on the tap thread and outside the
    // lock; a later call replaces a function not yet called. Any thread.
    void callOnNextInput(std::function<void()> fn);
    // A key chord or button press of the user's that may paste. Tap thread.
    void recordPasteGesture();
    // Starts or stops keeping the typed characters; stopping forgets them. Main thread.
    void setRecordsTypedText(bool on);
    // Verdict 0: the change is the echo of the system's own insertion; 1: any other change;
    // 2: the change could not be judged (no text while an echo was expected).
    void noteFieldEcho(int verdict, double window, double now);
    int recentPrintableKeystrokeCount(std::int32_t pid, double window, double now) const;
    void setPerAppKeyOverrides(PerAppKeyMap acceptAll, PerAppKeyMap acceptWord, PerAppKeyMap dismiss);
    TapHealthCounters healthCounters() const;
    std::uint64_t keystrokeSeq() const;

private:
    mutable std::mutex m_mutex;
    State m_state;
    std::function<void()> m_onNextInput;
};

} // namespace qb::core

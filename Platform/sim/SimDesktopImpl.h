#pragma once
// Private state of SimulatedDesktop, shared by its source files. Not for use outside Platform/sim.
#include "Platform/linux/X11KeyMap.h"
#include "Platform/sim/SimulatedDesktop.h"

#include <condition_variable>

#include <map>

namespace qb::platform::sim {

// Element references handed out by the simulated accessibility interface.
struct SimElementToken final : ElementToken {
    enum class Kind { systemWide, application, node };
    Kind kind = Kind::node;
    int ownerPid = 0;
    int nodeId = 0;
    double timeout = 0; // 0: the default

    bool sameElement(const ElementToken& other) const override;
    std::optional<int> pid() const override;
};

struct SimMarkerToken final : TextMarkerToken {
    int nodeId = 0;
    qint64 offset = 0;
};

struct SimObserverRecord {
    int pid = 0;
    Accessibility::ObserverCallback callback;
    struct Registration {
        SimElementToken::Kind kind;
        int nodeId;
        QString notification;
    };
    std::vector<Registration> registrations;
};

struct SimTapState {
    EventTapOptions options;
    EventTaps::TapCallback callback;
    bool enabled = false;
    bool refusesEnable = false; // setEnabled(true) leaves the tap disabled
    EventTapRunLoop* runLoop = nullptr;
};

class SimTapThread;

struct SimulatedDesktop::Impl : std::enable_shared_from_this<SimulatedDesktop::Impl> {
    explicit Impl(base::ManualMainLoop& loop);
    ~Impl();

    base::ManualMainLoop& loop;
    mutable std::recursive_mutex mutex;

    std::vector<std::unique_ptr<SimApplication>> apps;
    std::map<int, SimElement*> elementsById;
    std::vector<SimWindow*> zOrder; // front to back
    int frontmostPid = 0;
    int nextPid = 501;
    qint64 nextWindowNumber = 1;
    int nextElementId = 1;
    bool trusted = true;
    int promptCount = 0;

    std::vector<std::shared_ptr<SimObserverRecord>> observers;
    std::map<int, std::function<void(const RunningApplication&)>> activationHandlers;
    std::map<int, std::pair<std::uint64_t, std::function<void(const InputEvent&)>>> mouseMonitors;
    int nextHandlerId = 1;

    std::vector<std::shared_ptr<SimTapState>> taps; // in the order events visit them
    std::vector<KeyChord> consumableKeys;           // the only presses a tap can take
    std::vector<SimTapThread*> tapThreads;
    bool tapThreadStopTimesOut = false;

    std::vector<PasteboardItem> pasteboardItems;
    qint64 pasteboardChangeCount = 1;
    bool pasteboardWritesFail = false;
    double pasteboardLatency = 0; // virtual seconds each asynchronous pasteboard call takes
    bool keyboardGrabbed = false; // the system's own key taps hold the keyboard

    std::vector<InputEvent> delivered;

    // --- insertion: the keymap typed text goes through ---
    // The spare keycodes' keysyms as the server has them now, and the typing's view of them.
    // Presses on spares are read when delivered, with the mapping of that moment, as an X11
    // client that refetches its keymap lazily reads them.
    static constexpr std::size_t defaultSpareKeycodes = 4;
    x11keys::SpareKeyboard typingKeyboard{std::vector<unsigned long>(defaultSpareKeycodes, 0), {}, {}, 0};
    std::vector<unsigned long> spareServer = std::vector<unsigned long>(defaultSpareKeycodes, 0);
    std::uint64_t typedPressesPosted = 0;
    std::uint64_t typedPressesDelivered = 0;
    std::condition_variable_any typedPressDelivered;
    bool typeThroughKeymap(int pid, const SynthesizedKeyEvent& event);
    void setSpareKeycodeCount(int count);
    QSet<QString> files;

    std::unique_ptr<Accessibility> accessibility;
    std::unique_ptr<EventTaps> eventTaps;
    std::unique_ptr<KeySynthesis> keySynthesis;
    std::unique_ptr<Pasteboard> pasteboard;
    std::unique_ptr<Workspace> workspace;
    std::unique_ptr<FileProbe> fileProbe;

    static constexpr int ownPid = 100;
    static constexpr double defaultMessagingTimeout = 6.0;

    // --- model (callers hold the mutex) ---
    SimApplication* app(int pid) const;
    SimApplication* runningApp(int pid) const;
    SimElement* node(int id) const;
    AccessibilityElement ref(const SimElement& element);
    AccessibilityElement appRef(int pid);
    SimElement* windowRoot(const SimElement& element) const;
    void registerTree(SimElement& element);
    void unregisterTree(SimElement& element);
    bool isWoken(const SimElement& field) const;
    // The state reads see, honouring the field's value lag.
    const SimTextState& visibleState(const SimElement& field) const;

    // --- edits; each notifies observers ---
    void replaceSelection(SimElement& field, const QString& text);
    void replaceAll(SimElement& field, const QString& text, std::optional<TextRange> selection);
    void select(SimElement& field, TextRange selection);
    void recordHistory(SimElement& field);
    void notify(const SimElement& element, const QString& notification, double lag = 0);
    void notifyRef(int pid, const AccessibilityElement& ref, const std::vector<const SimElement*>& chain,
                   const QString& notification, double lag);
    void focus(SimElement& element);

    // --- input (main thread) ---
    // Passes the event through the taps; true when no active tap consumed it. Only a key press of
    // a consumable chord can be consumed; taps see every other event with its fate passed.
    bool passTaps(const InputEvent& event);
    bool isConsumable(const InputEvent& event) const;
    void deliverKey(const InputEvent& event, int targetPid /* 0: frontmost */);
    void applyKey(SimApplication& app, const InputEvent& event);
    // Pastes what the clipboard holds into `field`, as its application does on its paste chord.
    void pasteInto(SimElement& field);
    void deliverMouse(const InputEvent& event);
    bool tapSees(const SimTapState& tap) const;
};

// Text a key types without modifiers (or with Shift), as the keyboard reports it.
QString simKeyText(int keyCode, std::uint64_t flags);
// Key code and flags that type `character` on the simulated keyboard (key code 0 when none).
std::pair<int, std::uint64_t> simKeyForCharacter(const QString& character);

std::unique_ptr<Accessibility> makeSimAccessibility(SimulatedDesktop::Impl& d);
std::unique_ptr<EventTaps> makeSimEventTaps(SimulatedDesktop::Impl& d);
std::unique_ptr<KeySynthesis> makeSimKeySynthesis(SimulatedDesktop::Impl& d);

} // namespace qb::platform::sim

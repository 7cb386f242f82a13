#pragma once
// The accessibility interface over AT-SPI2 (libatspi): the focused element, text reads with
// UTF-16 ranges, bounds in global screen pixels, font attribute runs, writes through the
// editable-text interface, and notifications mapped to the interface's names.
//
// Threads: libatspi is not thread-safe, so every libatspi call runs on one dedicated thread with a
// GLib main context of its own ("ai.quillbolt.atspi"). Calls from any other thread are queued to it
// and wait at most the element's messaging timeout; a call that runs out fails with cannotComplete
// and its answer, when it comes, is dropped. AT-SPI2's own D-Bus timeout is process-wide, so it is
// set before each call on that thread to what is left of the caller's budget: a hung application
// costs the caller its timeout and no more, and never blocks the main loop. Observer callbacks are
// posted to the main loop.
//
// AT-SPI2 has no synchronous query for the global focus: the focused element is the last source of
// an "object:state-changed:focused" event while its application confirms it, else it is searched
// in the active windows' trees. A focus read that an application in the way did not answer in time
// fails with cannotComplete ("could not ask"), never noValue ("nothing is focused"). Password-text
// elements never yield their text.
//
// One instance at a time per process: libatspi keeps one connection with global state and no
// locking, so a second instance made while one is alive starts no thread, logs why, reports
// isProcessTrusted() false and fails every call with cannotComplete. Stopping an instance does not
// close the connection: it stays open for the process's life and an instance made after the
// previous one has gone uses it again. When the accessibility bus itself restarts, the instance
// alive connects libatspi to the new bus (setBusStateHandler).
#include "Base/runtime/MainLoop.h"
#include "Platform/Accessibility.h"
#include "Platform/AccessibilityBatching.h"
#include "Platform/AccessibilityChanges.h"

#include <functional>
#include <memory>
#include <optional>

namespace qb::platform {

class AtspiAccessibility final : public Accessibility, public AccessibilityBatching, public AccessibilityChanges {
public:
    // The messaging timeout of an element nobody set one for.
    static constexpr double kDefaultMessagingTimeout = 6.0;

    // Starts the AT-SPI thread and connects; isProcessTrusted() says whether that worked. With
    // `inBackground` the constructor returns while the thread connects, and the caller goes on
    // with other work; waitUntilConnected() comes before anything else of the instance is used.
    enum class Connecting { waited, inBackground };
    explicit AtspiAccessibility(base::MainLoop& loop, Connecting connecting = Connecting::waited);
    void waitUntilConnected();
    // Starts connecting to the accessibility bus on a thread of its own, while the caller goes on
    // (asking the launcher for the bus, possibly starting it and the registry). The first instance
    // then finds the connection made, or waits for the rest of it. Does nothing once an instance
    // has started. Any thread.
    static void connectEarly();
    // Whether the connection connectEarly() began is still being made (the first instance would
    // wait for it). Any thread.
    static bool isConnectingEarly();
    // Waits for a connection connectEarly() began that no instance took over, so that its thread
    // has ended before the process does.
    static void waitForEarlyConnection();
    ~AtspiAccessibility() override;
    AtspiAccessibility(const AtspiAccessibility&) = delete;
    AtspiAccessibility& operator=(const AtspiAccessibility&) = delete;

    // True when the accessibility bus answered at start-up; there is nothing to prompt for.
    bool isProcessTrusted(bool prompt) override;
    AccessibilityElement systemWideElement() override;
    AccessibilityElement applicationElement(int pid) override;
    void setMessagingTimeout(const AccessibilityElement& element, double seconds) override;
    AccessibilityResult<QStringList> attributeNames(const AccessibilityElement& element) override;
    AccessibilityResult<AccessibilityValue> attributeValue(const AccessibilityElement& element,
                                                           const QString& attribute) override;
    AccessibilityResult<bool> isAttributeSettable(const AccessibilityElement& element, const QString& attribute) override;
    base::Expected<void, AccessibilityError> setAttributeValue(const AccessibilityElement& element,
                                                               const QString& attribute,
                                                               const AccessibilityValue& value) override;
    AccessibilityResult<QStringList> parameterizedAttributeNames(const AccessibilityElement& element) override;
    AccessibilityResult<AccessibilityValue> parameterizedAttributeValue(const AccessibilityElement& element,
                                                                        const QString& attribute,
                                                                        const AccessibilityValue& parameter) override;
    AccessibilityResult<std::unique_ptr<AccessibilityObserver>> createObserver(int pid, ObserverCallback callback) override;
    // `work` runs on the AT-SPI thread as one piece of work (see AccessibilityBatching); at once
    // where there is no thread to run it on (not connected, refused), its calls then failing as
    // any other would. A walk's reads are answered from atspi::ReadCache's walked answers where
    // it keeps them.
    bool runTogether(const std::function<void()>& work, double waitSeconds, Reads reads) override;
    // Counted from the events the AT-SPI thread hears (see AccessibilityChanges). Any thread.
    std::optional<quint64> announcedChanges(int pid) override;

    // Where the full-screen state of a top-level window comes from: AT-SPI2 has none, the window
    // manager does (X11Workspace::fullScreenQuery). Asked with the window's pid, title and frame;
    // nothing means the window is unknown there. Until one is set, windows have no "AXFullScreen".
    // Any thread.
    using FullScreenQuery = std::function<std::optional<bool>(int pid, const QString& title, const QRectF& frame)>;
    void setFullScreenQuery(FullScreenQuery query);

    // Where the frame of an application's top-level window comes from on the window manager's side
    // (X11Workspace::windowFrameQuery): asked with the window's pid, title and reported frame, it
    // gives the window's frame in global top-left pixels. An application whose extents turn out to
    // be relative to its window (GTK 4) has every frame, caret and character box moved onto the
    // screen by its window's place; until one is set, extents are taken as the application gives
    // them. Any thread.
    using WindowFrameQuery = std::function<std::optional<QRectF>(int pid, const QString& title, const QRectF& frame)>;
    void setWindowFrameQuery(WindowFrameQuery query);

    // Told on the main loop when the accessibility bus goes away (false) and when this instance
    // is connected to its replacement (true); each change is told once. The bus is watched
    // from start-up: its connection closing starts reconnection attempts, 0.1 s apart at first
    // and at most 1 s apart, each connecting to whatever bus the session names then. Once
    // connected, events flow to the same observers again and the focused element is announced
    // to them as a focus change. Any thread.
    void setBusStateHandler(std::function<void(bool available)> handler);

    // UTF-16 units of field text fetched from applications so far. A text longer than a few
    // pages is read as a window around the caret (the value and every offset then count from the
    // window's start, and the value cannot be written), so this grows by what the engine reads
    // near the caret, not by the size of the document. Any thread.
    quint64 textUnitsFetched() const;
    // Pieces of work other threads have handed the AT-SPI thread so far (each wakes it). Any thread.
    quint64 jobsHandedToThread() const;

    struct Core;

private:
    std::shared_ptr<Core> m_core;
    bool m_waited = false;
};

} // namespace qb::platform

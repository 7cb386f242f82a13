#pragma once
// Inserts accepted suggestion text into the focused field of another application, by the route
// its insertion profile names: the accessibility setter with read-back verification (falling
// back to rewriting the whole value, then to the clipboard), a clipboard paste (plain, or
// matching the surrounding style) that gives the user's clipboard back afterwards, or typed
// Unicode key events. Every route asks the keystroke probe before it writes: an accept the user
// typed past is abandoned, never forced in.
//
// The clipboard and typed routes report success only once the field has been read back holding
// the text. They never wait on the main thread: the read-back is a chain of main-loop timers that
// asks the field again at a growing interval (the application is busy taking the keys in, and
// every read is a call into it), and the outcome comes to the completion handed in. What the
// field held is read before any route writes, from the element handed in, else the application's
// focused element, else the field the engine watches, so a route that falls back to another (the
// setter to the paste) still has its "before"; the read-back after the write asks the same places
// again, since an application may replace the accessible object of the field it edits. Without
// any readable field there is nothing to check, and the outcome is a failure.
//
// One insertion at a time: one started while another is still in flight is refused at once.
// Every insertion started ends with exactly one outcome, within outcomeLimit (plus the time its
// typing is expected to take) whatever the application answers: a read the lane lets go of unrun
// answers that nothing was read, and one that never answers leaves the insertion unconfirmed.
//
// Each insertion in flight is one Insertion (its states and read-backs) driving one route at a
// time: SetterRoute, PasteRoute or TypedRoute. What counts as landed is InsertionVerification's.
//
// Main thread. The reads that decide an insertion (what the field held before, and every
// read-back after a paste, typing or a timed-out setter) go to the read lane handed in, their
// answers taken up from the loop; the accessibility setter's own write and its verification read
// are made in place. Typing runs on the typed-insertion queue; the pasteboard is read and written
// where it lives, each answer coming back on the loop (ClipboardLoan), and the key taps' grab is
// waited for on the loop (KeyboardWait), so nothing holds the main thread for another
// application.
// The interfaces handed in must outlive the inserter; the pasteboard must also outlive any
// restore still scheduled when the inserter goes (the restore runs regardless, so the user's
// clipboard is never lost with the inserter). An insertion still in flight when the inserter goes
// ends unconfirmed, its completion posted to the loop.
#include "AutoCompleteCore/accessibility/ClipboardLoan.h"
#include "AutoCompleteCore/accessibility/Insertion.h"
#include "AutoCompleteCore/accessibility/PasteRoute.h"
#include "AutoCompleteCore/accessibility/SetterRoute.h"
#include "AutoCompleteCore/accessibility/TypedInsertion.h"
#include "AutoCompleteCore/input/KeyboardWait.h"
#include "Base/runtime/MainLoop.h"
#include "Platform/Accessibility.h"
#include "Platform/Pasteboard.h"

#include <functional>
#include <memory>
#include <optional>

namespace qb::core {

// What is known when an insertion has been started.
struct InsertionProgress {
    // The outcome is still to come (the route waits for the application); false: it was
    // delivered before insertText returned.
    bool inFlight = false;
    // Typed route only: how long until the field can be expected to show the text.
    std::optional<double> settleDelay;
};

class TextInserter {
public:
    using KeystrokeProbe = std::function<bool()>;
    // Receives an insertion's outcome, once, on the main thread.
    using Completion = Insertion::Completion;
    using AXTextSnapshot = core::AXTextSnapshot;
    using Verification = core::Verification;
    using Replacement = core::Replacement;

    static constexpr double plainPasteRestoreDelay = PasteRoute::plainRestoreDelay;
    static constexpr double matchStylePasteRestoreDelay = PasteRoute::matchStyleRestoreDelay;
    static constexpr double verificationSettle = 0.05;
    // How long a paste, or typing beyond its expected duration, may take to show in the field.
    static constexpr double landingTimeout = 1.0;
    // How much longer the read-back waits when no read of the field answered in landingTimeout
    // (the application busy): it has not shown that the text is missing.
    static constexpr double unansweredLandingTimeout = 4.0;
    // How long the read-back of typed text waits beyond landingTimeout while the field still shows
    // the text from before, a part of the typed text, or does not answer: an application busy
    // taking the keys in (a browser composing a character it has no key for, on a loaded machine)
    // can take several seconds to show the rest. Within outcomeLimit.
    static constexpr double typedLandingTimeout = 12.0;
    // How long the read-back waits for a field to read before a route writes, when none reads.
    static constexpr double focusReturnWait = 0.3;
    // How long typing may run past its estimate before the read-back stops waiting for it.
    static constexpr double typingOverrunLimit = 10.0;
    // The read-back asks the field again after this interval, doubling up to the longest one.
    static constexpr double readBackFirstInterval = 0.01;
    static constexpr double readBackLongestInterval = 0.25;
    // While typing is in flight, how often the read-back looks whether it has ended (no call
    // into the application).
    static constexpr double typingEndInterval = 0.01;
    // How long the paste chord waits for the key taps' grab of the keyboard to end.
    static constexpr double keyboardGrabWait = KeyboardWait::defaultLimit;
    // How long an insertion may go without an outcome, beyond the time its typing is expected to
    // take: longer than every route waits for the application (typing that overruns, a paste or a
    // timed-out write that shows late). A read of the field that never answers (an application
    // that hangs, a lane that holds the job) then ends it unconfirmed.
    static constexpr double outcomeLimit = 20.0;

    // Where the inserter's read-backs of the field run, in the order handed over: the job is
    // handed over whole and its answer comes back on the loop. Any thread may run it; the
    // accessibility interface must then take calls from that thread. Empty: in place, on the
    // main thread.
    using ReadLane = InsertionReadLane;

    TextInserter(platform::Accessibility& accessibility, platform::Pasteboard& pasteboard, platform::KeySynthesis& keys,
                 TypedInsertion& typed, base::MainLoop& loop, ReadLane lane = {});
    ~TextInserter();
    TextInserter(const TextInserter&) = delete;
    TextInserter& operator=(const TextInserter&) = delete;

    // `watchedField`: the field the engine watches, read back when neither `element` nor the
    // application's focused element answers. `lastRead`: what the watched field held when it was
    // last read with no keystroke since; what lands is judged against it when nothing reads now.
    // `done` receives the outcome: before this returns when the route needed no waiting (the
    // accessibility setter, a refusal), else later from the loop.
    InsertionProgress insertText(const InsertionPayload& payload, const std::optional<platform::AccessibilityElement>& element, int pid,
                                 const std::optional<QString>& bundleID, const std::optional<QString>& appName,
                                 const std::optional<QString>& role, const std::optional<QString>& domIdentifier,
                                 const KeystrokeProbe& keystrokesPassedSincePress, Completion done,
                                 const std::optional<platform::AccessibilityElement>& watchedField = std::nullopt,
                                 const std::optional<AXTextSnapshot>& lastRead = std::nullopt);
    // An insertion was started and its outcome is not known yet.
    bool isInserting() const { return m_flight != nullptr; }
    // A restore of the user's clipboard is scheduled or still writing and reading it back.
    bool hasPendingRestore() const { return m_clipboard.hasPendingRestore(); }

    TypedInsertion& typed() { return m_typed; }

    std::optional<AXTextSnapshot> readTextSnapshot(const platform::AccessibilityElement& element);
    static std::optional<AXTextSnapshot> readTextSnapshot(platform::Accessibility& ax, const platform::AccessibilityElement& element);

private:
    // The insertion diagnostics: what the field holds a moment after the insertion started.
    void readForDiagnostics(const platform::AccessibilityElement& element);
    // The in-flight insertion ended: it is kept until the next one starts (its last step may still
    // be on the stack).
    void retire();

    platform::Accessibility& m_ax;
    platform::KeySynthesis& m_keys;
    TypedInsertion& m_typed;
    base::MainLoop& m_loop;
    ReadLane m_lane;
    // Before the insertions: a route that holds the clipboard gives it back as it goes.
    ClipboardLoan m_clipboard;
    std::unique_ptr<Insertion> m_flight;
    std::unique_ptr<Insertion> m_retired;
    base::Timer m_diagnosticRead;
};

} // namespace qb::core

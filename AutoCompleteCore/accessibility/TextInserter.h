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
// Main thread. The reads that decide an insertion (what the field held before, and every
// read-back after a paste, typing or a timed-out setter) go to the read lane handed in, their
// answers taken up from the loop; the accessibility setter's own write and its verification read
// are made in place. Typing runs on the typed-insertion queue; the pasteboard is read and written where it lives, each answer coming
// back on the loop, so the paste route is a chain of steps (capture, write, chord, restore) that
// never holds the main thread for another application's clipboard or the key taps' grab; the
// verification settle and the read-backs run later on the loop.
// The interfaces handed in must outlive the inserter; the pasteboard must also outlive any
// restore still scheduled when the inserter goes (the restore runs regardless, so the user's
// clipboard is never lost with the inserter). An insertion still in flight when the inserter goes
// ends unconfirmed, its completion posted to the loop.
#include "AutoCompleteCore/accessibility/InsertionProfile.h"
#include "AutoCompleteCore/accessibility/TypedInsertion.h"
#include "Base/runtime/MainLoop.h"
#include "Platform/Accessibility.h"
#include "Platform/Pasteboard.h"

#include <functional>
#include <memory>
#include <optional>

namespace qb::core {

// The result of every insertion, passed back unchanged to whoever accepted.
struct InsertionOutcome {
    bool success = false;
    // The route works through synthesised input (clipboard or typing), whatever its result.
    bool async = false;
    // Typed route only: how long until the field can be expected to show the text.
    std::optional<double> settleDelay;
    // Turned away before anything was sent: no text, key or paste reached the application.
    bool refused = false;
    friend bool operator==(const InsertionOutcome&, const InsertionOutcome&) = default;

    static InsertionOutcome refusal() { return {false, false, std::nullopt, true}; }
};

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
    using Completion = std::function<void(const InsertionOutcome&)>;

    struct AXTextSnapshot {
        std::optional<QString> value;
        std::optional<platform::TextRange> selectedRange;
        // Read only when the range is unreadable.
        std::optional<QString> selectedText;
    };
    enum class Verification { verified, unchanged, unexpected };
    // timedOut: the value write ran out of time, which says nothing of whether it landed.
    enum class Replacement { replacedConfirmed = 0, notPossible = 1, writtenAssumed = 2, writtenNotVisibleYet = 3, timedOut = 4 };

    static constexpr double plainPasteRestoreDelay = 0.25;
    static constexpr double matchStylePasteRestoreDelay = 0.5;
    static constexpr double verificationSettle = 0.05;
    static constexpr int stableCaptureAttempts = 4;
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
    // How long the paste chord waits for the key taps' grab of the keyboard to end, and how often
    // it asks.
    static constexpr double keyboardGrabWait = 1.0;
    static constexpr double keyboardGrabInterval = 0.005;
    // How long an insertion may go without an outcome, beyond the time its typing is expected to
    // take: longer than every route waits for the application (typing that overruns, a paste or a
    // timed-out write that shows late). A read of the field that never answers (an application
    // that hangs, a lane that holds the job) then ends it unconfirmed.
    static constexpr double outcomeLimit = 20.0;

    // Where the inserter's read-backs of the field run, in the order handed over: the job is
    // handed over whole and its answer comes back on the loop. Any thread may run it; the
    // accessibility interface must then take calls from that thread. Empty: in place, on the
    // main thread.
    using ReadLane = std::function<void(std::function<void()>)>;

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
    InsertionProgress insertText(const QString& text, const std::optional<platform::AccessibilityElement>& element, int pid,
                                 const std::optional<QString>& bundleID, const std::optional<QString>& appName,
                                 const std::optional<QString>& role, const std::optional<QString>& domIdentifier,
                                 const KeystrokeProbe& keystrokesPassedSincePress, Completion done,
                                 const std::optional<platform::AccessibilityElement>& watchedField = std::nullopt,
                                 const std::optional<AXTextSnapshot>& lastRead = std::nullopt);
    // An insertion was started and its outcome is not known yet.
    bool isInserting() const { return m_flight != nullptr; }

    // Puts the text on the pasteboard, posts the paste chord to `pid` and schedules the user's
    // clipboard to come back; `posted` gets true when the chord was posted. The chord is V with
    // `chordFlags` held (absent: Control, with Shift for paste-and-match-style). Nothing here waits
    // on the main thread: the pasteboard answers on the loop, and a keyboard the key taps hold
    // grabbed is asked again on a timer, at most keyboardGrabWait. `posted` runs later from the
    // loop, or not at all when the inserter goes first. A restore still running is let finish
    // before the user's clipboard is read again.
    void pasteViaClipboard(const QString& text, int pid, bool matchStyle, bool peelLeadingWhitespace,
                           const KeystrokeProbe& keystrokesPassed, std::function<void(bool posted)> posted,
                           std::optional<std::uint64_t> chordFlags = std::nullopt);
    // A restore is scheduled or still writing and reading the clipboard back.
    bool hasPendingRestore() const { return m_pendingRestore.has_value() || m_restoring > 0; }

    TypedInsertion& typed() { return m_typed; }

    std::optional<AXTextSnapshot> readTextSnapshot(const platform::AccessibilityElement& element);
    static std::optional<AXTextSnapshot> readTextSnapshot(platform::Accessibility& ax, const platform::AccessibilityElement& element);
    // The value with `range` replaced by the payload, and the caret behind it (UTF-16).
    static std::optional<std::pair<QString, qint64>> expectedValueAfterInsert(const QString& payload,
                                                                              const std::optional<QString>& value,
                                                                              const std::optional<platform::TextRange>& range);
    // The field shows `before` with only a leading part of `payload` inserted at its selection.
    static bool showsPartOf(const QString& payload, const AXTextSnapshot& before, const std::optional<QString>& after);
    static Verification verifyInsertion(const QString& payload, const AXTextSnapshot& before,
                                        const std::optional<QString>& afterValue,
                                        const std::optional<platform::TextRange>& afterRange);
    Replacement replaceFullValue(const QString& payload, const platform::AccessibilityElement& element,
                                 const AXTextSnapshot& before, const KeystrokeProbe& keystrokesPassed);
    // Canonical composition, no-break spaces as spaces, curly quotes as straight ones.
    static QString normalizedComparisonText(const QString& text);

private:
    struct Capture {
        qint64 changeCount = 0;
        std::vector<platform::PasteboardItem> items;
    };
    struct PendingRestore {
        std::vector<platform::PasteboardItem> items;
        qint64 postWriteChangeCount = 0;
        std::shared_ptr<bool> cancelled;
    };

    // Where an insertion is read back, and what the field held before anything was written.
    struct ReadBack {
        int pid = 0;
        std::optional<platform::AccessibilityElement> target; // the element `before` was read from
        std::optional<AXTextSnapshot> before;                 // holds a value, or is absent
        std::optional<platform::AccessibilityElement> watchedField;
        // The element handed in, as read at the start (a value may be missing); the setter route's.
        std::optional<AXTextSnapshot> elementSnapshot;
    };

    // The insertion in flight: its completion and what the caller was told at the start.
    struct Flight {
        Completion done;
        std::optional<double> settleDelay;
    };
    struct Request {
        QString text;
        std::optional<platform::AccessibilityElement> element;
        std::optional<QString> bundleID;
        std::optional<QString> role;
        KeystrokeProbe probe;
        InsertionProfile profile;
    };

    void runRoute(const Request& request, const ReadBack& readBack);
    void accessibilitySetterRoute(const QString& text, const platform::AccessibilityElement& element, const ReadBack& readBack,
                                  const std::optional<QString>& bundleID, std::uint64_t pasteFlags, const KeystrokeProbe& probe);
    // The setter's write failed with `error`: the full-value replacement, else the paste.
    void setterFailed(const QString& text, const platform::AccessibilityElement& element, const ReadBack& readBack,
                      platform::AccessibilityError error, std::uint64_t pasteFlags, const KeystrokeProbe& probe);
    // A write that ran out of time may still land (the application answers after the engine
    // stopped waiting): the field, read once it answers, tells. `then` gets how the reading
    // compares with `before`; nothing when no read answered within landingTimeout and
    // unansweredLandingTimeout.
    void judgeTimedOutWrite(const QString& text, const ReadBack& readBack, const AXTextSnapshot& before,
                            std::function<void(std::optional<Verification>)> then);
    // The full-value write ran out of time: the field decides between success, the paste (it
    // shows its old text) and nothing more (it does not answer, or changed otherwise).
    void replacementTimedOut(const QString& text, const platform::AccessibilityElement& element, const ReadBack& readBack,
                             const AXTextSnapshot& before, std::uint64_t pasteFlags, const KeystrokeProbe& probe);
    // The setter reported its write: the field shows it, or gets the other routes.
    void verifySetter(const QString& text, const platform::AccessibilityElement& element, const ReadBack& readBack,
                      std::uint64_t pasteFlags, const KeystrokeProbe& probe);
    void settleAndReverify(const QString& text, const platform::AccessibilityElement& element, const ReadBack& readBack,
                           const AXTextSnapshot& before, const QString& successLine, std::uint64_t pasteFlags,
                           const KeystrokeProbe& probe);
    void reverifyAfterSettle(const QString& text, const platform::AccessibilityElement& element, const ReadBack& readBack,
                             const AXTextSnapshot& before, const QString& successLine, std::uint64_t pasteFlags,
                             const KeystrokeProbe& probe);
    void clipboardRoute(const QString& text, const ReadBack& readBack, bool matchStyle, bool peel, std::uint64_t chordFlags,
                        const KeystrokeProbe& probe);
    void typedRoute(const QString& text, const ReadBack& readBack, const std::optional<QString>& role, bool allowReturn,
                    std::optional<std::uint32_t> pace, const KeystrokeProbe& probe);
    // Delivers the outcome of the insertion in flight and ends it.
    void finish(const InsertionOutcome& outcome);
    // Ends the insertion when a read-back decided it (landed, or changed otherwise); false when the
    // field is unchanged and the caller goes on.
    bool endedByVerification(Verification verification, const QString& successLine);
    // A check that answers through the function it is given, at once or later from the loop.
    using Check = std::function<void(std::function<void(bool)>)>;
    // Asks `check` once the work already posted has run, then, once it answered, again at
    // `interval` growing by `growth` up to readBackLongestInterval, until it answers true or
    // `timeout` seconds have passed; then `then` with the last answer. Stops, without calling
    // `then`, when the inserter goes, the insertion ends or another poll starts.
    void poll(double timeout, double interval, double growth, Check check, std::function<void(bool)> then);
    void poll(double timeout, double interval, double growth, std::function<bool()> check, std::function<void(bool)> then);
    // Runs `read` on the read lane (in place without one) and `then` with its answer on the loop,
    // while the inserter lives: T{} (nothing read) when the lane lets go of the job without running
    // it. `read` must touch nothing of the inserter's: it may run on another thread.
    template <class T>
    void readThen(std::function<T()> read, std::function<void(T)> then);
    static std::optional<platform::AccessibilityElement> focusedElementOf(platform::Accessibility& ax, int pid);
    // The field read back after a write: the element `before` was read from, else the
    // application's focused element or the watched field (the application may have replaced the
    // field's object while it took the text in); nothing when none holds a value. Any thread.
    static std::optional<AXTextSnapshot> readAfterInsertion(platform::Accessibility& ax, const ReadBack& rb);
    // The first of the application's focused element and the watched field, other than
    // `exclude`, that reads with a value, and that reading. Any thread.
    static std::optional<std::pair<platform::AccessibilityElement, AXTextSnapshot>> readCandidates(
        platform::Accessibility& ax, int pid, const std::optional<platform::AccessibilityElement>& watchedField,
        const std::optional<platform::AccessibilityElement>& exclude);
    // Reads the element handed in, else the application's focused element, else the watched field,
    // until one answers with a value, then hands the result to `then`. Called before any route
    // writes.
    void takeReadBack(const std::optional<platform::AccessibilityElement>& element, int pid,
                      const std::optional<platform::AccessibilityElement>& watchedField,
                      const std::optional<AXTextSnapshot>& lastRead, std::function<void(const ReadBack&)> then);
    // Whether the field holds `before` with `text` at its selection now: the read-back target, else
    // the application's focused element and the watched field (the application may have replaced
    // the field's accessible object). The answer goes to `then`.
    void checkLanded(const ReadBack& readBack, const QString& text, std::function<void(bool)> then);
    // Waits (on the loop) until the field holds `before` with `text` at its selection; `then`
    // false when it never does or cannot be read. After `timeout`, a field that showed nothing
    // else than the text on its way (the text from before, a part of it, no answer) is waited for
    // up to `busyTimeout` more, or unansweredLandingTimeout once it shows something else. With
    // `throughOther` (typed keys: a browser composing a character it has no key for may show
    // something else for a moment) a reading of something else does not end the first wait
    // either; it ends the second once it lasts unansweredLandingTimeout.
    void waitUntilLanded(const ReadBack& readBack, const QString& text, double timeout, double busyTimeout,
                         bool throughOther, std::function<void(bool)> then);

    // One paste being staged: what the continuations of pasteViaClipboard share.
    struct PasteJob {
        QString payload;
        int pid = 0;
        bool matchStyle = false;
        int peeled = 0;
        KeystrokeProbe probe;
        std::optional<std::uint64_t> chordFlags;
        std::function<void(bool)> posted;
    };
    using Job = std::shared_ptr<PasteJob>;
    // The steps of a paste, each continuing the one before from the loop.
    void stagePaste(const Job& job);
    void confirmCapture(const Job& job, Capture chosen);
    void writePaste(const Job& job, Capture chosen);
    void sendPaste(const Job& job, const Capture& chosen, qint64 postWrite);
    // Runs `fn` only while the inserter lives.
    std::function<void()> guarded(std::function<void()> fn) const;

    // The change count, then the items read (on the loop).
    void capture(std::function<void(Capture)> then);
    // Captures until the count stays the same over a read, at most stableCaptureAttempts times;
    // nothing when it never does.
    void stableCapture(std::function<void(std::optional<Capture>)> then, int attempt = 0);
    // Gives the user's items back unless the clipboard moved since `expectedChangeCount`.
    void restoreClipboard(const std::vector<platform::PasteboardItem>& items, qint64 expectedChangeCount);
    // Asks whether the keyboard is free at once and then on a timer, at most keyboardGrabWait;
    // `then` with the last answer.
    void whenKeyboardFree(std::function<void(bool)> then);
    void dropPendingRestore();
    bool postSpaces(int pid, int count);
    bool postPasteChord(int pid, std::uint64_t flags);

    platform::Accessibility& m_ax;
    platform::Pasteboard& m_pasteboard;
    platform::KeySynthesis& m_keys;
    TypedInsertion& m_typed;
    base::MainLoop& m_loop;
    std::optional<PendingRestore> m_pendingRestore;
    int m_restoring = 0;                  // restores writing or reading back now
    std::function<void()> m_afterRestore; // a paste waiting for them to end
    ReadLane m_lane;
    std::shared_ptr<Flight> m_flight;
    base::Timer m_step; // the next step of the insertion in flight
    base::Timer m_outcomeDeadline; // ends the insertion in flight unconfirmed
    // Arms m_outcomeDeadline `seconds` past outcomeLimit from now.
    void armOutcomeDeadline(double seconds);
    // Counts polls started and insertions ended: a read's answer for an older one is dropped.
    std::uint64_t m_pollToken = 0;
    std::shared_ptr<int> m_alive = std::make_shared<int>(0);
};

} // namespace qb::core

#pragma once
// One insertion in flight: accepted text on its way into the focused field of another
// application, from the reading of what the field held before to its one outcome.
//
//   readingBefore ─▶ (route chosen) ─▶ capturingClipboard ─▶ posting ─▶ verifying ─▶ ended
//
// The route decides which of the middle states it passes through: the setter writes and verifies
// in place, the paste borrows the clipboard first, typed text skips it. A route may hand the
// insertion to another route (the setter falls back to the paste, or to typing); the states go
// on from where that route starts. A route hands over only when nothing it did can show in the
// field: it sent nothing, or the field read back as it was before. A route that cannot run and
// sent nothing passes the text to typing (the paste whose clipboard cannot be borrowed), and
// typing that cannot run ends the insertion refused: the accept key goes back to the application. The user's clipboard goes back on its own schedule, owned by
// the clipboard loan, since the next paste may inherit it.
//
// Ownership: the inserter owns the insertion, the insertion owns its routes, timers and waits.
// Every answer that comes back later (a read of the field, the pasteboard, the keyboard, a timer)
// comes through resume(), the one place that drops it once the insertion has ended, so no step
// asks again whether the insertion is still there. The insertion ends exactly once, through
// finish(), within outcomeLimit of its start (plus the time its typing is expected to take).
//
// Main thread, except the reads handed to the read lane.
#include "AutoCompleteCore/accessibility/InsertionProfile.h"
#include "AutoCompleteCore/accessibility/InsertionVerification.h"
#include "Base/runtime/MainLoop.h"
#include "Platform/Accessibility.h"

#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace qb::platform {
class KeySynthesis;
}

namespace qb::core {

class ClipboardLoan;
class TypedInsertion;

// The result of every insertion, passed back unchanged to whoever accepted.
struct InsertionOutcome {
    bool success = false;
    // The route works through synthesised input (clipboard or typing), whatever its result.
    bool async = false;
    // Typed route only: how long until the field can be expected to show the text.
    std::optional<double> settleDelay;
    // Turned away before anything was sent: no text, key or paste reached the application, and no
    // route is left that could take it. The accept key is the application's again.
    bool refused = false;
    // The payload's opening space was left out: the field already ended in one (see
    // InsertionPayload). What landed is the payload without it.
    bool droppedLeadingSpace = false;
    friend bool operator==(const InsertionOutcome&, const InsertionOutcome&) = default;

    static InsertionOutcome refusal() { return {false, false, std::nullopt, true}; }
    // Sent (or maybe sent) through synthesised input, and not seen in the field.
    static InsertionOutcome unconfirmed() { return {false, true, std::nullopt}; }
};

// What an accept asks to have inserted.
struct InsertionPayload {
    InsertionPayload(QString text, bool leadingSpaceMayRepeat = false) // NOLINT: a plain text is a payload
        : text(std::move(text)), leadingSpaceMayRepeat(leadingSpaceMayRepeat)
    {
    }
    QString text;
    // The text opens with a space the field may already end in (a suggestion that brings the
    // seam's space along after the user typed it): the space is left out when the field, read
    // right before anything is sent, ends in one. Decided on that read, never on an older one:
    // dropped on a stale reading, it glues the text to the word the user typed since.
    bool leadingSpaceMayRepeat = false;
};

// Where an insertion's reads of the field run, in the order handed over: the job is handed over
// whole and its answer comes back on the loop. Empty: in place, on the main thread.
using InsertionReadLane = std::function<void(std::function<void()>)>;

// What every insertion works with; owned by the inserter, which outlives its insertions.
struct InsertionServices {
    platform::Accessibility& ax;
    platform::KeySynthesis& keys;
    TypedInsertion& typed;
    ClipboardLoan& clipboard;
    base::MainLoop& loop;
    const InsertionReadLane& lane;
};

class Insertion;

// A way into the field. A route posts the text and judges what landed; it ends the insertion
// through Insertion::finish, or hands it to another route through Insertion::takeOver.
class InsertionRoute {
public:
    virtual ~InsertionRoute() = default;
    virtual void start() = 0;
};

class Insertion {
public:
    enum class State { readingBefore, capturingClipboard, posting, verifying, ended };
    using KeystrokeProbe = std::function<bool()>;
    using Completion = std::function<void(const InsertionOutcome&)>;

    struct Request {
        QString text;
        bool leadingSpaceMayRepeat = false;
        std::optional<platform::AccessibilityElement> element;
        int pid = 0;
        std::optional<QString> bundleID;
        std::optional<QString> role;
        KeystrokeProbe probe;
        InsertionProfile profile;
        std::optional<platform::AccessibilityElement> watchedField;
        std::optional<AXTextSnapshot> lastRead;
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

    // `ended` runs once, when the outcome is known and before `done` gets it: the owner lets go of
    // the insertion as in flight there (it must keep the object until the next one starts).
    Insertion(InsertionServices services, Request request, Completion done, std::function<void()> ended);
    ~Insertion();
    Insertion(const Insertion&) = delete;
    Insertion& operator=(const Insertion&) = delete;

    // Reads the field, then chooses the route and starts it.
    void start();
    State state() const { return m_state; }
    // Typed route only: how long until the field can be expected to show the text.
    std::optional<double> settleDelay() const { return m_settleDelay; }

    // --- for the routes ---
    const Request& request() const { return m_request; }
    const ReadBack& readBack() const { return m_readBack; }
    InsertionServices& services() { return m_services; }
    // The one place the state changes (and is logged).
    void enter(State next);
    // Delivers the outcome and ends the insertion.
    void finish(const InsertionOutcome& outcome);
    // Ends the insertion unconfirmed because its owner goes: the outcome comes from the loop.
    void abandon();
    // Hands the insertion to `route` and starts it.
    void takeOver(std::unique_ptr<InsertionRoute> route);
    // The current route cannot run and sent nothing (`why` says what stopped it): the text is typed
    // instead.
    void typeInstead(const QString& why);
    // The typed route queued its keys, which take `settleDelay` to reach the field: the outcome
    // deadline moves out by as much.
    void typingQueued(std::optional<double> settleDelay);

    // Wraps a step that continues the insertion later: it runs only while the insertion has not
    // ended (the one check of the kind).
    template <class... A, class F>
    std::function<void(A...)> resume(F step)
    {
        return [life = std::weak_ptr<Insertion*>(m_life), step = std::move(step)](A... args) mutable {
            const auto self = life.lock();
            if (self && (*self)->m_state != State::ended)
                step(std::move(args)...);
        };
    }

    // Runs `read` on the read lane (in place without one) and `then` with its answer on the loop:
    // T{} (nothing read) when the lane lets go of the job without running it. `read` runs on any
    // thread and must touch nothing of the insertion's.
    template <class T>
    void readThen(std::function<T()> read, std::function<void(T)> then);
    // A check that answers through the function it is given, at once or later from the loop.
    using Check = std::function<void(std::function<void(bool)>)>;
    // Asks `check` once the work already posted has run, then, once it answered, again at
    // `interval` growing by `growth` up to readBackLongestInterval, until it answers true or
    // `timeout` seconds have passed; then `then` with the last answer. A poll started meanwhile
    // ends this one without an answer.
    void poll(double timeout, double interval, double growth, Check check, std::function<void(bool)> then);
    // The field as it reads after a write: the element `before` was read from, else the
    // application's focused element or the watched field; nothing when none holds a value.
    void readAfter(std::function<void(std::optional<AXTextSnapshot>)> then);
    // Whether the field holds `before` with `text` at its selection now.
    void checkLanded(const QString& text, std::function<void(bool)> then);
    // Waits until the field holds `before` with `text` at its selection; `then` gets the last
    // reading's landing (`landed` only when it does). After `timeout`, a field that showed nothing else than the
    // text on its way (the text from before, a part of it, no answer) is waited for up to
    // `busyTimeout` more, or unansweredLandingTimeout once it shows something else. With
    // `throughOther` (typed keys: a browser composing a character it has no key for may show
    // something else for a moment) a reading of something else does not end the first wait
    // either; it ends the second once it lasts unansweredLandingTimeout.
    void waitUntilLanded(const QString& text, double timeout, double busyTimeout, bool throughOther, std::function<void(Landing)> then);

    static std::optional<AXTextSnapshot> readTextSnapshot(platform::Accessibility& ax, const platform::AccessibilityElement& element);

private:
    void takeReadBack();
    void beforeTaken();
    void chooseRoute();
    void armOutcomeDeadline(double seconds);
    // Enters `ended` and lets go of everything that could run later; the completion, to call.
    Completion end();

    InsertionServices m_services;
    Request m_request; // its text loses a repeated leading space once the field was read
    Completion m_done;
    std::function<void()> m_ended;
    State m_state = State::readingBefore;
    ReadBack m_readBack;
    std::optional<double> m_settleDelay;
    bool m_droppedLeadingSpace = false;
    std::vector<std::unique_ptr<InsertionRoute>> m_routes; // the current one last
    base::Timer m_step;            // the next ask of the poll running
    base::Timer m_outcomeDeadline; // ends the insertion unconfirmed
    std::uint64_t m_pollToken = 0; // counts polls started: an older poll's answer is dropped
    std::shared_ptr<Insertion*> m_life = std::make_shared<Insertion*>(this);
};

} // namespace qb::core

#pragma once
// The selection thread's state and work (see X11Selection.h); shared by the selection's sources,
// not part of its interface.
#include "Platform/linux/X11ClipboardKeeper.h"
#include "Platform/linux/X11Selection.h"
#include "Platform/linux/X11SelectionServer.h"

#include <X11/Xlib.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <thread>
#include <vector>

namespace qb::platform::selection {

using Clock = std::chrono::steady_clock;

// A transfer gives up after this long without progress, and a whole read or claim after the cap:
// the bounds the clipboard route has always allowed a conversion.
inline constexpr auto kIdleLimit = std::chrono::seconds(2);
inline constexpr auto kOperationCap = std::chrono::seconds(5);
// A caller waits a little longer than the thread's own cap, so the thread's answer is the one seen.
inline constexpr auto kCallerWait = kOperationCap + std::chrono::seconds(1);
// Readers of a single read; targets beyond it wait for a free one.
inline constexpr std::size_t kMaxParallelReads = 16;

// Progress-extended deadline: idle limit from the last progress, capped from the start.
struct Deadline {
    Clock::time_point start = Clock::now();
    Clock::time_point lastProgress = start;
    Clock::duration cap = kOperationCap;
    void progress() { lastProgress = Clock::now(); }
    Clock::time_point at() const { return std::min(lastProgress + kIdleLimit, start + cap); }
    bool passed() const { return Clock::now() >= at(); }
};

// What each open selection would hand to the clipboard keeper as the program ends: its contents
// to keep while it serves them and no clipboard manager saved them. Kept apart from the selection
// thread so that the loss of the display, which may have stopped that thread, can still reach it.
extern std::mutex g_keptMutex;
extern std::map<const void*, KeptClipboard> g_kept;

} // namespace qb::platform::selection

namespace qb::platform {

struct X11Selection::Worker {
    using Deadline = selection::Deadline;
    using Clock = selection::Clock;

    Display* display = nullptr;
    Window root = None;
    Window ownerWindow = None; // owns the selection; its property changes give server timestamps
    Atom clipboard = None, timestampProperty = None, readProperty = None, targets = None, manager = None,
         saveTargets = None, saveProperty = None;
    int fixesEvent = 0;
    long maxChunk = 0; // bytes one property change may carry; more goes incrementally
    QByteArray displayName;
    int wake[2] = {-1, -1};
    std::thread thread;
    std::atomic<bool> stopping = false;
    std::atomic<qint64> count = 0;

    // Selection thread only from here on.
    std::unique_ptr<x11::AtomNames> atoms;
    // Own contents while the selection is ours.
    std::unique_ptr<x11::SelectionServer> server;
    std::optional<Time> seenTime; // the last timestamp property change

    std::multiset<Time> ownReleaseTimes; // "no owner" notices caused by this process
    // The change count after the last release that was taken: claims are made only while the
    // count is still this (nothing once a release was refused).
    std::optional<qint64> released;
    // The time of this process's claim that the last release gave up. The claim after it is made
    // with the same time, not a newer one: an application that claims with the time of a key
    // pressed after that claim (but before this one) must still win.
    std::optional<Time> releasedClaim;
    // Counts this process's claims; the claim whose contents a clipboard manager saved.
    quint64 claimSerial = 0;
    std::optional<quint64> savedSerial;

    // The hand-over to the clipboard manager: asked once a claim of contents to keep was made, and
    // answered while the thread goes on with its work (a manager slow to answer holds up nothing).
    // A manager that does not answer within the bound is not asked again.
    bool handOverDue = false;
    struct HandOver {
        Window manager = None;
        quint64 serial = 0;
        Deadline deadline;
    };
    std::optional<HandOver> handOver;
    std::set<Window> silentManagers;

    // One conversion this process asked for: its requestor window is its alone until it ends.
    struct Incoming {
        Window window = None;
        Atom target = None;
        Time time = CurrentTime;
        enum class State { waiting, incremental, done, failed } state = State::waiting;
        SelectionData data;

        bool settled() const { return state == State::done || state == State::failed; }
    };
    std::vector<std::unique_ptr<Incoming>> incoming;
    std::vector<Window> freeReaders;

    // Work handed over by callers.
    std::mutex jobsMutex;
    std::deque<std::function<void()>> jobs;

    Atom atom(const QByteArray& name) { return atoms->atom(name); }
    QByteArray name(Atom a) { return atoms->name(a); }

    bool owned() const { return server->serving(); }

    // --- events (X11SelectionEvents.cpp) ---------------------------------------------------------

    // Runs the event loop until `done` holds or the deadline passes; true when it holds.
    bool pump(const std::function<bool()>& done, Deadline& deadline);
    // Handles every event already queued, without waiting for more.
    void drainEvents(Deadline* deadline);
    void dispatch(XEvent& e, Deadline* deadline);
    void propertyChanged(const XPropertyEvent& p, Deadline* deadline);
    // Reads and deletes the reading property of `window`.
    std::optional<SelectionData> takeProperty(Window window);
    void received(const XSelectionEvent& s, Deadline* deadline);

    // --- timestamps and reading (X11SelectionRead.cpp) -------------------------------------------

    // The server's time now: the time of a zero-length append to a property of the owner window.
    std::optional<Time> serverTime(Deadline& deadline);
    Window takeReader();
    // Ends a request: its window is reused when the request finished, destroyed when it did not
    // (so a late answer or a transfer still running lands nowhere).
    void endRequest(Incoming& in);
    Incoming& request(Atom target, Time time);
    void finishRequests();
    // Reads the owner's every target through the server, or only those `only` picks (the others
    // are listed as offered and unread). `local` answers from this process's own contents when it
    // owns the selection.
    std::optional<SelectionContents> read(bool local, const std::function<bool(const QByteArray&)>& only = {},
                                          Clock::duration cap = selection::kOperationCap);

    // --- claiming and releasing (X11SelectionClaim.cpp) ------------------------------------------

    // Whether any other client changed the selection since the count `expected`. Under a server
    // grab only: the round trip brings in every event the server sent before the grab, so the
    // count is the selection's as it stands.
    bool changedSince(qint64 expected);
    bool own(const SelectionContents& contents);
    std::optional<qint64> release(qint64 seen);

    // --- the hand-over to the clipboard manager (X11SelectionHandOver.cpp) -----------------------

    // What the clipboard keeper would be handed now (see g_kept).
    void updateKept();
    // Asks the clipboard manager to save the contents this process serves, when they are to be
    // kept, it still owns the selection and a manager runs that has answered so far. Returns at
    // once; the answer comes as an event (endHandOver).
    void startHandOver();
    // silent: nothing from the manager for the idle limit; cutShort: it was still reading the
    // contents when the cap passed (it is asked again next time).
    enum class HandOverEnd { saved, refused, silent, cutShort };
    void endHandOver(HandOverEnd end);
    // A hand-over whose manager went quiet for the idle limit, or took longer than the cap, ends.
    void expireHandOver();
    static HandOverEnd overdue(const Deadline& deadline);
    // As the selection goes: the hand-over still due is made, and the one under way waited for
    // within its bound. Then what the keeper is to hold, when this process still owns the
    // selection with contents to keep that no manager saved.
    std::optional<KeptClipboard> finishForExit();

    // --- the thread (X11Selection.cpp) -----------------------------------------------------------

    void run();
    // Runs `job` on the selection thread, after the work handed over before it.
    void post(std::function<void()> job);
    // Runs `work` on the selection thread and waits for its result, at most kCallerWait.
    template <typename R>
    std::optional<R> call(std::function<R(Worker&)> work);
};

} // namespace qb::platform

#include "Platform/linux/X11Selection.h"

#include "Base/log/Logger.h"
#include "Platform/linux/X11ClipboardKeeper.h"
#include "Platform/linux/X11ConnectionLoss.h"
#include "Platform/linux/X11ErrorTrap.h"
#include "Platform/linux/X11SelectionServer.h"
#include "Platform/linux/X11ServerGrab.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/extensions/Xfixes.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <poll.h>
#include <set>
#include <pthread.h>
#include <thread>
#include <unistd.h>

namespace qb::platform {

namespace {

using Clock = std::chrono::steady_clock;

// A transfer gives up after this long without progress, and a whole read or claim after the cap:
// the bounds the clipboard route has always allowed a conversion.
constexpr auto kIdleLimit = std::chrono::seconds(2);
constexpr auto kOperationCap = std::chrono::seconds(5);
// A caller waits a little longer than the thread's own cap, so the thread's answer is the one seen.
constexpr auto kCallerWait = kOperationCap + std::chrono::seconds(1);
// Readers of a single read; targets beyond it wait for a free one.
constexpr std::size_t kMaxParallelReads = 16;
// How long the program waits, as it ends, for the clipboard keeper to hold the clipboard.
constexpr auto kKeeperWait = std::chrono::seconds(5);

// Progress-extended deadline: idle limit from the last progress, capped from the start.
struct Deadline {
    Clock::time_point start = Clock::now();
    Clock::time_point lastProgress = start;
    Clock::duration cap = kOperationCap;
    void progress() { lastProgress = Clock::now(); }
    Clock::time_point at() const { return std::min(lastProgress + kIdleLimit, start + cap); }
    bool passed() const { return Clock::now() >= at(); }
};

int unitBytes(int format) { return x11::selectionUnitBytes(format); }

// What each open selection would hand to the clipboard keeper as the program ends: its contents
// to keep while it serves them and no clipboard manager saved them. Kept apart from the selection
// thread so that the loss of the display, which may have stopped that thread, can still reach it.
std::mutex g_keptMutex;
std::map<const void*, KeptClipboard> g_kept;

void startKeeper(const KeptClipboard& kept, const char* when)
{
    const KeeperStart started = startClipboardKeeper(kept, kKeeperWait);
    if (started.holding)
        base::Logger::info(QStringLiteral("[CLIPBOARD] No clipboard manager took the clipboard %1: %2 (process %3) keeps it")
                               .arg(QLatin1String(when), kClipboardKeeperName)
                               .arg(started.pid));
    else
        base::Logger::warn(QStringLiteral("[CLIPBOARD] The clipboard could not be kept %1: %2").arg(QLatin1String(when), started.problem));
}

} // namespace

const SelectionData* SelectionContents::find(const QByteArray& target) const
{
    for (const auto& d : data)
        if (d.target == target)
            return &d;
    return nullptr;
}

struct X11Selection::Worker {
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
    };
    std::vector<std::unique_ptr<Incoming>> incoming;
    std::vector<Window> freeReaders;

    // Work handed over by callers.
    std::mutex jobsMutex;
    std::deque<std::function<void()>> jobs;

    Atom atom(const QByteArray& name) { return atoms->atom(name); }
    QByteArray name(Atom a) { return atoms->name(a); }

    bool owned() const { return server->serving(); }

    // What the clipboard keeper would be handed now (see g_kept).
    void updateKept()
    {
        std::lock_guard lock(g_keptMutex);
        if (owned() && server->contents().keep && savedSerial != claimSerial)
            g_kept[this] = KeptClipboard{displayName, server->claimTime(), server->contents()};
        else
            g_kept.erase(this);
    }

    // --- events ---------------------------------------------------------------------------------

    // Runs the event loop until `done` holds or the deadline passes; true when it holds.
    bool pump(const std::function<bool()>& done, Deadline& deadline)
    {
        while (!done()) {
            while (XPending(display)) {
                XEvent e;
                XNextEvent(display, &e);
                dispatch(e, &deadline);
                if (done())
                    return true;
            }
            if (deadline.passed() || stopping)
                return false;
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline.at() - Clock::now());
            pollfd fd{ConnectionNumber(display), POLLIN, 0};
            ::poll(&fd, 1, int(std::clamp<long long>(left.count(), 1, 250)));
        }
        return true;
    }

    void dispatch(XEvent& e, Deadline* deadline)
    {
        switch (e.type) {
        case SelectionRequest:
            // Another client reading what this process serves is progress of a hand-over.
            if (deadline)
                deadline->progress();
            if (handOver)
                handOver->deadline.progress();
            server->serve(e.xselectionrequest);
            return;
        case SelectionClear:
            // A clear older than the current claim belongs to an earlier one, still queued.
            if (e.xselectionclear.selection == clipboard && e.xselectionclear.window == ownerWindow
                && (e.xselectionclear.time == CurrentTime || e.xselectionclear.time >= server->claimTime())) {
                server->stopServing();
                updateKept();
            }
            return;
        case SelectionNotify:
            received(e.xselection, deadline);
            return;
        case PropertyNotify:
            propertyChanged(e.xproperty, deadline);
            return;
        default:
            break;
        }
        if (e.type != fixesEvent + XFixesSelectionNotify)
            return;
        const auto& n = reinterpret_cast<const XFixesSelectionNotifyEvent&>(e);
        if (n.owner == ownerWindow)
            return;
        if (n.owner == None) {
            if (const auto it = ownReleaseTimes.find(n.selection_timestamp); it != ownReleaseTimes.end()) {
                ownReleaseTimes.erase(it);
                return;
            }
        }
        ++count;
    }

    void propertyChanged(const XPropertyEvent& p, Deadline* deadline)
    {
        if (p.window == ownerWindow && p.atom == timestampProperty && p.state == PropertyNewValue) {
            seenTime = p.time;
            return;
        }
        if (p.state == PropertyDelete) {
            if (server->propertyDeleted(p)) {
                if (deadline)
                    deadline->progress();
                if (handOver)
                    handOver->deadline.progress();
            }
            return;
        }
        for (auto& in : incoming)
            if (in->window == p.window && p.atom == readProperty && in->state == Incoming::State::incremental) {
                const auto chunk = takeProperty(p.window);
                if (!chunk) {
                    in->state = Incoming::State::failed;
                } else if (chunk->data.isEmpty()) {
                    in->state = Incoming::State::done;
                } else {
                    in->data.type = chunk->type;
                    in->data.format = chunk->format;
                    in->data.data += chunk->data;
                }
                if (deadline)
                    deadline->progress();
                return;
            }
    }

    // Reads and deletes the reading property of `window`.
    std::optional<SelectionData> takeProperty(Window window)
    {
        Atom type = None;
        int format = 0;
        unsigned long items = 0, after = 0;
        unsigned char* bytes = nullptr;
        if (XGetWindowProperty(display, window, readProperty, 0, 0x1FFFFFFF, True, AnyPropertyType, &type, &format, &items,
                               &after, &bytes)
                != Success
            || type == None) {
            if (bytes)
                XFree(bytes);
            return std::nullopt;
        }
        SelectionData out;
        out.type = name(type);
        out.format = format;
        out.data = QByteArray(reinterpret_cast<const char*>(bytes), bytes ? qsizetype(items) * unitBytes(format) : 0);
        XFree(bytes);
        return out;
    }

    void received(const XSelectionEvent& s, Deadline* deadline)
    {
        if (s.selection == manager && s.target == saveTargets && s.requestor == ownerWindow) {
            if (handOver)
                endHandOver(s.property != None ? HandOverEnd::saved : HandOverEnd::refused);
            return;
        }
        for (auto& in : incoming) {
            // The answer to this request, and not a late one to an earlier request on the window.
            if (in->window != s.requestor || in->target != s.target || in->state != Incoming::State::waiting
                || (s.time != CurrentTime && s.time != in->time))
                continue;
            if (deadline)
                deadline->progress();
            if (s.property == None) {
                in->state = Incoming::State::failed;
                return;
            }
            const auto got = takeProperty(s.requestor); // deleting an INCR header starts the transfer
            if (!got) {
                in->state = Incoming::State::failed;
            } else if (got->type == "INCR") {
                in->state = Incoming::State::incremental;
                in->data.data.clear();
            } else {
                in->data.type = got->type;
                in->data.format = got->format;
                in->data.data = got->data;
                in->state = Incoming::State::done;
            }
            return;
        }
    }

    // --- timestamps, reading, claiming -------------------------------------------------------

    // The server's time now: the time of a zero-length append to a property of the owner window.
    std::optional<Time> serverTime(Deadline& deadline)
    {
        seenTime.reset();
        XChangeProperty(display, ownerWindow, timestampProperty, XA_INTEGER, 32, PropModeAppend, nullptr, 0);
        XFlush(display);
        if (!pump([&] { return seenTime.has_value(); }, deadline))
            return std::nullopt;
        return seenTime;
    }

    Window takeReader()
    {
        if (!freeReaders.empty()) {
            const Window w = freeReaders.back();
            freeReaders.pop_back();
            return w;
        }
        const Window w = XCreateSimpleWindow(display, root, -10, -10, 1, 1, 0, 0, 0);
        XSelectInput(display, w, PropertyChangeMask);
        return w;
    }

    // Ends a request: its window is reused when the request finished, destroyed when it did not
    // (so a late answer or a transfer still running lands nowhere).
    void endRequest(Incoming& in)
    {
        if (in.state == Incoming::State::done || in.state == Incoming::State::failed) {
            XDeleteProperty(display, in.window, readProperty);
            freeReaders.push_back(in.window);
        } else {
            XDestroyWindow(display, in.window);
        }
    }

    Incoming& request(Atom target, Time time)
    {
        auto in = std::make_unique<Incoming>();
        in->window = takeReader();
        in->target = target;
        in->time = time;
        in->data.target = name(target);
        XDeleteProperty(display, in->window, readProperty);
        XConvertSelection(display, clipboard, target, readProperty, in->window, time);
        incoming.push_back(std::move(in));
        return *incoming.back();
    }

    void finishRequests()
    {
        for (auto& in : incoming)
            endRequest(*in);
        incoming.clear();
        XFlush(display);
    }

    // Reads the owner's every target through the server, or only those `only` picks (the others
    // are listed as offered and unread). `local` answers from this process's own contents when it
    // owns the selection.
    std::optional<SelectionContents> read(bool local, const std::function<bool(const QByteArray&)>& only = {},
                                          Clock::duration cap = kOperationCap)
    {
        Deadline deadline;
        deadline.cap = cap;
        const Window owner = XGetSelectionOwner(display, clipboard);
        if (owner == None)
            return SelectionContents{};
        if (local && owned() && owner == ownerWindow) {
            SelectionContents mine = server->contents();
            mine.own = true;
            return mine;
        }
        const auto time = serverTime(deadline);
        if (!time)
            return std::nullopt;
        Incoming& list = request(targets, *time);
        pump([&] { return list.state == Incoming::State::done || list.state == Incoming::State::failed; }, deadline);
        const bool listed = list.state == Incoming::State::done && list.data.format == 32;
        const QByteArray listBytes = list.data.data;
        finishRequests();
        if (!listed)
            return std::nullopt;
        SelectionContents out;
        std::vector<Atom> wanted;
        for (qsizetype i = 0; i + qsizetype(sizeof(long)) <= listBytes.size(); i += qsizetype(sizeof(long))) {
            const Atom a = Atom(*reinterpret_cast<const long*>(listBytes.constData() + i));
            const QByteArray n = name(a);
            if (n.isEmpty() || out.offered.contains(n))
                continue;
            out.offered.push_back(n);
            if (x11::isMetaTarget(n) || x11::isSideEffectTarget(n))
                continue;
            if (only && !only(n))
                out.unread.push_back(n);
            else
                wanted.push_back(a);
        }
        // Every target at once, each on a requestor window of its own (owners keep one incremental
        // transfer per requestor window), at most kMaxParallelReads in flight.
        std::size_t next = 0;
        std::map<Atom, SelectionData> got;
        auto settled = [](const Incoming& in) { return in.state == Incoming::State::done || in.state == Incoming::State::failed; };
        while (next < wanted.size() || !incoming.empty()) {
            while (next < wanted.size() && incoming.size() < kMaxParallelReads)
                request(wanted[next++], *time);
            XFlush(display);
            const bool progressed = pump([&] { return std::any_of(incoming.begin(), incoming.end(), [&](const auto& in) { return settled(*in); }); },
                                         deadline);
            for (std::size_t i = incoming.size(); i-- > 0;) {
                Incoming& in = *incoming[i];
                if (!settled(in) && progressed)
                    continue;
                if (in.state == Incoming::State::done)
                    got[in.target] = in.data;
                endRequest(in);
                incoming.erase(incoming.begin() + std::ptrdiff_t(i));
            }
            if (!progressed)
                break;
        }
        finishRequests();
        for (Atom a : wanted) {
            if (const auto it = got.find(a); it != got.end())
                out.data.push_back(it->second);
            else
                out.unread.push_back(name(a));
        }
        return out;
    }

    // Whether any other client changed the selection since the count `expected`. Under a server
    // grab only: the round trip brings in every event the server sent before the grab, so the
    // count is the selection's as it stands.
    bool changedSince(qint64 expected)
    {
        XSync(display, False);
        while (XPending(display)) {
            XEvent e;
            XNextEvent(display, &e);
            dispatch(e, nullptr);
        }
        return count != expected;
    }

    bool own(const SelectionContents& contents)
    {
        Deadline deadline;
        std::optional<Time> time = releasedClaim;
        if (!time)
            time = serverTime(deadline);
        if (!time)
            return false;
        {
            x11::ServerGrab grab(display);
            if (!released || changedSince(*released))
                return false;
            XSetSelectionOwner(display, clipboard, ownerWindow, *time);
            if (XGetSelectionOwner(display, clipboard) != ownerWindow) {
                server->stopServing();
                updateKept();
                return false;
            }
        }
        ++claimSerial;
        server->serveContents(contents, *time);
        updateKept();
        // Read back through the server, as another client would. The read-back of large contents
        // gets the time their transfer needs (the idle limit still ends a stalled one): cut short,
        // it would report contents that are served exactly as not taken.
        qsizetype bytes = 0;
        for (const SelectionData& d : contents.data)
            bytes += d.data.size();
        const auto back = read(false, {}, kOperationCap + std::chrono::milliseconds(bytes / (8 * 1024)));
        if (!back || back->offered != contents.offered || !back->unread.isEmpty())
            return false;
        for (const SelectionData& d : contents.data) {
            const SelectionData* b = back->find(d.target);
            if (!b || b->data != d.data || b->type != d.type || b->format != d.format)
                return false;
        }
        handOverDue = contents.keep;
        return true;
    }

    std::optional<qint64> release(qint64 seen)
    {
        releasedClaim.reset();
        {
            x11::ServerGrab grab(display);
            if (changedSince(seen)) {
                released.reset();
                return std::nullopt;
            }
            // Given up with the time of this process's own claim: should another client own the
            // selection after all, its claim is newer and stays.
            if (owned() && XGetSelectionOwner(display, clipboard) == ownerWindow) {
                ownReleaseTimes.insert(server->claimTime());
                XSetSelectionOwner(display, clipboard, None, server->claimTime());
                releasedClaim = server->claimTime();
            }
            server->stopServing();
            updateKept();
        }
        released = ++count;
        return released;
    }

    // --- the hand-over to the clipboard manager ----------------------------------------------

    // Asks the clipboard manager to save the contents this process serves, when they are to be
    // kept, it still owns the selection and a manager runs that has answered so far. Returns at
    // once; the answer comes as an event (endHandOver).
    void startHandOver()
    {
        if (handOver)
            return; // started once the one under way ended
        handOverDue = false;
        if (!owned() || !server->contents().keep || XGetSelectionOwner(display, clipboard) != ownerWindow)
            return;
        const Window managerWindow = XGetSelectionOwner(display, manager);
        if (managerWindow == None || silentManagers.count(managerWindow))
            return;
        std::vector<Atom> list;
        for (const SelectionData& d : server->contents().data)
            if (!x11::isMetaTarget(d.target) && !x11::isSideEffectTarget(d.target))
                list.push_back(atom(d.target));
        if (list.empty())
            return;
        Deadline deadline;
        const auto time = serverTime(deadline);
        if (!time || !owned())
            return;
        XChangeProperty(display, ownerWindow, saveProperty, XA_ATOM, 32, PropModeReplace,
                        reinterpret_cast<const unsigned char*>(list.data()), int(list.size()));
        XConvertSelection(display, manager, saveTargets, saveProperty, ownerWindow, *time);
        XFlush(display);
        handOver = HandOver{managerWindow, claimSerial, Deadline{}};
    }

    // silent: nothing from the manager for the idle limit; cutShort: it was still reading the
    // contents when the cap passed (it is asked again next time).
    enum class HandOverEnd { saved, refused, silent, cutShort };

    void endHandOver(HandOverEnd end)
    {
        XDeleteProperty(display, ownerWindow, saveProperty);
        XFlush(display);
        if (end == HandOverEnd::saved) {
            savedSerial = handOver->serial;
            updateKept();
        } else if (end == HandOverEnd::silent) {
            silentManagers.insert(handOver->manager);
            base::Logger::warn(QStringLiteral("[CLIPBOARD] The clipboard manager did not answer a request to save the "
                                              "clipboard; it is not asked again"));
        }
        handOver.reset();
    }

    // A hand-over whose manager went quiet for the idle limit, or took longer than the cap, ends.
    void expireHandOver()
    {
        if (handOver && handOver->deadline.passed())
            endHandOver(overdue(handOver->deadline));
    }

    static HandOverEnd overdue(const Deadline& deadline)
    {
        return Clock::now() >= deadline.lastProgress + kIdleLimit ? HandOverEnd::silent : HandOverEnd::cutShort;
    }

    // As the selection goes: the hand-over still due is made, and the one under way waited for
    // within its bound. Then what the keeper is to hold, when this process still owns the
    // selection with contents to keep that no manager saved.
    std::optional<KeptClipboard> finishForExit()
    {
        for (int turn = 0; turn < 2; ++turn) {
            // Asked again now: a manager may have started since the claim.
            if (savedSerial != claimSerial)
                startHandOver();
            if (!handOver)
                break;
            Deadline deadline = handOver->deadline;
            pump([&] { return !handOver.has_value(); }, deadline);
            if (handOver)
                endHandOver(overdue(deadline));
        }
        if (XGetSelectionOwner(display, clipboard) != ownerWindow)
            return std::nullopt;
        std::lock_guard lock(g_keptMutex);
        const auto it = g_kept.find(this);
        return it == g_kept.end() ? std::nullopt : std::optional(it->second);
    }

    // --- the thread ---------------------------------------------------------------------------

    void run()
    {
        while (!stopping) {
            std::deque<std::function<void()>> todo;
            {
                std::lock_guard lock(jobsMutex);
                todo.swap(jobs);
            }
            for (auto& job : todo)
                job();
            if (handOverDue)
                startHandOver();
            expireHandOver();
            server->expire(kOperationCap);
            // Last before the wait: a round trip above may have queued events the wait would not see.
            while (XPending(display)) {
                XEvent e;
                XNextEvent(display, &e);
                dispatch(e, nullptr);
            }
            // Only a transfer or a hand-over under way has a bound to watch; otherwise the thread
            // sleeps until an event or a job comes (a job and the stop write to the wake pipe).
            int timeout = server->transferring() ? 250 : -1;
            if (handOver) {
                const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(handOver->deadline.at() - Clock::now());
                timeout = int(std::clamp<long long>(left.count() + 1, 1, 250));
            }
            pollfd fds[2] = {{ConnectionNumber(display), POLLIN, 0}, {wake[0], POLLIN, 0}};
            if (::poll(fds, 2, timeout) > 0 && (fds[1].revents & POLLIN)) {
                char buffer[64];
                (void)::read(wake[0], buffer, sizeof buffer);
            }
        }
    }

    // Runs `job` on the selection thread, after the work handed over before it.
    void post(std::function<void()> job)
    {
        {
            std::lock_guard lock(jobsMutex);
            jobs.push_back(std::move(job));
        }
        (void)::write(wake[1], "j", 1);
    }

    // Runs `work` on the selection thread and waits for its result, at most kCallerWait.
    template <typename R>
    std::optional<R> call(std::function<R(Worker&)> work)
    {
        struct Reply {
            std::mutex mutex;
            std::condition_variable ready;
            std::optional<R> value;
        };
        auto reply = std::make_shared<Reply>();
        {
            std::lock_guard lock(jobsMutex);
            jobs.push_back([this, reply, work = std::move(work)] {
                R value = work(*this);
                std::lock_guard lock(reply->mutex);
                reply->value = std::move(value);
                reply->ready.notify_all();
            });
        }
        (void)::write(wake[1], "j", 1);
        std::unique_lock lock(reply->mutex);
        reply->ready.wait_for(lock, kCallerWait, [&] { return reply->value.has_value(); });
        return std::move(reply->value);
    }
};

std::unique_ptr<X11Selection> X11Selection::open(const QString& display)
{
    x11::ignoreErrorsFromNowOn();
    const QByteArray name = display.toLocal8Bit();
    Display* d = XOpenDisplay(display.isEmpty() ? nullptr : name.constData());
    if (!d)
        return nullptr;
    x11::reportConnectionLoss(d);
    int event = 0, error = 0;
    auto w = std::make_shared<Worker>();
    if (!XFixesQueryExtension(d, &event, &error) || ::pipe(w->wake) != 0) {
        XCloseDisplay(d);
        return nullptr;
    }
    w->display = d;
    w->displayName = name;
    w->atoms = std::make_unique<x11::AtomNames>(d);
    w->fixesEvent = event;
    w->root = DefaultRootWindow(d);
    w->clipboard = XInternAtom(d, "CLIPBOARD", False);
    w->timestampProperty = w->atom("_QB_TIMESTAMP");
    w->readProperty = w->atom("_QB_SELECTION");
    w->targets = w->atom("TARGETS");
    w->manager = w->atom("CLIPBOARD_MANAGER");
    w->saveTargets = w->atom("SAVE_TARGETS");
    w->saveProperty = w->atom("_QB_SAVE_TARGETS");
    // The request size of the core protocol, less the property request's own header.
    w->maxChunk = std::max<long>(XMaxRequestSize(d) * 4 - 64, 4096);
    w->ownerWindow = XCreateSimpleWindow(d, w->root, -10, -10, 1, 1, 0, 0, 0);
    XSelectInput(d, w->ownerWindow, PropertyChangeMask);
    w->server = std::make_unique<x11::SelectionServer>(d, *w->atoms, w->clipboard, w->ownerWindow, w->maxChunk);
    w->server->isOwnWindow = [raw = w.get()](Window window) {
        return std::any_of(raw->incoming.begin(), raw->incoming.end(), [&](const auto& in) { return in->window == window; })
            || std::find(raw->freeReaders.begin(), raw->freeReaders.end(), window) != raw->freeReaders.end();
    };
    XFixesSelectSelectionInput(d, w->root, w->clipboard,
                               XFixesSetSelectionOwnerNotifyMask | XFixesSelectionWindowDestroyNotifyMask
                                   | XFixesSelectionClientCloseNotifyMask);
    XFlush(d);
    w->thread = std::thread([raw = w.get()] {
        pthread_setname_np(pthread_self(), "qb.selection");
        raw->run();
    });
    return std::unique_ptr<X11Selection>(new X11Selection(std::move(w)));
}

X11Selection::X11Selection(std::shared_ptr<Worker> worker) : m_worker(std::move(worker)) {}

X11Selection::~X11Selection()
{
    // Before the window that serves them goes: contents the user keeps go to the clipboard
    // manager, or where none took them, to the keeper (this process still serves them until the
    // keeper holds them).
    const auto kept = m_worker->call<std::optional<KeptClipboard>>([](Worker& w) { return w.finishForExit(); });
    if (kept && *kept)
        startKeeper(**kept, "as the program ends");
    {
        std::lock_guard lock(g_keptMutex);
        g_kept.erase(m_worker.get());
    }
    m_worker->stopping = true;
    (void)::write(m_worker->wake[1], "x", 1);
    m_worker->thread.join();
    XDestroyWindow(m_worker->display, m_worker->ownerWindow);
    XCloseDisplay(m_worker->display);
    for (int fd : m_worker->wake)
        ::close(fd);
}

void X11Selection::keepAfterDisplayLoss()
{
    std::optional<KeptClipboard> kept;
    {
        std::lock_guard lock(g_keptMutex);
        for (const auto& [worker, contents] : g_kept)
            if (!kept || contents.claimTime > kept->claimTime)
                kept = contents;
    }
    if (kept)
        startKeeper(*kept, "as the display went away");
}

qint64 X11Selection::changeCount() const { return m_worker->count.load(); }

std::optional<SelectionContents> X11Selection::read()
{
    auto result = m_worker->call<std::optional<SelectionContents>>([](Worker& w) { return w.read(true); });
    return result ? std::move(*result) : std::nullopt;
}

std::optional<SelectionContents> X11Selection::readOnly(std::function<bool(const QByteArray&)> only)
{
    auto result = m_worker->call<std::optional<SelectionContents>>([only = std::move(only)](Worker& w) { return w.read(true, only); });
    return result ? std::move(*result) : std::nullopt;
}

bool X11Selection::own(const SelectionContents& contents)
{
    return m_worker->call<bool>([contents](Worker& w) { return w.own(contents); }).value_or(false);
}

std::optional<qint64> X11Selection::release(qint64 seen)
{
    auto result = m_worker->call<std::optional<qint64>>([seen](Worker& w) { return w.release(seen); });
    return result ? *result : std::nullopt;
}

void X11Selection::readAsync(std::function<void(std::optional<SelectionContents>)> done,
                             std::function<bool(const QByteArray&)> only)
{
    m_worker->post([w = m_worker.get(), done = std::move(done), only = std::move(only)] { done(w->read(true, only)); });
}

void X11Selection::ownAsync(SelectionContents contents, std::function<void(bool)> done)
{
    m_worker->post([w = m_worker.get(), contents = std::move(contents), done = std::move(done)] { done(w->own(contents)); });
}

void X11Selection::releaseAsync(qint64 seen, std::function<void(std::optional<qint64>)> done)
{
    m_worker->post([w = m_worker.get(), seen, done = std::move(done)] { done(w->release(seen)); });
}

} // namespace qb::platform

#include "Platform/linux/X11Selection.h"
#include "Platform/linux/X11ConnectionLoss.h"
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

int ignoreXErrors(Display*, XErrorEvent*) { return 0; }

// A transfer gives up after this long without progress, and a whole read or claim after the cap:
// the bounds the clipboard route has always allowed a conversion.
constexpr auto kIdleLimit = std::chrono::seconds(2);
constexpr auto kOperationCap = std::chrono::seconds(5);
// A caller waits a little longer than the thread's own cap, so the thread's answer is the one seen.
constexpr auto kCallerWait = kOperationCap + std::chrono::seconds(1);
// Readers of a single read; targets beyond it wait for a free one.
constexpr std::size_t kMaxParallelReads = 16;

// Targets that are answered by the owner itself (meta) or only for their side effect; they are
// never read as data.
const std::set<QByteArray> kMetaTargets = {"TARGETS", "TIMESTAMP", "MULTIPLE"};
const std::set<QByteArray> kSideEffectTargets = {"SAVE_TARGETS", "DELETE", "INSERT_SELECTION", "INSERT_PROPERTY", "INCR"};

// Progress-extended deadline: idle limit from the last progress, capped from the start.
struct Deadline {
    Clock::time_point start = Clock::now();
    Clock::time_point lastProgress = start;
    Clock::duration cap = kOperationCap;
    void progress() { lastProgress = Clock::now(); }
    Clock::time_point at() const { return std::min(lastProgress + kIdleLimit, start + cap); }
    bool passed() const { return Clock::now() >= at(); }
};

int unitBytes(int format) { return format == 32 ? int(sizeof(long)) : std::max(1, format / 8); }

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
    Atom clipboard = None, timestampProperty = None, readProperty = None, incr = None, targets = None,
         timestamp = None, multiple = None, atomPair = None, nullAtom = None, manager = None, saveTargets = None,
         saveProperty = None;
    int fixesEvent = 0;
    long maxChunk = 0; // bytes one property change may carry; more goes incrementally
    int wake[2] = {-1, -1};
    std::thread thread;
    std::atomic<bool> stopping = false;
    std::atomic<qint64> count = 0;

    // Selection thread only from here on.
    std::map<QByteArray, Atom> atomsByName;
    std::map<Atom, QByteArray> namesByAtom;
    std::optional<Time> seenTime; // the last timestamp property change

    // Own contents while the selection is ours.
    bool owned = false;
    Time ownTime = CurrentTime;
    SelectionContents served;
    std::set<Time> ownReleaseTimes; // "no owner" notices caused by this process
    // The change count after the last release that was taken: claims are made only while the
    // count is still this (nothing once a release was refused).
    std::optional<qint64> released;
    // A claim of contents to keep asks the clipboard manager to save them once its caller has
    // its answer.
    bool handOverDue = false;
    std::optional<bool> saved; // the manager's answer to the save under way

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

    // One incremental transfer this process serves.
    struct Outgoing {
        Window requestor = None;
        Atom property = None;
        Atom type = None;
        int format = 8;
        QByteArray data;
        qsizetype offset = 0;
        Clock::time_point lastActivity = Clock::now();
    };
    std::vector<Outgoing> outgoing;

    // Work handed over by callers.
    std::mutex jobsMutex;
    std::deque<std::function<void()>> jobs;

    Atom atom(const QByteArray& name)
    {
        if (const auto it = atomsByName.find(name); it != atomsByName.end())
            return it->second;
        const Atom a = XInternAtom(display, name.constData(), False);
        atomsByName[name] = a;
        namesByAtom[a] = name;
        return a;
    }

    QByteArray name(Atom a)
    {
        if (a == None)
            return {};
        if (const auto it = namesByAtom.find(a); it != namesByAtom.end())
            return it->second;
        char* n = XGetAtomName(display, a);
        QByteArray out(n ? n : "");
        if (n)
            XFree(n);
        namesByAtom[a] = out;
        atomsByName[out] = a;
        return out;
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
            serve(e.xselectionrequest);
            return;
        case SelectionClear:
            // A clear older than the current claim belongs to an earlier one, still queued.
            if (e.xselectionclear.selection == clipboard && e.xselectionclear.window == ownerWindow
                && (e.xselectionclear.time == CurrentTime || e.xselectionclear.time >= ownTime)) {
                owned = false;
                served = {};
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
        if (n.owner == None && ownReleaseTimes.erase(n.selection_timestamp) > 0)
            return;
        ++count;
    }

    void propertyChanged(const XPropertyEvent& p, Deadline* deadline)
    {
        if (p.window == ownerWindow && p.atom == timestampProperty && p.state == PropertyNewValue) {
            seenTime = p.time;
            return;
        }
        if (p.state == PropertyDelete) {
            for (std::size_t i = 0; i < outgoing.size(); ++i)
                if (outgoing[i].requestor == p.window && outgoing[i].property == p.atom) {
                    sendChunk(i);
                    if (deadline)
                        deadline->progress();
                    return;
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
            saved = s.property != None;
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

    // --- serving ---------------------------------------------------------------------------------

    void serve(const XSelectionRequestEvent& req)
    {
        XSelectionEvent reply{};
        reply.type = SelectionNotify;
        reply.display = display;
        reply.requestor = req.requestor;
        reply.selection = req.selection;
        reply.target = req.target;
        reply.time = req.time;
        reply.property = None;
        // Requests are answered whatever their time: toolkits ask with the time of the last event
        // they saw, which may be older than this claim, and refusing them would lose a paste.
        const Atom property = req.property == None ? req.target : req.property;
        if (owned && req.selection == clipboard && req.owner == ownerWindow) {
            if (req.target == multiple) {
                if (req.property != None && serveMultiple(req.requestor, req.property))
                    reply.property = req.property;
            } else if (convertTo(req.requestor, req.target, property)) {
                reply.property = property;
            }
        }
        XSendEvent(display, req.requestor, False, NoEventMask, reinterpret_cast<XEvent*>(&reply));
        XFlush(display);
    }

    bool offers(const QByteArray& target) const { return served.offered.contains(target); }

    bool convertTo(Window requestor, Atom target, Atom property)
    {
        // TARGETS and TIMESTAMP are answered even where the list leaves them out, as many owners do.
        if (target == targets) {
            std::vector<Atom> list;
            for (const QByteArray& t : served.offered)
                list.push_back(atom(t));
            XChangeProperty(display, requestor, property, XA_ATOM, 32, PropModeReplace,
                            reinterpret_cast<const unsigned char*>(list.data()), int(list.size()));
            return true;
        }
        if (target == timestamp) {
            const long t = long(ownTime);
            XChangeProperty(display, requestor, property, XA_INTEGER, 32, PropModeReplace, reinterpret_cast<const unsigned char*>(&t), 1);
            return true;
        }
        const QByteArray targetName = name(target);
        if (!offers(targetName))
            return false;
        const SelectionData* d = served.find(targetName);
        if (!d) {
            if (!kSideEffectTargets.count(targetName))
                return false;
            // Listed by the owner this process stands in for; done as far as it can be done.
            XChangeProperty(display, requestor, property, nullAtom, 32, PropModeReplace, nullptr, 0);
            return true;
        }
        const Atom type = atom(d->type);
        if (d->data.size() <= maxChunk) {
            XChangeProperty(display, requestor, property, type, d->format, PropModeReplace,
                            reinterpret_cast<const unsigned char*>(d->data.constData()), int(d->data.size() / unitBytes(d->format)));
            return true;
        }
        // Incremental: the INCR header now, each chunk once the requestor deleted the last one.
        XSelectInput(display, requestor, PropertyChangeMask);
        const long size = long(d->data.size());
        XChangeProperty(display, requestor, property, incr, 32, PropModeReplace, reinterpret_cast<const unsigned char*>(&size), 1);
        outgoing.push_back(Outgoing{requestor, property, type, d->format, d->data, 0, Clock::now()});
        return true;
    }

    bool serveMultiple(Window requestor, Atom property)
    {
        Atom type = None;
        int format = 0;
        unsigned long items = 0, after = 0;
        unsigned char* bytes = nullptr;
        if (XGetWindowProperty(display, requestor, property, 0, 0x100000, False, AnyPropertyType, &type, &format, &items, &after,
                               &bytes)
                != Success
            || format != 32 || !bytes) {
            if (bytes)
                XFree(bytes);
            return false;
        }
        std::vector<Atom> pairs(reinterpret_cast<Atom*>(bytes), reinterpret_cast<Atom*>(bytes) + items);
        XFree(bytes);
        for (std::size_t i = 0; i + 1 < pairs.size(); i += 2)
            if (pairs[i] == multiple || pairs[i + 1] == None || !convertTo(requestor, pairs[i], pairs[i + 1]))
                pairs[i] = None;
        XChangeProperty(display, requestor, property, type, 32, PropModeReplace, reinterpret_cast<const unsigned char*>(pairs.data()),
                        int(pairs.size()));
        return true;
    }

    void sendChunk(std::size_t i)
    {
        Outgoing& o = outgoing[i];
        const qsizetype unit = unitBytes(o.format);
        const qsizetype n = std::min<qsizetype>(o.data.size() - o.offset, maxChunk / unit * unit);
        XChangeProperty(display, o.requestor, o.property, o.type, o.format, PropModeReplace,
                        reinterpret_cast<const unsigned char*>(o.data.constData() + o.offset), int(n / unit));
        o.offset += n;
        o.lastActivity = Clock::now();
        if (n == 0) // the closing empty chunk went out
            finishOutgoing(i);
        XFlush(display);
    }

    void finishOutgoing(std::size_t i)
    {
        const Window requestor = outgoing[i].requestor;
        outgoing.erase(outgoing.begin() + std::ptrdiff_t(i));
        const bool ours = std::any_of(incoming.begin(), incoming.end(), [&](const auto& in) { return in->window == requestor; })
            || std::find(freeReaders.begin(), freeReaders.end(), requestor) != freeReaders.end() || requestor == ownerWindow;
        const bool busy = std::any_of(outgoing.begin(), outgoing.end(), [&](const Outgoing& o) { return o.requestor == requestor; });
        if (!ours && !busy)
            XSelectInput(display, requestor, NoEventMask);
    }

    void expireOutgoing()
    {
        for (std::size_t i = outgoing.size(); i-- > 0;)
            if (Clock::now() - outgoing[i].lastActivity > kOperationCap)
                finishOutgoing(i);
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
        if (local && owned && owner == ownerWindow) {
            SelectionContents mine = served;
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
            if (kMetaTargets.count(n) || kSideEffectTargets.count(n))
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
        const auto time = serverTime(deadline);
        if (!time)
            return false;
        {
            x11::ServerGrab grab(display);
            if (!released || changedSince(*released))
                return false;
            XSetSelectionOwner(display, clipboard, ownerWindow, *time);
            if (XGetSelectionOwner(display, clipboard) != ownerWindow) {
                owned = false;
                return false;
            }
        }
        owned = true;
        ownTime = *time;
        served = contents;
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
        {
            x11::ServerGrab grab(display);
            if (changedSince(seen)) {
                released.reset();
                return std::nullopt;
            }
            // Given up with the time of this process's own claim: should another client own the
            // selection after all, its claim is newer and stays.
            if (owned && XGetSelectionOwner(display, clipboard) == ownerWindow) {
                ownReleaseTimes.insert(ownTime);
                XSetSelectionOwner(display, clipboard, None, ownTime);
            }
            owned = false;
            served = {};
        }
        released = ++count;
        return released;
    }

    // Asks the clipboard manager to save the contents this process serves, when they are to be
    // kept, it still owns the selection and a manager runs; serves the manager's reads meanwhile.
    // True once the manager said it saved them.
    bool handOver()
    {
        handOverDue = false;
        if (!owned || !served.keep || XGetSelectionOwner(display, clipboard) != ownerWindow
            || XGetSelectionOwner(display, manager) == None)
            return false;
        std::vector<Atom> list;
        for (const SelectionData& d : served.data)
            if (!kMetaTargets.count(d.target) && !kSideEffectTargets.count(d.target))
                list.push_back(atom(d.target));
        if (list.empty())
            return false;
        Deadline deadline;
        const auto time = serverTime(deadline);
        if (!time)
            return false;
        XChangeProperty(display, ownerWindow, saveProperty, XA_ATOM, 32, PropModeReplace,
                        reinterpret_cast<const unsigned char*>(list.data()), int(list.size()));
        saved.reset();
        XConvertSelection(display, manager, saveTargets, saveProperty, ownerWindow, *time);
        XFlush(display);
        const bool answered = pump([&] { return saved.has_value(); }, deadline);
        XDeleteProperty(display, ownerWindow, saveProperty);
        XFlush(display);
        return answered && *saved;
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
            for (auto& job : todo) {
                job();
                if (handOverDue)
                    handOver();
            }
            while (XPending(display)) {
                XEvent e;
                XNextEvent(display, &e);
                dispatch(e, nullptr);
            }
            expireOutgoing();
            // Only a transfer under way has a cap to watch; otherwise the thread sleeps until an
            // event or a job comes (a job and the stop write to the wake pipe).
            pollfd fds[2] = {{ConnectionNumber(display), POLLIN, 0}, {wake[0], POLLIN, 0}};
            if (::poll(fds, 2, outgoing.empty() ? -1 : 250) > 0 && (fds[1].revents & POLLIN)) {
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
    XSetErrorHandler(ignoreXErrors);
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
    w->fixesEvent = event;
    w->root = DefaultRootWindow(d);
    w->clipboard = XInternAtom(d, "CLIPBOARD", False);
    w->timestampProperty = w->atom("_QB_TIMESTAMP");
    w->readProperty = w->atom("_QB_SELECTION");
    w->incr = w->atom("INCR");
    w->targets = w->atom("TARGETS");
    w->timestamp = w->atom("TIMESTAMP");
    w->multiple = w->atom("MULTIPLE");
    w->atomPair = w->atom("ATOM_PAIR");
    w->nullAtom = w->atom("NULL");
    w->manager = w->atom("CLIPBOARD_MANAGER");
    w->saveTargets = w->atom("SAVE_TARGETS");
    w->saveProperty = w->atom("_QB_SAVE_TARGETS");
    // The request size of the core protocol, less the property request's own header.
    w->maxChunk = std::max<long>(XMaxRequestSize(d) * 4 - 64, 4096);
    w->ownerWindow = XCreateSimpleWindow(d, w->root, -10, -10, 1, 1, 0, 0, 0);
    XSelectInput(d, w->ownerWindow, PropertyChangeMask);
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
    // Before the window that serves them goes: contents the user keeps go to the clipboard manager.
    m_worker->call<bool>([](Worker& w) { return w.handOver(); });
    m_worker->stopping = true;
    (void)::write(m_worker->wake[1], "x", 1);
    m_worker->thread.join();
    XDestroyWindow(m_worker->display, m_worker->ownerWindow);
    XCloseDisplay(m_worker->display);
    for (int fd : m_worker->wake)
        ::close(fd);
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

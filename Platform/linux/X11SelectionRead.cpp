// Reading the selection: the server's time, and every target of another owner read at once, each
// on a requestor window of its own.
#include "Platform/linux/X11Selection.h"

#include "Platform/linux/X11SelectionWorker.h"

#include <X11/Xatom.h>

namespace qb::platform {

using namespace selection;

std::optional<Time> X11Selection::Worker::serverTime(Deadline& deadline)
{
    seenTime.reset();
    XChangeProperty(display, ownerWindow, timestampProperty, XA_INTEGER, 32, PropModeAppend, nullptr, 0);
    XFlush(display);
    if (!pump([&] { return seenTime.has_value(); }, deadline))
        return std::nullopt;
    return seenTime;
}

Window X11Selection::Worker::takeReader()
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

void X11Selection::Worker::endRequest(Incoming& in)
{
    if (in.settled()) {
        XDeleteProperty(display, in.window, readProperty);
        freeReaders.push_back(in.window);
    } else {
        XDestroyWindow(display, in.window);
    }
}

X11Selection::Worker::Incoming& X11Selection::Worker::request(Atom target, Time time)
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

void X11Selection::Worker::finishRequests()
{
    for (auto& in : incoming)
        endRequest(*in);
    incoming.clear();
    XFlush(display);
}

std::optional<SelectionContents> X11Selection::Worker::read(bool local, const std::function<bool(const QByteArray&)>& only,
                                      Clock::duration cap)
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
    pump([&] { return list.settled(); }, deadline);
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
    while (next < wanted.size() || !incoming.empty()) {
        while (next < wanted.size() && incoming.size() < kMaxParallelReads)
            request(wanted[next++], *time);
        XFlush(display);
        const bool progressed = pump([&] { return std::any_of(incoming.begin(), incoming.end(), [](const auto& in) { return in->settled(); }); },
                                     deadline);
        for (std::size_t i = incoming.size(); i-- > 0;) {
            Incoming& in = *incoming[i];
            if (!in.settled() && progressed)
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

} // namespace qb::platform

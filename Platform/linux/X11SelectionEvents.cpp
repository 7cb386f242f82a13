// The selection thread's events: requests for what it serves, the end of its ownership, answers
// to its conversions, property changes and the owner changes XFixes reports.
#include "Platform/linux/X11Selection.h"

#include "Platform/linux/X11SelectionWorker.h"

#include <X11/extensions/Xfixes.h>

#include <poll.h>

namespace qb::platform {

using namespace selection;

bool X11Selection::Worker::pump(const std::function<bool()>& done, Deadline& deadline)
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

void X11Selection::Worker::drainEvents(Deadline* deadline)
{
    while (XPending(display)) {
        XEvent e;
        XNextEvent(display, &e);
        dispatch(e, deadline);
    }
}

void X11Selection::Worker::dispatch(XEvent& e, Deadline* deadline)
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

void X11Selection::Worker::propertyChanged(const XPropertyEvent& p, Deadline* deadline)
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

std::optional<SelectionData> X11Selection::Worker::takeProperty(Window window)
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
    out.data = QByteArray(reinterpret_cast<const char*>(bytes), bytes ? qsizetype(items) * x11::selectionUnitBytes(format) : 0);
    XFree(bytes);
    return out;
}

void X11Selection::Worker::received(const XSelectionEvent& s, Deadline* deadline)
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

} // namespace qb::platform

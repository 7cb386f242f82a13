// Claiming and releasing the selection, each checked against the change count and made in one
// server grab.
#include "Platform/linux/X11Selection.h"

#include "Platform/linux/X11SelectionWorker.h"
#include "Platform/linux/X11ServerGrab.h"

namespace qb::platform {

using namespace selection;

bool X11Selection::Worker::changedSince(qint64 expected)
{
    XSync(display, False);
    drainEvents(nullptr);
    return count != expected;
}

bool X11Selection::Worker::own(const SelectionContents& contents)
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

std::optional<qint64> X11Selection::Worker::release(qint64 seen)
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

} // namespace qb::platform

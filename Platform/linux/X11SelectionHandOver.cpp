// Contents to keep after this process ends: the hand-over to the clipboard manager, and what the
// clipboard keeper would be handed where no manager saved them.
#include "Platform/linux/X11Selection.h"

#include "Base/log/Logger.h"
#include "Platform/linux/X11SelectionWorker.h"

#include <X11/Xatom.h>

namespace qb::platform {

using namespace selection;

std::mutex selection::g_keptMutex;
std::map<const void*, KeptClipboard> selection::g_kept;

void X11Selection::Worker::updateKept()
{
    std::lock_guard lock(g_keptMutex);
    if (owned() && server->contents().keep && savedSerial != claimSerial)
        g_kept[this] = KeptClipboard{displayName, server->claimTime(), server->contents()};
    else
        g_kept.erase(this);
}

void X11Selection::Worker::startHandOver()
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

void X11Selection::Worker::endHandOver(HandOverEnd end)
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

void X11Selection::Worker::expireHandOver()
{
    if (handOver && handOver->deadline.passed())
        endHandOver(overdue(handOver->deadline));
}

X11Selection::Worker::HandOverEnd X11Selection::Worker::overdue(const Deadline& deadline)
{
    return Clock::now() >= deadline.lastProgress + kIdleLimit ? HandOverEnd::silent : HandOverEnd::cutShort;
}

std::optional<KeptClipboard> X11Selection::Worker::finishForExit()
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

} // namespace qb::platform

#include "Platform/linux/X11SelectionServer.h"

#include <X11/Xatom.h>

#include <algorithm>
#include <set>

namespace qb::platform::x11 {

namespace {
using Clock = std::chrono::steady_clock;
} // namespace

Atom AtomNames::atom(const QByteArray& name)
{
    if (const auto it = m_byName.find(name); it != m_byName.end())
        return it->second;
    const Atom a = XInternAtom(m_display, name.constData(), False);
    m_byName[name] = a;
    m_byAtom[a] = name;
    return a;
}

QByteArray AtomNames::name(Atom a)
{
    if (a == None)
        return {};
    if (const auto it = m_byAtom.find(a); it != m_byAtom.end())
        return it->second;
    char* n = XGetAtomName(m_display, a);
    QByteArray out(n ? n : "");
    if (n)
        XFree(n);
    m_byAtom[a] = out;
    m_byName[out] = a;
    return out;
}

int selectionUnitBytes(int format) { return format == 32 ? int(sizeof(long)) : std::max(1, format / 8); }

bool isMetaTarget(const QByteArray& target)
{
    static const std::set<QByteArray> kMeta = {"TARGETS", "TIMESTAMP", "MULTIPLE"};
    return kMeta.count(target) > 0;
}

bool isSideEffectTarget(const QByteArray& target)
{
    static const std::set<QByteArray> kSideEffect = {"SAVE_TARGETS", "DELETE", "INSERT_SELECTION", "INSERT_PROPERTY", "INCR"};
    return kSideEffect.count(target) > 0;
}

SelectionServer::SelectionServer(Display* display, AtomNames& atoms, Atom selection, Window owner, long maxChunk)
    : m_display(display), m_atoms(atoms), m_selection(selection), m_owner(owner), m_maxChunk(maxChunk),
      m_targets(atoms.atom("TARGETS")), m_timestamp(atoms.atom("TIMESTAMP")), m_multiple(atoms.atom("MULTIPLE")),
      m_incr(atoms.atom("INCR")), m_null(atoms.atom("NULL"))
{
}

void SelectionServer::serveContents(SelectionContents contents, Time time)
{
    m_contents = std::move(contents);
    m_claimTime = time;
    m_serving = true;
}

void SelectionServer::stopServing()
{
    m_serving = false;
    m_contents = {};
}

void SelectionServer::serve(const XSelectionRequestEvent& req)
{
    XSelectionEvent reply{};
    reply.type = SelectionNotify;
    reply.display = m_display;
    reply.requestor = req.requestor;
    reply.selection = req.selection;
    reply.target = req.target;
    reply.time = req.time;
    reply.property = None;
    const Atom property = req.property == None ? req.target : req.property;
    if (m_serving && req.selection == m_selection && req.owner == m_owner) {
        if (req.target == m_multiple) {
            if (req.property != None && serveMultiple(req.requestor, req.property))
                reply.property = req.property;
        } else if (convertTo(req.requestor, req.target, property)) {
            reply.property = property;
        }
    }
    XSendEvent(m_display, req.requestor, False, NoEventMask, reinterpret_cast<XEvent*>(&reply));
    XFlush(m_display);
}

bool SelectionServer::convertTo(Window requestor, Atom target, Atom property)
{
    // TARGETS and TIMESTAMP are answered even where the list leaves them out, as many owners do.
    if (target == m_targets) {
        std::vector<Atom> list;
        for (const QByteArray& t : m_contents.offered)
            list.push_back(m_atoms.atom(t));
        XChangeProperty(m_display, requestor, property, XA_ATOM, 32, PropModeReplace,
                        reinterpret_cast<const unsigned char*>(list.data()), int(list.size()));
        return true;
    }
    if (target == m_timestamp) {
        const long t = long(m_claimTime);
        XChangeProperty(m_display, requestor, property, XA_INTEGER, 32, PropModeReplace, reinterpret_cast<const unsigned char*>(&t), 1);
        return true;
    }
    const QByteArray targetName = m_atoms.name(target);
    if (!m_contents.offered.contains(targetName))
        return false;
    const SelectionData* d = m_contents.find(targetName);
    if (!d) {
        if (!isSideEffectTarget(targetName))
            return false;
        // Listed by the owner this process stands in for; done as far as it can be done.
        XChangeProperty(m_display, requestor, property, m_null, 32, PropModeReplace, nullptr, 0);
        return true;
    }
    const Atom type = m_atoms.atom(d->type);
    const int unit = selectionUnitBytes(d->format);
    if (d->data.size() <= m_maxChunk) {
        XChangeProperty(m_display, requestor, property, type, d->format, PropModeReplace,
                        reinterpret_cast<const unsigned char*>(d->data.constData()), int(d->data.size() / unit));
        return true;
    }
    // Incremental: the INCR header now, each chunk once the requestor deleted the last one.
    XSelectInput(m_display, requestor, PropertyChangeMask);
    const long size = long(d->data.size());
    XChangeProperty(m_display, requestor, property, m_incr, 32, PropModeReplace, reinterpret_cast<const unsigned char*>(&size), 1);
    m_outgoing.push_back(Outgoing{requestor, property, type, d->format, d->data, 0, Clock::now()});
    return true;
}

bool SelectionServer::serveMultiple(Window requestor, Atom property)
{
    Atom type = None;
    int format = 0;
    unsigned long items = 0, after = 0;
    unsigned char* bytes = nullptr;
    if (XGetWindowProperty(m_display, requestor, property, 0, 0x100000, False, AnyPropertyType, &type, &format, &items, &after,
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
        if (pairs[i] == m_multiple || pairs[i + 1] == None || !convertTo(requestor, pairs[i], pairs[i + 1]))
            pairs[i] = None;
    XChangeProperty(m_display, requestor, property, type, 32, PropModeReplace, reinterpret_cast<const unsigned char*>(pairs.data()),
                    int(pairs.size()));
    return true;
}

bool SelectionServer::propertyDeleted(const XPropertyEvent& p)
{
    if (p.state != PropertyDelete)
        return false;
    for (std::size_t i = 0; i < m_outgoing.size(); ++i)
        if (m_outgoing[i].requestor == p.window && m_outgoing[i].property == p.atom) {
            sendChunk(i);
            return true;
        }
    return false;
}

void SelectionServer::sendChunk(std::size_t i)
{
    Outgoing& o = m_outgoing[i];
    const qsizetype unit = selectionUnitBytes(o.format);
    const qsizetype n = std::min<qsizetype>(o.data.size() - o.offset, m_maxChunk / unit * unit);
    XChangeProperty(m_display, o.requestor, o.property, o.type, o.format, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(o.data.constData() + o.offset), int(n / unit));
    o.offset += n;
    o.lastActivity = Clock::now();
    if (n == 0) // the closing empty chunk went out
        finishOutgoing(i);
    XFlush(m_display);
}

void SelectionServer::finishOutgoing(std::size_t i)
{
    const Window requestor = m_outgoing[i].requestor;
    m_outgoing.erase(m_outgoing.begin() + std::ptrdiff_t(i));
    const bool ours = requestor == m_owner || (isOwnWindow && isOwnWindow(requestor));
    const bool busy = std::any_of(m_outgoing.begin(), m_outgoing.end(), [&](const Outgoing& o) { return o.requestor == requestor; });
    if (!ours && !busy)
        XSelectInput(m_display, requestor, NoEventMask);
}

void SelectionServer::expire(Clock::duration idle)
{
    for (std::size_t i = m_outgoing.size(); i-- > 0;)
        if (Clock::now() - m_outgoing[i].lastActivity > idle)
            finishOutgoing(i);
}

} // namespace qb::platform::x11

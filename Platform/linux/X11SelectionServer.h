#pragma once
// The owner's side of the CLIPBOARD selection: answers the requests of other clients from the
// contents this process holds, every target it was given (INCR for data above the server's
// request size), TARGETS, TIMESTAMP and MULTIPLE as well. Used by X11Selection while the program
// owns the clipboard, and by the clipboard keeper that holds it after the program ended.
//
// Requests are answered whatever their time: toolkits ask with the time of the last event they
// saw, which may be older than the claim, and refusing them would lose a paste.
//
// Not thread-safe: the thread that reads the connection's events only.
#include "Platform/linux/X11Selection.h"

#include <X11/Xlib.h>

#include <QByteArray>

#include <chrono>
#include <functional>
#include <map>
#include <vector>

namespace qb::platform::x11 {

// Atoms and their names, each asked of the server once.
class AtomNames {
public:
    explicit AtomNames(Display* display) : m_display(display) {}
    Atom atom(const QByteArray& name);
    QByteArray name(Atom atom);

private:
    Display* m_display;
    std::map<QByteArray, Atom> m_byName;
    std::map<Atom, QByteArray> m_byAtom;
};

// Bytes one item of `format` (8, 16 or 32) takes in the client library's buffers.
int selectionUnitBytes(int format);
// Targets answered by the owner itself (TARGETS, TIMESTAMP, MULTIPLE), and targets asked only for
// their side effect (SAVE_TARGETS, DELETE, ...): neither is ever read or kept as data.
bool isMetaTarget(const QByteArray& target);
bool isSideEffectTarget(const QByteArray& target);

class SelectionServer {
public:
    // Serves `selection` for requests addressed to `owner`; `maxChunk` is what one property change
    // may carry (more goes incrementally).
    SelectionServer(Display* display, AtomNames& atoms, Atom selection, Window owner, long maxChunk);

    // From now on answers from `contents`, claimed at `time` (the TIMESTAMP answer).
    void serveContents(SelectionContents contents, Time time);
    // Answers nothing any more (transfers under way go on to their end).
    void stopServing();
    bool serving() const { return m_serving; }
    const SelectionContents& contents() const { return m_contents; }
    Time claimTime() const { return m_claimTime; }

    // Answers one request: refused unless it asks this selection of `owner` while it is served.
    void serve(const XSelectionRequestEvent& request);
    // A property deleted from a window: sends the next chunk when it belongs to a transfer under
    // way. True when it did.
    bool propertyDeleted(const XPropertyEvent& event);
    // Ends transfers that made no progress for `idle`.
    void expire(std::chrono::steady_clock::duration idle);
    bool transferring() const { return !m_outgoing.empty(); }

    // Windows of this process whose property events it keeps selecting after a transfer to them
    // ended (its own readers); others are deselected.
    std::function<bool(Window)> isOwnWindow;

private:
    struct Outgoing {
        Window requestor = None;
        Atom property = None;
        Atom type = None;
        int format = 8;
        QByteArray data;
        qsizetype offset = 0;
        std::chrono::steady_clock::time_point lastActivity;
    };

    bool convertTo(Window requestor, Atom target, Atom property);
    bool serveMultiple(Window requestor, Atom property);
    void sendChunk(std::size_t i);
    void finishOutgoing(std::size_t i);

    Display* m_display;
    AtomNames& m_atoms;
    Atom m_selection;
    Window m_owner;
    long m_maxChunk;
    Atom m_targets, m_timestamp, m_multiple, m_incr, m_null;

    bool m_serving = false;
    SelectionContents m_contents;
    Time m_claimTime = CurrentTime;
    std::vector<Outgoing> m_outgoing;
};

} // namespace qb::platform::x11

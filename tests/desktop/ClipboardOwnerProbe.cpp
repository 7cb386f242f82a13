// A child of the clipboard-restore test: another application's clipboard, as a browser or an
// image viewer holds it. It owns CLIPBOARD over Xlib and serves its targets (incrementally above
// 64 KiB, as toolkits do), and it reads the clipboard back as any client would, every target
// byte for byte. Commands on standard input, one answer line each:
//   own KIND SIZE [MODE]     takes CLIPBOARD with KIND (text, html, image, or all three) of SIZE
//                            bytes; "ok" or "refused". MODE hostile: offers image/png too but
//                            refuses to convert it; slow: pauses before every incremental chunk,
//                            as a busy owner does; hung: answers no request at all, as an
//                            application that stopped does; late: hands image/png over only after
//                            2.5 s, as an image editor producing a large picture does; key: claims
//                            with the time of the last "stamp", as an application claims with the
//                            time of the key that asked for the copy.
//   stamp                    the user presses the copy key now: its time is taken from the server;
//                            "ok".
//   owner                    "yes" while this probe still owns CLIPBOARD, "no" once it lost it.
//   span                     "FIRST LAST": when (steady clock, nanoseconds) it first and last
//                            handed data over since the last span; "none" when it did not.
//   check KIND SIZE          "same" when the clipboard offers exactly those targets with exactly
//                            those bytes, "differs: ..." otherwise.
//   manage                   becomes the session's clipboard manager (owns CLIPBOARD_MANAGER): asked
//                            to save (SAVE_TARGETS), it reads the listed targets from CLIPBOARD and
//                            then owns CLIPBOARD with them, serving the same bytes; "ok" or "refused".
//   manage hold              the same, but a save asked for is held: the manager reads TARGETS of
//                            CLIPBOARD every 100 ms meanwhile (as a manager reading slowly does) and
//                            answers only on "answer". manage silent: holds it and never answers.
//   answer                   makes the save held now; "ok", or "none" when none is held.
//   asked                    "asked N": how many saves it was asked for (all asked so far included).
//   pending                  "yes" while the client that asked for the held save still waits for it
//                            (its list of targets is still on its window), "no" once it gave up.
//   saves                    "saves N": how many saves it was asked for and made.
// "ready" once the display is open.
#include <X11/Xatom.h>
#include <X11/Xlib.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <functional>
#include <iostream>
#include <map>
#include <optional>
#include <poll.h>
#include <sstream>
#include <string>
#include <unistd.h>
#include <utility>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;
constexpr long kChunk = 64 * 1024;

Display* d = nullptr;
Window window = None;
Atom clipboard, targetsAtom, timestampAtom, incrAtom, stampProperty, readProperty, managerAtom, saveTargetsAtom;

struct Target {
    std::string name;
    std::string data;
    bool refused = false;
};
std::vector<Target> offered;
bool owning = false;
Time ownTime = CurrentTime;

struct Outgoing {
    Window requestor;
    Atom property, type;
    std::string data;
    size_t offset = 0;
};
std::vector<Outgoing> outgoing;
bool slow = false;
bool hung = false;
bool late = false;
std::optional<Clock::time_point> servedFirst, servedLast;
// As the clipboard manager: a save asked for, made from the main loop (it reads the clipboard).
std::optional<XSelectionRequestEvent> pendingSave;
int saves = 0;
int asked = 0;
// "hold" or "silent": saves asked for are held (heldSave), answered on "answer" or never.
std::string managerMode;
std::optional<XSelectionRequestEvent> heldSave;
Clock::time_point lastSlowRead;
std::optional<Time> keyTime;

void served()
{
    servedLast = Clock::now();
    if (!servedFirst)
        servedFirst = servedLast;
}

// Reading side.
std::optional<XSelectionEvent> notified;
std::optional<Time> stamp;
bool incrNewValue = false;

Atom atom(const std::string& name) { return XInternAtom(d, name.c_str(), False); }
std::string atomName(Atom a)
{
    char* n = XGetAtomName(d, a);
    std::string s = n ? n : "";
    if (n)
        XFree(n);
    return s;
}

// Deterministic payloads: text in several scripts, markup around it, binary image bytes with zeros.
std::string textOf(size_t size)
{
    const std::string line = "Line: caf\xc3\xa9 \xe2\x80\x94 \xd0\xbf\xd1\x80\xd0\xb8\xd0\xb2\xd0\xb5\xd1\x82 \xe6\xbc\xa2\xe5\xad\x97 \xf0\x9f\x99\x82 ok\n";
    std::string s;
    while (s.size() < size)
        s += line;
    size_t cut = size;
    while (cut > 0 && (static_cast<unsigned char>(s[cut]) & 0xC0) == 0x80)
        --cut;
    return s.substr(0, cut);
}

std::string imageOf(size_t size)
{
    std::string s = "\x89PNG\r\n\x1a\n";
    unsigned v = 12345;
    while (s.size() < size) {
        v = v * 1103515245u + 12345u;
        s.push_back(char((v >> 16) & 0xFF));
    }
    return s;
}

std::vector<Target> targetsFor(const std::string& kind, size_t size, bool hostile)
{
    std::vector<Target> t = {{"TARGETS", {}}, {"TIMESTAMP", {}}};
    const bool html = kind == "html" || kind == "all";
    if (kind == "text" || html || hostile) {
        const std::string text = textOf(html ? size / 2 : size);
        if (html)
            t.push_back({"text/html", "<meta charset=\"utf-8\"><p>" + textOf(size - size / 2 - 40) + "</p>"});
        for (const char* n : {"UTF8_STRING", "text/plain;charset=utf-8", "text/plain"})
            t.push_back({n, text});
    }
    if (kind == "image" || kind == "all" || hostile)
        t.push_back({"image/png", imageOf(size), hostile});
    return t;
}

void dispatch(XEvent& e);

bool pump(const std::function<bool()>& done, double seconds = 10)
{
    const auto end = Clock::now() + std::chrono::milliseconds(int(seconds * 1000));
    while (!done()) {
        while (XPending(d)) {
            XEvent e;
            XNextEvent(d, &e);
            dispatch(e);
            if (done())
                return true;
        }
        if (Clock::now() >= end)
            return false;
        pollfd fd{ConnectionNumber(d), POLLIN, 0};
        ::poll(&fd, 1, 50);
    }
    return true;
}

void sendChunk(size_t i)
{
    if (slow)
        ::usleep(10'000);
    Outgoing& o = outgoing[i];
    const size_t n = std::min<size_t>(kChunk, o.data.size() - o.offset);
    XChangeProperty(d, o.requestor, o.property, o.type, 8, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(o.data.data() + o.offset), int(n));
    o.offset += n;
    if (n == 0)
        outgoing.erase(outgoing.begin() + long(i));
    XFlush(d);
    served();
}

// The answer to `r`, refused until its property is set.
XSelectionEvent replyTo(const XSelectionRequestEvent& r)
{
    XSelectionEvent reply{};
    reply.type = SelectionNotify;
    reply.requestor = r.requestor;
    reply.selection = r.selection;
    reply.target = r.target;
    reply.time = r.time;
    reply.property = None;
    return reply;
}

void serve(const XSelectionRequestEvent& r)
{
    XSelectionEvent reply = replyTo(r);
    const Atom property = r.property == None ? r.target : r.property;
    if (owning && r.selection == clipboard) {
        if (r.target == targetsAtom) {
            std::vector<Atom> list;
            for (const Target& t : offered)
                list.push_back(atom(t.name));
            XChangeProperty(d, r.requestor, property, XA_ATOM, 32, PropModeReplace,
                            reinterpret_cast<const unsigned char*>(list.data()), int(list.size()));
            reply.property = property;
        } else if (r.target == timestampAtom) {
            const long t = long(ownTime);
            XChangeProperty(d, r.requestor, property, XA_INTEGER, 32, PropModeReplace, reinterpret_cast<const unsigned char*>(&t), 1);
            reply.property = property;
        } else {
            for (const Target& t : offered) {
                if (atom(t.name) != r.target || t.refused)
                    continue;
                if (long(t.data.size()) > kChunk) {
                    XSelectInput(d, r.requestor, PropertyChangeMask);
                    const long size = long(t.data.size());
                    XChangeProperty(d, r.requestor, property, incrAtom, 32, PropModeReplace, reinterpret_cast<const unsigned char*>(&size), 1);
                    outgoing.push_back({r.requestor, property, r.target, t.data, 0});
                } else {
                    XChangeProperty(d, r.requestor, property, r.target, 8, PropModeReplace,
                                    reinterpret_cast<const unsigned char*>(t.data.data()), int(t.data.size()));
                }
                reply.property = property;
                served();
            }
        }
    }
    XSendEvent(d, r.requestor, False, NoEventMask, reinterpret_cast<XEvent*>(&reply));
    XFlush(d);
}

void dispatch(XEvent& e)
{
    if (e.type == SelectionRequest && e.xselectionrequest.selection == managerAtom) {
        if (e.xselectionrequest.target == saveTargetsAtom) {
            ++asked;
            if (managerMode.empty())
                pendingSave = e.xselectionrequest;
            else
                heldSave = e.xselectionrequest;
        }
        else
            serve(e.xselectionrequest); // refused: not the clipboard
    } else if (e.type == SelectionRequest) {
        if (hung)
            return;
        // The picture is made once, then kept.
        if (late && e.xselectionrequest.target == atom("image/png")) {
            ::usleep(2'500'000);
            late = false;
        }
        serve(e.xselectionrequest);
    } else if (e.type == SelectionClear) {
        owning = false;
    } else if (e.type == SelectionNotify) {
        notified = e.xselection;
    } else if (e.type == PropertyNotify) {
        const XPropertyEvent& p = e.xproperty;
        if (p.window == window && p.atom == stampProperty && p.state == PropertyNewValue)
            stamp = p.time;
        else if (p.window == window && p.atom == readProperty && p.state == PropertyNewValue)
            incrNewValue = true;
        else if (p.state == PropertyDelete)
            for (size_t i = 0; i < outgoing.size(); ++i)
                if (outgoing[i].requestor == p.window && outgoing[i].property == p.atom) {
                    sendChunk(i);
                    break;
                }
    }
}

std::optional<Time> serverTime()
{
    stamp.reset();
    XChangeProperty(d, window, stampProperty, XA_INTEGER, 32, PropModeAppend, nullptr, 0);
    XFlush(d);
    if (!pump([] { return stamp.has_value(); }))
        return std::nullopt;
    return stamp;
}

std::string own(const std::string& kind, size_t size, const std::string& mode)
{
    const auto t = serverTime();
    if (!t)
        return "refused";
    offered = targetsFor(kind, size, mode == "hostile");
    slow = mode == "slow";
    hung = mode == "hung";
    late = mode == "late";
    const Time claim = mode == "key" && keyTime ? *keyTime : *t;
    XSetSelectionOwner(d, clipboard, window, claim);
    owning = XGetSelectionOwner(d, clipboard) == window;
    ownTime = claim;
    return owning ? "ok" : "refused";
}

struct Read {
    std::string type;
    std::string data;
};

std::optional<std::string> takeProperty(std::string* type)
{
    Atom actual = None;
    int format = 0;
    unsigned long items = 0, after = 0;
    unsigned char* bytes = nullptr;
    if (XGetWindowProperty(d, window, readProperty, 0, 0x1FFFFFFF, True, AnyPropertyType, &actual, &format, &items, &after, &bytes)
            != Success
        || actual == None)
        return std::nullopt;
    const size_t unit = format == 32 ? sizeof(long) : size_t(format / 8);
    std::string out(reinterpret_cast<const char*>(bytes), bytes ? items * unit : 0);
    if (bytes)
        XFree(bytes);
    if (type)
        *type = atomName(actual);
    return out;
}

// One conversion at a time, INCR included.
std::optional<Read> convert(const std::string& target)
{
    const auto t = serverTime();
    if (!t)
        return std::nullopt;
    notified.reset();
    XDeleteProperty(d, window, readProperty);
    XConvertSelection(d, clipboard, atom(target), readProperty, window, *t);
    XFlush(d);
    if (!pump([] { return notified.has_value(); }) || notified->property == None)
        return std::nullopt;
    Read r;
    incrNewValue = false;
    auto first = takeProperty(&r.type);
    if (!first)
        return std::nullopt;
    if (r.type != "INCR") {
        r.data = *first;
        return r;
    }
    for (;;) {
        if (!pump([] { return incrNewValue; }))
            return std::nullopt;
        incrNewValue = false;
        auto chunk = takeProperty(&r.type);
        if (!chunk)
            return std::nullopt;
        if (chunk->empty())
            return r;
        r.data += *chunk;
    }
}

std::string check(const std::string& kind, size_t size)
{
    const auto want = targetsFor(kind, size, false);
    const auto list = convert("TARGETS");
    if (!list)
        return "differs: no TARGETS";
    std::vector<std::string> names;
    for (size_t i = 0; i + sizeof(long) <= list->data.size(); i += sizeof(long))
        names.push_back(atomName(Atom(*reinterpret_cast<const long*>(list->data.data() + i))));
    std::ostringstream problems;
    std::vector<std::string> wantNames;
    for (const Target& t : want)
        wantNames.push_back(t.name);
    if (names != wantNames) {
        problems << " targets";
        for (const auto& n : names)
            problems << " " << n;
    }
    for (const Target& t : want) {
        if (t.name == "TARGETS" || t.name == "TIMESTAMP")
            continue;
        const auto got = convert(t.name);
        if (!got)
            problems << " " << t.name << ":unread";
        else if (got->data != t.data)
            problems << " " << t.name << ":" << got->data.size() << "/" << t.data.size() << "bytes";
        else if (got->type != t.name)
            problems << " " << t.name << ":type " << got->type;
    }
    const std::string p = problems.str();
    return p.empty() ? "same" : "differs:" + p;
}

// Saves what the clipboard offers under the targets the owner listed, then owns CLIPBOARD with them.
void save(const XSelectionRequestEvent& r)
{
    std::vector<Target> kept = {{"TARGETS", {}}, {"TIMESTAMP", {}}};
    bool whole = r.property != None;
    Atom type = None;
    int format = 0;
    unsigned long items = 0, after = 0;
    unsigned char* bytes = nullptr;
    std::vector<Atom> listed;
    if (whole && XGetWindowProperty(d, r.requestor, r.property, 0, 0x10000, False, XA_ATOM, &type, &format, &items, &after, &bytes)
                == Success
        && format == 32 && bytes)
        listed.assign(reinterpret_cast<Atom*>(bytes), reinterpret_cast<Atom*>(bytes) + items);
    if (bytes)
        XFree(bytes);
    for (Atom a : listed) {
        const auto got = convert(atomName(a));
        if (got)
            kept.push_back({atomName(a), got->data});
        else
            whole = false;
    }
    whole = whole && !listed.empty();
    if (whole) {
        const auto t = serverTime();
        offered = kept;
        slow = hung = late = false;
        if (t) {
            XSetSelectionOwner(d, clipboard, window, *t);
            owning = XGetSelectionOwner(d, clipboard) == window;
            ownTime = *t;
        }
        whole = t && owning;
    }
    if (whole)
        ++saves;
    XSelectionEvent reply = replyTo(r);
    reply.property = whole ? r.property : None;
    XSendEvent(d, r.requestor, False, NoEventMask, reinterpret_cast<XEvent*>(&reply));
    XFlush(d);
}

void answer(const std::string& s)
{
    std::fputs(s.c_str(), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
}

} // namespace

int main()
{
    // A reader that gave up on a late answer has destroyed its window by the time the answer goes.
    XSetErrorHandler([](Display*, XErrorEvent*) { return 0; });
    d = XOpenDisplay(nullptr);
    if (!d) {
        answer("error no display");
        return 1;
    }
    window = XCreateSimpleWindow(d, DefaultRootWindow(d), -10, -10, 1, 1, 0, 0, 0);
    XSelectInput(d, window, PropertyChangeMask);
    clipboard = atom("CLIPBOARD");
    targetsAtom = atom("TARGETS");
    timestampAtom = atom("TIMESTAMP");
    incrAtom = atom("INCR");
    stampProperty = atom("_PROBE_STAMP");
    readProperty = atom("_PROBE_READ");
    managerAtom = atom("CLIPBOARD_MANAGER");
    saveTargetsAtom = atom("SAVE_TARGETS");
    answer("ready");
    std::string pending;
    for (;;) {
        pollfd fds[2] = {{STDIN_FILENO, POLLIN, 0}, {ConnectionNumber(d), POLLIN, 0}};
        ::poll(fds, 2, 100);
        while (XPending(d)) {
            XEvent e;
            XNextEvent(d, &e);
            dispatch(e);
        }
        if (const auto r = std::exchange(pendingSave, std::nullopt))
            save(*r);
        if (heldSave && managerMode == "hold" && Clock::now() - lastSlowRead >= std::chrono::milliseconds(100)) {
            (void)convert("TARGETS");
            lastSlowRead = Clock::now();
        }
        if (!(fds[0].revents & (POLLIN | POLLHUP)))
            continue;
        char buffer[4096];
        const ssize_t n = ::read(STDIN_FILENO, buffer, sizeof buffer);
        if (n <= 0)
            break;
        pending.append(buffer, size_t(n));
        for (size_t nl = pending.find('\n'); nl != std::string::npos; nl = pending.find('\n')) {
            std::istringstream line(pending.substr(0, nl));
            pending.erase(0, nl + 1);
            std::string command, kind, mode;
            size_t size = 0;
            line >> command >> kind >> size >> mode;
            if (command == "own")
                answer(own(kind, size, mode));
            else if (command == "span") {
                const auto ns = [](Clock::time_point t) {
                    return std::to_string(std::chrono::duration_cast<std::chrono::nanoseconds>(t.time_since_epoch()).count());
                };
                answer(servedFirst ? ns(*servedFirst) + " " + ns(*servedLast) : "none");
                servedFirst.reset();
                servedLast.reset();
            } else if (command == "owner")
                answer(XGetSelectionOwner(d, clipboard) == window ? "yes" : "no");
            else if (command == "check")
                answer(check(kind, size));
            else if (command == "stamp") {
                keyTime = serverTime();
                answer(keyTime ? "ok" : "error no time");
            } else if (command == "asked") {
                XSync(d, False);
                answer("asked " + std::to_string(asked));
            } else if (command == "pending") {
                bool waiting = false;
                if (heldSave) {
                    Atom type = None;
                    int format = 0;
                    unsigned long items = 0, after = 0;
                    unsigned char* bytes = nullptr;
                    waiting = XGetWindowProperty(d, heldSave->requestor, heldSave->property, 0, 0, False, AnyPropertyType, &type,
                                                 &format, &items, &after, &bytes)
                            == Success
                        && type != None;
                    if (bytes)
                        XFree(bytes);
                }
                answer(waiting ? "yes" : "no");
            } else if (command == "answer") {
                if (const auto r = std::exchange(heldSave, std::nullopt)) {
                    save(*r);
                    answer("ok");
                } else {
                    answer("none");
                }
            } else if (command == "manage") {
                managerMode = kind;
                const auto t = serverTime();
                if (t)
                    XSetSelectionOwner(d, managerAtom, window, *t);
                answer(t && XGetSelectionOwner(d, managerAtom) == window ? "ok" : "refused");
            } else if (command == "saves")
                answer("saves " + std::to_string(saves));
            else
                answer("error unknown command");
        }
    }
    XCloseDisplay(d);
    return 0;
}

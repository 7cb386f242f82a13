#include "Platform/linux/X11Pasteboard.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QMimeData>

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/extensions/Xfixes.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <poll.h>
#include <thread>
#include <unistd.h>

namespace qb::platform {

namespace {
int ignoreXErrors(Display*, XErrorEvent*) { return 0; }
const QString kPasswordHint = QStringLiteral("x-kde-passwordManagerHint");

// The clipboard, when this process runs a GUI application (qGuiApp is a plain cast of whatever
// application object exists).
QClipboard* clipboard()
{
    return qobject_cast<QGuiApplication*>(QCoreApplication::instance()) ? QGuiApplication::clipboard() : nullptr;
}
} // namespace

QString mimeTypeForPasteboardType(const QString& type)
{
    if (type == QLatin1String(pasteboardType::plainText))
        return QStringLiteral("text/plain;charset=utf-8");
    if (type == QLatin1String(pasteboardType::rtf))
        return QStringLiteral("text/rtf");
    if (type == QLatin1String(pasteboardType::concealed))
        return kPasswordHint;
    return type;
}

QString pasteboardTypeForMimeType(const QString& mime)
{
    if (mime == QLatin1String("text/plain") || mime.startsWith(QLatin1String("text/plain;")) || mime == QLatin1String("UTF8_STRING"))
        return QString::fromLatin1(pasteboardType::plainText);
    if (mime == QLatin1String("text/rtf") || mime == QLatin1String("application/rtf"))
        return QString::fromLatin1(pasteboardType::rtf);
    if (mime == kPasswordHint)
        return QString::fromLatin1(pasteboardType::concealed);
    return mime;
}

// Small plain-text items (the system's own pastes) are served by the watcher thread itself from a
// window of its own, not through Qt: the main thread may be waiting for the application to paste
// them, and Qt serves its clipboard only while the main thread runs its event loop.
constexpr qsizetype kMaxServedBytes = 64 * 1024;

struct X11Pasteboard::Watcher {
    Display* display = nullptr; // watcher thread only, after start
    Atom clipboard = None;
    int fixesEvent = 0;
    std::atomic<qint64> count = 0;
    std::atomic<unsigned long> ownOwner = 0; // the window Qt's clipboard writes own
    Window servingWindow = None;             // the watcher's own owner window
    std::atomic<int> ownClears = 0;          // own clears whose "no owner" notice is still due
    std::atomic<bool> stopping = false;
    int wake[2] = {-1, -1};
    std::thread thread;
    Display* query = nullptr; // main thread: reads the current owner after an own write

    // Requests from the main thread to the watcher thread, and what it serves.
    std::mutex mutex;
    std::condition_variable done;
    enum class Request { none, own, release } request = Request::none;
    bool requestDone = false;
    bool owned = false; // the serving window owns the clipboard
    QByteArray servedText;
    QStringList servedExtraTypes;

    Atom atom(const char* name) { return XInternAtom(display, name, False); }

    // Runs a request on the watcher thread and waits for it; true when it took effect.
    bool ask(Request r)
    {
        std::unique_lock lock(mutex);
        request = r;
        requestDone = false;
        (void)::write(wake[1], "r", 1);
        if (!done.wait_for(lock, std::chrono::seconds(2), [&] { return requestDone; }))
            return false;
        return r == Request::own ? owned : !owned;
    }

    void handleRequest()
    {
        std::lock_guard lock(mutex);
        if (request == Request::own) {
            XSetSelectionOwner(display, clipboard, servingWindow, CurrentTime);
            XSync(display, False);
            owned = XGetSelectionOwner(display, clipboard) == servingWindow;
        } else if (request == Request::release) {
            if (owned && XGetSelectionOwner(display, clipboard) == servingWindow) {
                XSetSelectionOwner(display, clipboard, None, CurrentTime);
                XSync(display, False);
            }
            owned = false;
        }
        if (request != Request::none) {
            request = Request::none;
            requestDone = true;
            done.notify_all();
        }
    }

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
        const Atom property = req.property == None ? req.target : req.property;
        const Atom utf8 = atom("UTF8_STRING");
        const Atom plainUtf8 = atom("text/plain;charset=utf-8");
        const Atom plain = atom("text/plain");
        const Atom text = atom("TEXT");
        const Atom targets = atom("TARGETS");
        std::lock_guard lock(mutex);
        if (owned && req.selection == clipboard) {
            std::vector<Atom> extra;
            for (const QString& t : servedExtraTypes)
                extra.push_back(XInternAtom(display, mimeTypeForPasteboardType(t).toLatin1().constData(), False));
            if (req.target == targets) {
                std::vector<Atom> list = {targets, utf8, plainUtf8, plain, XA_STRING, text};
                list.insert(list.end(), extra.begin(), extra.end());
                XChangeProperty(display, req.requestor, property, XA_ATOM, 32, PropModeReplace,
                                reinterpret_cast<const unsigned char*>(list.data()), int(list.size()));
                reply.property = property;
            } else if (req.target == utf8 || req.target == plainUtf8 || req.target == plain || req.target == text) {
                XChangeProperty(display, req.requestor, property, req.target == text ? utf8 : req.target, 8, PropModeReplace,
                                reinterpret_cast<const unsigned char*>(servedText.constData()), int(servedText.size()));
                reply.property = property;
            } else if (req.target == XA_STRING) {
                const QByteArray latin1 = QString::fromUtf8(servedText).toLatin1();
                XChangeProperty(display, req.requestor, property, XA_STRING, 8, PropModeReplace,
                                reinterpret_cast<const unsigned char*>(latin1.constData()), int(latin1.size()));
                reply.property = property;
            } else if (std::find(extra.begin(), extra.end(), req.target) != extra.end()) {
                XChangeProperty(display, req.requestor, property, req.target, 8, PropModeReplace, nullptr, 0);
                reply.property = property;
            }
        }
        XSendEvent(display, req.requestor, False, NoEventMask, reinterpret_cast<XEvent*>(&reply));
        XFlush(display);
    }

    void run()
    {
        while (!stopping) {
            if (!XPending(display)) {
                pollfd fds[2] = {{ConnectionNumber(display), POLLIN, 0}, {wake[0], POLLIN, 0}};
                if (::poll(fds, 2, 250) <= 0)
                    continue;
                if (fds[1].revents & POLLIN) {
                    char buffer[64];
                    (void)::read(wake[0], buffer, sizeof buffer);
                }
            }
            handleRequest();
            while (XPending(display)) {
                XEvent e;
                XNextEvent(display, &e);
                if (e.type == SelectionRequest) {
                    serve(e.xselectionrequest);
                    continue;
                }
                if (e.type == SelectionClear) {
                    std::lock_guard lock(mutex);
                    owned = false;
                    continue;
                }
                if (e.type != fixesEvent + XFixesSelectionNotify)
                    continue;
                const auto& n = reinterpret_cast<const XFixesSelectionNotifyEvent&>(e);
                if (n.owner != None && (n.owner == ownOwner.load() || n.owner == servingWindow))
                    continue;
                if (n.owner == None && ownClears.load() > 0) {
                    --ownClears;
                    continue;
                }
                ++count;
            }
        }
    }

    // Reads the selection's data in `target` over the query connection, as of now (CurrentTime:
    // Qt asks with the time of the last event it saw, and an owner that took the selection later
    // refuses such a request). Nothing when the owner refuses, is gone or sends it in increments.
    Window requestor = None;
    std::optional<QByteArray> convert(Atom target, Atom* type = nullptr)
    {
        const Atom property = XInternAtom(query, "QB_SELECTION", False);
        XDeleteProperty(query, requestor, property);
        XConvertSelection(query, clipboard, target, property, requestor, CurrentTime);
        XFlush(query);
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(2);
        XEvent e;
        while (!XCheckTypedWindowEvent(query, requestor, SelectionNotify, &e)) {
            if (std::chrono::steady_clock::now() >= deadline)
                return std::nullopt;
            pollfd fd{ConnectionNumber(query), POLLIN, 0};
            ::poll(&fd, 1, 10);
        }
        if (e.xselection.property == None)
            return std::nullopt;
        Atom actual = None;
        int format = 0;
        unsigned long count = 0, after = 0;
        unsigned char* data = nullptr;
        std::optional<QByteArray> out;
        if (XGetWindowProperty(query, requestor, property, 0, 0x1000000, True, AnyPropertyType, &actual, &format, &count,
                               &after, &data)
                == Success
            && actual != XInternAtom(query, "INCR", False)) {
            const int unit = format == 32 ? int(sizeof(long)) : format / 8;
            out = QByteArray(reinterpret_cast<const char*>(data), data ? int(count) * unit : 0);
            if (type)
                *type = actual;
        }
        if (data)
            XFree(data);
        return out;
    }

    // The clipboard's current item as an X11 client sees it: every target with readable data,
    // plain text (from its UTF-8 target) under the plain-text type.
    std::vector<PasteboardItem> readForeign()
    {
        if (XGetSelectionOwner(query, clipboard) == None)
            return {};
        const auto targets = convert(XInternAtom(query, "TARGETS", False));
        if (!targets)
            return {};
        std::vector<Atom> atoms(std::size_t(targets->size()) / sizeof(long));
        for (std::size_t i = 0; i < atoms.size(); ++i)
            atoms[i] = Atom(reinterpret_cast<const long*>(targets->constData())[i]);
        PasteboardItem item;
        const QString plainType = QString::fromLatin1(pasteboardType::plainText);
        for (const char* utf8 : {"UTF8_STRING", "text/plain;charset=utf-8"}) {
            const Atom a = XInternAtom(query, utf8, False);
            if (!item.data(plainType) && std::find(atoms.begin(), atoms.end(), a) != atoms.end())
                if (const auto text = convert(a))
                    item.set(plainType, *text);
        }
        for (Atom a : atoms) {
            char* name = XGetAtomName(query, a);
            const QString mime = QString::fromLatin1(name ? name : "");
            if (name)
                XFree(name);
            static const QStringList skipped = {QStringLiteral("TARGETS"), QStringLiteral("MULTIPLE"), QStringLiteral("TIMESTAMP"),
                                                QStringLiteral("SAVE_TARGETS"), QStringLiteral("DELETE"), QStringLiteral("INCR"),
                                                QStringLiteral("TEXT"), QStringLiteral("STRING"), QStringLiteral("COMPOUND_TEXT")};
            if (mime.isEmpty() || skipped.contains(mime) || mime.startsWith(QLatin1String("text/plain")))
                continue;
            const QString type = pasteboardTypeForMimeType(mime);
            if (item.data(type))
                continue;
            if (const auto data = convert(a))
                item.set(type, *data);
        }
        if (item.entries.empty())
            return {};
        return {item};
    }

    void noteOwnWrite()
    {
        XSync(query, False);
        ownOwner = XGetSelectionOwner(query, clipboard);
    }

    bool servesOwn()
    {
        std::lock_guard lock(mutex);
        return owned;
    }
};

std::unique_ptr<X11Pasteboard> X11Pasteboard::open(const QString& display)
{
    XSetErrorHandler(ignoreXErrors);
    const QByteArray name = display.toLocal8Bit();
    Display* d = XOpenDisplay(display.isEmpty() ? nullptr : name.constData());
    if (!d)
        return nullptr;
    int event = 0, error = 0;
    if (!XFixesQueryExtension(d, &event, &error)) {
        XCloseDisplay(d);
        return nullptr;
    }
    auto w = std::make_shared<Watcher>();
    w->display = d;
    w->fixesEvent = event;
    w->clipboard = XInternAtom(d, "CLIPBOARD", False);
    w->servingWindow = XCreateSimpleWindow(d, DefaultRootWindow(d), -10, -10, 1, 1, 0, 0, 0);
    w->query = XOpenDisplay(display.isEmpty() ? nullptr : name.constData());
    if (w->query)
        w->requestor = XCreateSimpleWindow(w->query, DefaultRootWindow(w->query), -10, -10, 1, 1, 0, 0, 0);
    if (!w->query || ::pipe(w->wake) != 0) {
        XCloseDisplay(d);
        if (w->query)
            XCloseDisplay(w->query);
        return nullptr;
    }
    XFixesSelectSelectionInput(d, DefaultRootWindow(d), w->clipboard,
                               XFixesSetSelectionOwnerNotifyMask | XFixesSelectionWindowDestroyNotifyMask
                                   | XFixesSelectionClientCloseNotifyMask);
    XFlush(d);
    w->thread = std::thread([raw = w.get()] { raw->run(); });
    return std::unique_ptr<X11Pasteboard>(new X11Pasteboard(std::move(w)));
}

X11Pasteboard::X11Pasteboard(std::shared_ptr<Watcher> watcher) : m_watcher(std::move(watcher)) {}

X11Pasteboard::~X11Pasteboard()
{
    m_watcher->stopping = true;
    (void)::write(m_watcher->wake[1], "x", 1);
    m_watcher->thread.join();
    XDestroyWindow(m_watcher->display, m_watcher->servingWindow);
    XCloseDisplay(m_watcher->display);
    XCloseDisplay(m_watcher->query);
    for (int fd : m_watcher->wake)
        ::close(fd);
}

qint64 X11Pasteboard::changeCount() const { return m_watcher->count.load(); }

std::vector<PasteboardItem> X11Pasteboard::items() const
{
    // Another client's data (or the watcher's own) is read over X directly; Qt's own clipboard
    // data is local to this process.
    if (!clipboard() || !clipboard()->ownsClipboard())
        return m_watcher->readForeign();
    const QMimeData* mime = clipboard()->mimeData();
    if (!mime || mime->formats().isEmpty())
        return {};
    PasteboardItem item;
    for (const QString& format : mime->formats()) {
        const QString type = pasteboardTypeForMimeType(format);
        if (item.data(type))
            continue;
        item.set(type, type == QLatin1String(pasteboardType::plainText) ? mime->text().toUtf8() : mime->data(format));
    }
    return {item};
}

std::optional<QString> X11Pasteboard::string() const
{
    if (!clipboard() || !clipboard()->ownsClipboard()) {
        for (const auto& item : m_watcher->readForeign())
            if (auto text = item.string())
                return text;
        return std::nullopt;
    }
    const QMimeData* mime = clipboard()->mimeData();
    if (!mime || !mime->hasText())
        return std::nullopt;
    return mime->text();
}

qint64 X11Pasteboard::clearContents()
{
    // Each owner this process gives up announces "no owner" once; that notice is not a change.
    if (m_watcher->servesOwn()) {
        ++m_watcher->ownClears;
        if (!m_watcher->ask(Watcher::Request::release))
            --m_watcher->ownClears;
    } else if (QClipboard* c = clipboard(); c && c->ownsClipboard()) {
        ++m_watcher->ownClears;
        c->clear();
    }
    return ++m_watcher->count;
}

bool X11Pasteboard::writeItems(const std::vector<PasteboardItem>& items)
{
    if (items.empty())
        return false;
    // Plain text, with at most empty marker types beside it: served by the watcher thread.
    const auto text = items.front().data(QString::fromLatin1(pasteboardType::plainText));
    bool plainOnly = text && text->size() <= kMaxServedBytes;
    QStringList extra;
    for (const auto& [type, data] : items.front().entries) {
        if (type == QLatin1String(pasteboardType::plainText))
            continue;
        plainOnly &= data.isEmpty();
        extra.push_back(type);
    }
    if (plainOnly) {
        {
            std::lock_guard lock(m_watcher->mutex);
            m_watcher->servedText = *text;
            m_watcher->servedExtraTypes = extra;
        }
        return m_watcher->ask(Watcher::Request::own);
    }
    QClipboard* c = clipboard();
    if (!c)
        return false;
    auto* mime = new QMimeData;
    for (const auto& [type, data] : items.front().entries) {
        if (type == QLatin1String(pasteboardType::plainText))
            mime->setText(QString::fromUtf8(data));
        else
            mime->setData(mimeTypeForPasteboardType(type), data);
    }
    c->setMimeData(mime);
    m_watcher->noteOwnWrite();
    return true;
}

} // namespace qb::platform

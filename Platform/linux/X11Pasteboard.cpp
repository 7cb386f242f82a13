#include "Platform/linux/X11Pasteboard.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QMimeData>

#include <X11/Xlib.h>
#include <X11/extensions/Xfixes.h>

#include <atomic>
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

struct X11Pasteboard::Watcher {
    Display* display = nullptr; // watcher thread only, after start
    Atom clipboard = None;
    int fixesEvent = 0;
    std::atomic<qint64> count = 0;
    std::atomic<unsigned long> ownOwner = 0; // the window this process's clipboard writes own
    std::atomic<int> ownClears = 0;          // own clears whose "no owner" notice is still due
    std::atomic<bool> stopping = false;
    int wake[2] = {-1, -1};
    std::thread thread;
    Display* query = nullptr; // main thread: reads the current owner after an own write

    void run()
    {
        while (!stopping) {
            if (!XPending(display)) {
                pollfd fds[2] = {{ConnectionNumber(display), POLLIN, 0}, {wake[0], POLLIN, 0}};
                if (::poll(fds, 2, 250) <= 0)
                    continue;
            }
            while (XPending(display)) {
                XEvent e;
                XNextEvent(display, &e);
                if (e.type != fixesEvent + XFixesSelectionNotify)
                    continue;
                const auto& n = reinterpret_cast<const XFixesSelectionNotifyEvent&>(e);
                if (n.owner != None && n.owner == ownOwner.load())
                    continue;
                if (n.owner == None && ownClears.load() > 0) {
                    --ownClears;
                    continue;
                }
                ++count;
            }
        }
    }

    void noteOwnWrite()
    {
        XSync(query, False);
        ownOwner = XGetSelectionOwner(query, clipboard);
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
    w->query = XOpenDisplay(display.isEmpty() ? nullptr : name.constData());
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
    XCloseDisplay(m_watcher->display);
    XCloseDisplay(m_watcher->query);
    for (int fd : m_watcher->wake)
        ::close(fd);
}

qint64 X11Pasteboard::changeCount() const { return m_watcher->count.load(); }

std::vector<PasteboardItem> X11Pasteboard::items() const
{
    const QMimeData* mime = clipboard() ? clipboard()->mimeData() : nullptr;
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
    const QMimeData* mime = clipboard() ? clipboard()->mimeData() : nullptr;
    if (!mime || !mime->hasText())
        return std::nullopt;
    return mime->text();
}

qint64 X11Pasteboard::clearContents()
{
    if (QClipboard* c = clipboard()) {
        ++m_watcher->ownClears;
        c->clear();
    }
    return ++m_watcher->count;
}

bool X11Pasteboard::writeItems(const std::vector<PasteboardItem>& items)
{
    QClipboard* c = clipboard();
    if (!c || items.empty())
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

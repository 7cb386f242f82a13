// How each application of the real-applications table starts on the private desktop with a
// profile of its own: nothing of the user's read, no first-start dialogs, no network, the
// accessibility bridge on, a fresh document (or the local page) open.
#include "RealApps.h"

#include "Platform/linux/X11Properties.h"
#include "tools/desktopsession/DesktopSession.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>

#include <cstring>
#include <memory>
#include <unistd.h>
#include <vector>

namespace qb::test::realapps {
namespace {

// The page's elements, in page pixels, one below the other.
constexpr QRect kTextarea(20, 20, 600, 160);
constexpr QRect kNote(20, 200, 600, 120);
constexpr QRect kChat(20, 340, 360, 26);
constexpr QRect kPassword(20, 390, 360, 26);

const char* kPage = R"(<!doctype html>
<html><head><meta charset="utf-8"><title>Fields</title><style>
body { margin: 0; }
#story, #note, #chat-input, #secret { position: absolute; left: 20px; box-sizing: border-box; margin: 0;
  font: 16px "DejaVu Sans"; border: 1px solid #888; padding: 2px; }
#story { top: 20px; width: 600px; height: 160px; }
#note { top: 200px; width: 600px; height: 120px; overflow: auto; }
#chat-input { top: 340px; width: 360px; height: 26px; }
#secret { top: 390px; width: 360px; height: 26px; }
</style></head><body>
<textarea id="story" autofocus spellcheck="false"></textarea>
<div id="note" contenteditable="true" spellcheck="false"></div>
<input id="chat-input" type="text" placeholder="Message…" spellcheck="false">
<input id="secret" type="password">
<script>
let tabs = 0;
document.addEventListener('keydown', e => {
  if (e.key === 'Tab') { e.preventDefault(); document.title = 'Tabs ' + (++tabs); }
}, true);
</script>
</body></html>
)";

// Preferences of a fresh Firefox profile: no first-run pages, no network, accessibility always
// on, no spelling marks over the text.
const char* kFirefoxPrefs = R"(user_pref("browser.shell.checkDefaultBrowser", false);
user_pref("browser.startup.homepage_override.mstone", "ignore");
user_pref("startup.homepage_welcome_url", "");
user_pref("startup.homepage_welcome_url.additional", "");
user_pref("browser.aboutwelcome.enabled", false);
user_pref("trailhead.firstrun.didSeeAboutWelcome", true);
user_pref("datareporting.policy.dataSubmissionEnabled", false);
user_pref("datareporting.healthreport.uploadEnabled", false);
user_pref("toolkit.telemetry.reportingpolicy.firstRun", false);
user_pref("toolkit.telemetry.enabled", false);
user_pref("app.update.auto", false);
user_pref("app.update.enabled", false);
user_pref("extensions.update.enabled", false);
user_pref("browser.safebrowsing.malware.enabled", false);
user_pref("browser.safebrowsing.phishing.enabled", false);
user_pref("browser.safebrowsing.downloads.enabled", false);
user_pref("network.captive-portal-service.enabled", false);
user_pref("network.connectivity-service.enabled", false);
user_pref("network.proxy.type", 1);
user_pref("network.proxy.http", "127.0.0.1");
user_pref("network.proxy.http_port", 9);
user_pref("network.proxy.ssl", "127.0.0.1");
user_pref("network.proxy.ssl_port", 9);
user_pref("network.proxy.no_proxies_on", "");
user_pref("network.dns.disablePrefetch", true);
user_pref("network.prefetch-next", false);
user_pref("services.settings.server", "http://127.0.0.1:9/");
user_pref("browser.newtabpage.enabled", false);
user_pref("browser.sessionstore.resume_from_crash", false);
user_pref("browser.tabs.warnOnClose", false);
user_pref("browser.formfill.enable", false);
user_pref("signon.rememberSignons", false);
user_pref("layout.spellcheckDefault", 0);
user_pref("accessibility.force_disabled", -1);
user_pref("ui.caretBlinkTime", 0);
)";

// A fresh LibreOffice user profile: no tip of the day, no first-start or what's-new bars, no
// word completion of Writer's own (it selects text of its own beside the caret), no automatic
// spelling marks, no autosave or recovery.
const char* kWriterRegistry = R"(<?xml version="1.0" encoding="UTF-8"?>
<oor:items xmlns:oor="http://openoffice.org/2001/registry" xmlns:xs="http://www.w3.org/2001/XMLSchema" xmlns:xsi="http://www.w3.org/2001/XMLSchema-instance">
<item oor:path="/org.openoffice.Office.Common/Misc"><prop oor:name="ShowTipOfTheDay" oor:op="fuse"><value>false</value></prop></item>
<item oor:path="/org.openoffice.Office.Common/Misc"><prop oor:name="FirstRun" oor:op="fuse"><value>false</value></prop></item>
<item oor:path="/org.openoffice.Office.Common/Misc"><prop oor:name="CrashReport" oor:op="fuse"><value>false</value></prop></item>
<item oor:path="/org.openoffice.Setup/Office"><prop oor:name="ooSetupInstCompleted" oor:op="fuse"><value>true</value></prop></item>
<item oor:path="/org.openoffice.Setup/Product"><prop oor:name="ooSetupLastVersion" oor:op="fuse"><value>7.4</value></prop></item>
<item oor:path="/org.openoffice.Office.Writer/AutoFunction/Completion"><prop oor:name="Enable" oor:op="fuse"><value>false</value></prop></item>
<item oor:path="/org.openoffice.Office.Linguistic/SpellChecking"><prop oor:name="IsSpellAuto" oor:op="fuse"><value>false</value></prop></item>
<item oor:path="/org.openoffice.Office.Recovery/AutoSave"><prop oor:name="Enabled" oor:op="fuse"><value>false</value></prop></item>
<item oor:path="/org.openoffice.Office.Recovery/RecoveryInfo"><prop oor:name="Enabled" oor:op="fuse"><value>false</value></prop></item>
</oor:items>
)";

bool writeFile(const QString& path, const char* content, QString* problem)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    if (file.open(QIODevice::WriteOnly) && file.write(content) == qint64(std::strlen(content)))
        return true;
    if (problem)
        *problem = QStringLiteral("cannot write ") + path;
    return false;
}

struct XDisplayCloser {
    void operator()(Display* d) const { XCloseDisplay(d); }
};
using DisplayPtr = std::unique_ptr<Display, XDisplayCloser>;

DisplayPtr openDisplay() { return DisplayPtr(XOpenDisplay(DesktopSession::shared().display().toLatin1().constData())); }

std::vector<unsigned long> cardinals(Display* d, Window w, const char* name) { return windowCardinals(d, w, name); }

// The first viewable managed window of process `pid`; None when there is none.
Window managedWindowOf(Display* d, int pid)
{
    for (const unsigned long w : cardinals(d, DefaultRootWindow(d), "_NET_CLIENT_LIST")) {
        const auto owner = cardinals(d, Window(w), "_NET_WM_PID");
        if (owner.empty() || !ofApplication(int(owner[0]), pid))
            continue;
        XWindowAttributes a{};
        if (XGetWindowAttributes(d, Window(w), &a) && a.map_state == IsViewable)
            return Window(w);
    }
    return None;
}

} // namespace

bool ofApplication(int pid, int launched) { return pid > 0 && (pid == launched || ::getpgid(pid) == launched); }

bool isWriter(const RealApp& app) { return std::strcmp(app.name, "writer") == 0; }

QRect pageRect(Target target)
{
    switch (target) {
    case Target::contenteditable:
        return kNote;
    case Target::chatInput:
        return kChat;
    case Target::document:
    case Target::textarea:
        break;
    }
    return kTextarea;
}

QRect pagePasswordRect() { return kPassword; }

std::optional<Launch> launchRecipe(const RealApp& app, const QString& home, QString* problem)
{
    const QString name = QString::fromLatin1(app.name);
    Launch l;
    l.argv << QString::fromLatin1(app.program);
    // GTK applications on X11 with their accessibility bridge; GTK 4's settings in memory, so
    // nothing of a previous session is restored.
    l.environment << QStringLiteral("GDK_BACKEND=x11") << QStringLiteral("NO_AT_BRIDGE=") << QStringLiteral("GTK_A11Y=")
                  << QStringLiteral("GNOME_ACCESSIBILITY=1") << QStringLiteral("GSETTINGS_BACKEND=memory");
    if (name == QLatin1String("mousepad")) {
        l.argv << QStringLiteral("--disable-server");
    } else if (name == QLatin1String("gedit")) {
        l.argv << QStringLiteral("--standalone");
    } else if (name == QLatin1String("featherpad")) {
        // A Qt 5 application: it joins the accessibility bus once the session's switch is on.
        l.argv << QStringLiteral("--standalone");
        l.environment << QStringLiteral("QT_QPA_PLATFORM=xcb");
    } else if (name == QLatin1String("kwrite")) {
        // Started on a document of its own, as a user opens a file with it: without one KWrite
        // shows its welcome page, which has no text to type in. A Qt 5 application, like FeatherPad.
        l.argv << home + QStringLiteral("/note.txt");
        l.environment << QStringLiteral("QT_QPA_PLATFORM=xcb");
    } else if (name == QLatin1String("gnome_text_editor")) {
        l.argv << QStringLiteral("--standalone");
    } else if (isWriter(app)) {
        const QString profile = home + QStringLiteral("/libreoffice");
        if (!writeFile(profile + QStringLiteral("/user/registrymodifications.xcu"), kWriterRegistry, problem))
            return std::nullopt;
        l.argv << QStringLiteral("--writer") << QStringLiteral("--norestore") << QStringLiteral("--nologo")
               << QStringLiteral("--nolockcheck") << QStringLiteral("-env:UserInstallation=file://") + profile;
        l.environment << QStringLiteral("SAL_USE_VCLPLUGIN=gtk3");
    } else {
        const QString page = home + QStringLiteral("/fields.html");
        if (!writeFile(page, kPage, problem))
            return std::nullopt;
        if (name.startsWith(QLatin1String("firefox"))) {
            const QString profile = home + QStringLiteral("/firefox");
            if (!writeFile(profile + QStringLiteral("/user.js"), kFirefoxPrefs, problem))
                return std::nullopt;
            l.argv << QStringLiteral("--no-remote") << QStringLiteral("--new-instance") << QStringLiteral("--profile") << profile;
            l.environment << QStringLiteral("MOZ_CRASHREPORTER_DISABLE=1") << QStringLiteral("MOZ_ACCESSIBILITY=1");
        } else {
            // Chromium builds the page's accessibility tree only when asked to; its bridge joins
            // the session's accessibility bus when the session says accessibility is wanted.
            l.argv << QStringLiteral("--force-renderer-accessibility") << QStringLiteral("--no-first-run")
                   << QStringLiteral("--no-sandbox") << QStringLiteral("--disable-gpu")
                   << QStringLiteral("--user-data-dir=") + home + QStringLiteral("/chromium")
                   << QStringLiteral("--no-default-browser-check") << QStringLiteral("--disable-background-networking")
                   << QStringLiteral("--disable-component-update") << QStringLiteral("--password-store=basic")
                   << QStringLiteral("--disable-session-crashed-bubble") << QStringLiteral("--disable-translate")
                   << QStringLiteral("--window-position=0,0") << QStringLiteral("--window-size=1000,700");
            l.environment << QStringLiteral("ACCESSIBILITY_ENABLED=1");
        }
        l.argv << QStringLiteral("file://") + page;
    }
    return l;
}

QRect windowOf(int pid)
{
    const DisplayPtr d = openDisplay();
    const Window w = d ? managedWindowOf(d.get(), pid) : None;
    return w == None ? QRect() : mappedFrame(w);
}

QRect mappedFrame(unsigned long window)
{
    const DisplayPtr d = openDisplay();
    XWindowAttributes a{};
    if (!d || !XGetWindowAttributes(d.get(), Window(window), &a) || a.map_state != IsViewable)
        return {};
    int x = 0, y = 0;
    Window child = 0;
    XTranslateCoordinates(d.get(), Window(window), DefaultRootWindow(d.get()), 0, 0, &x, &y, &child);
    return QRect(x, y, a.width, a.height);
}

CoveringWindow::CoveringWindow(const QRect& area, const std::vector<QRect>& marks)
    : m_display(XOpenDisplay(DesktopSession::shared().display().toLatin1().constData()))
{
    if (!m_display)
        return;
    Display* d = m_display;
    const int screen = DefaultScreen(d);
    const Window root = DefaultRootWindow(d);
    // Its drawing is its background: the server paints it, with no exposure for this client to answer.
    const Pixmap drawing = XCreatePixmap(d, root, unsigned(area.width()), unsigned(area.height()), unsigned(DefaultDepth(d, screen)));
    GC gc = XCreateGC(d, drawing, 0, nullptr);
    XSetForeground(d, gc, WhitePixel(d, screen));
    XFillRectangle(d, drawing, gc, 0, 0, unsigned(area.width()), unsigned(area.height()));
    XSetForeground(d, gc, BlackPixel(d, screen));
    for (const QRect& mark : marks) {
        const QRect m = mark.translated(-area.topLeft());
        XFillRectangle(d, drawing, gc, m.x(), m.y(), unsigned(m.width()), unsigned(m.height()));
    }
    XFreeGC(d, gc);
    XSetWindowAttributes attributes{};
    attributes.override_redirect = True;
    attributes.background_pixmap = drawing;
    m_window = XCreateWindow(d, root, area.x(), area.y(), unsigned(area.width()), unsigned(area.height()), 0, CopyFromParent,
                             InputOutput, CopyFromParent, CWOverrideRedirect | CWBackPixmap, &attributes);
    XFreePixmap(d, drawing);
    XMapRaised(d, Window(m_window));
    XSync(d, False);
}

CoveringWindow::~CoveringWindow()
{
    if (!m_display)
        return;
    if (m_window)
        XDestroyWindow(m_display, Window(m_window));
    XCloseDisplay(m_display);
}

bool CoveringWindow::mapped() const { return m_window && !mappedFrame(m_window).isEmpty(); }

QString windowTitle(int pid)
{
    const DisplayPtr d = openDisplay();
    const Window w = d ? managedWindowOf(d.get(), pid) : None;
    if (w == None)
        return {};
    Atom type = None;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    QString title;
    if (XGetWindowProperty(d.get(), w, XInternAtom(d.get(), "_NET_WM_NAME", False), 0, 1024, False,
                           XInternAtom(d.get(), "UTF8_STRING", False), &type, &format, &count, &after, &data)
            == Success
        && data && format == 8)
        title = QString::fromUtf8(reinterpret_cast<const char*>(data), int(count));
    if (data)
        XFree(data);
    return title;
}

bool inputFocusIn(int pid)
{
    const DisplayPtr d = openDisplay();
    if (!d)
        return false;
    Window w = None;
    int revert = 0;
    XGetInputFocus(d.get(), &w, &revert);
    const Window root = DefaultRootWindow(d.get());
    if (w == PointerRoot) {
        // The keys go to the top-level window under the pointer: the application owning the
        // client window in it.
        Window rootOut = None, under = None;
        int rootX = 0, rootY = 0, x = 0, y = 0;
        unsigned mask = 0;
        if (!XQueryPointer(d.get(), root, &rootOut, &under, &rootX, &rootY, &x, &y, &mask) || under == None)
            return false;
        std::vector<Window> level{under};
        for (int depth = 0; depth < 4 && !level.empty(); ++depth) {
            std::vector<Window> next;
            for (Window candidate : level) {
                if (const auto owner = cardinals(d.get(), candidate, "_NET_WM_PID"); !owner.empty())
                    return ofApplication(int(owner[0]), pid);
                Window parent = None;
                Window* children = nullptr;
                unsigned int count = 0;
                if (XQueryTree(d.get(), candidate, &rootOut, &parent, &children, &count) && children) {
                    next.insert(next.end(), children, children + count);
                    XFree(children);
                }
            }
            level = std::move(next);
        }
        return false;
    }
    for (int depth = 0; depth < 32 && w != None && w != PointerRoot && w != root; ++depth) {
        const auto owner = cardinals(d.get(), w, "_NET_WM_PID");
        if (!owner.empty())
            return ofApplication(int(owner[0]), pid);
        Window parent = None, rootOut = None;
        Window* children = nullptr;
        unsigned int count = 0;
        if (!XQueryTree(d.get(), w, &rootOut, &parent, &children, &count))
            return false;
        if (children)
            XFree(children);
        w = parent;
    }
    return false;
}

void clickAt(QPoint at)
{
    const DisplayPtr d = openDisplay();
    if (!d)
        return;
    XTestFakeMotionEvent(d.get(), -1, at.x(), at.y(), CurrentTime);
    XTestFakeButtonEvent(d.get(), 1, True, CurrentTime);
    XTestFakeButtonEvent(d.get(), 1, False, CurrentTime);
    XSync(d.get(), False);
}

std::vector<unsigned long> windowCardinals(Display* d, unsigned long window, const char* name)
{
    return platform::x11::cardinals(d, window, name);
}

} // namespace qb::test::realapps

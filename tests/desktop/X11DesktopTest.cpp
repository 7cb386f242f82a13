// The X11 workspace and key synthesis against the real applications of the private desktop.
#include <gtest/gtest.h>

#include "tools/desktopsession/DesktopSession.h"
#include "desktop/RealApps.h"
#include "Platform/EventTap.h"
#include "Platform/linux/X11ErrorTrap.h"
#include "Platform/linux/X11EventTaps.h"
#include "Platform/linux/X11KeySynthesis.h"
#include "Platform/linux/QtOverlayWindowing.h"
#include "Platform/linux/X11Pasteboard.h"
#include "Platform/linux/X11Workspace.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QScopeGuard>
#include <QUrl>

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/extensions/Xrandr.h>
#include <X11/keysym.h>

#include <atomic>
#include <csignal>
#include <map>
#include <set>
#include <thread>
#include <vector>

#include <unistd.h>
#include <mutex>

using namespace qb::platform;
using qb::test::DesktopSession;
using qb::test::FieldsApp;

namespace {

class X11Desktop : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(s().ok()) << s().error().toStdString();
        workspace = X11Workspace::open(s().loop());
        ASSERT_TRUE(workspace);
        ledger = std::make_shared<X11SyntheticKeyLedger>();
        keys = X11KeySynthesis::open(ledger);
        ASSERT_TRUE(keys);
    }
    static DesktopSession& s() { return DesktopSession::shared(); }
    bool frontmostIs(const FieldsApp& app)
    {
        const auto front = workspace->frontmostApplication();
        return front && front->pid == app.pid();
    }
    bool activeWindowIsOf(const FieldsApp& app)
    {
        const qint64 active = workspace->activeWindow();
        for (const auto& w : workspace->onScreenWindowsOf(app.pid()))
            if (w.windowNumber == active)
                return true;
        return false;
    }
    std::unique_ptr<X11Workspace> workspace;
    std::shared_ptr<X11SyntheticKeyLedger> ledger;
    std::unique_ptr<X11KeySynthesis> keys;
};

TEST_F(X11Desktop, FrontmostApplicationWindowsAndActivationFollowTheWindowManager)
{
    // Start from the GTK application in front, so that each focus below is an activation change
    // whatever the tests before left frontmost.
    ASSERT_TRUE(s().gtkApp().focus(QStringLiteral("single")));
    ASSERT_TRUE(s().waitFor([&] { return frontmostIs(s().gtkApp()); }));
    std::vector<int> activated;
    auto subscription = workspace->observeActivation([&](const RunningApplication& app) { activated.push_back(app.pid); });
    for (FieldsApp* app : {&s().qtApp(), &s().gtkApp()}) {
        ASSERT_TRUE(app->focus(QStringLiteral("single")));
        ASSERT_TRUE(s().waitFor([&] { return frontmostIs(*app); })) << "frontmost never became " << app->pid();
        EXPECT_TRUE(s().waitFor([&] { return !activated.empty() && activated.back() == app->pid(); }));
        // The frontmost window is first in the window list and carries its owner, title and frame.
        const auto windows = workspace->onScreenWindows();
        ASSERT_FALSE(windows.empty());
        EXPECT_EQ(windows.front().ownerPid, app->pid());
        EXPECT_EQ(windows.front().title, app == &s().qtApp() ? QStringLiteral("Qt Fields") : QStringLiteral("GTK Fields"));
        ASSERT_TRUE(windows.front().bounds);
        EXPECT_GE(windows.front().bounds->width(), 200);
        EXPECT_EQ(windows.front().layer, 0);
        // Only windows in front of a window are listed when asked for them.
        EXPECT_TRUE(workspace->onScreenWindows(windows.front().windowNumber).empty());
        // One process's windows, asked on their own: the same windows with the same frames.
        std::vector<std::pair<qint64, QRectF>> listed, own;
        for (const auto& w : windows)
            if (w.ownerPid == app->pid())
                listed.emplace_back(w.windowNumber, *w.bounds);
        for (const auto& w : workspace->onScreenWindowsOf(app->pid()))
            own.emplace_back(w.windowNumber, w.bounds.value_or(QRectF()));
        EXPECT_EQ(own, listed);
    }
    // Without a desktop entry the identifier is the executable's name; both ways of asking agree.
    const auto qt = workspace->runningApplication(s().qtApp().pid());
    ASSERT_TRUE(qt && qt->bundleIdentifier);
    EXPECT_EQ(*qt->bundleIdentifier, QFileInfo(QStringLiteral(QB_QT_FIELDS_APP)).fileName());
    const auto same = workspace->runningApplications(*qt->bundleIdentifier);
    ASSERT_EQ(same.size(), 1u);
    EXPECT_EQ(same.front().pid, s().qtApp().pid());
    EXPECT_FALSE(workspace->runningApplication(0x3fffffff));
    const auto screens = workspace->screens();
    ASSERT_EQ(screens.size(), 1u);
    EXPECT_EQ(screens.front().frame, QRectF(0, 0, 1280, 800));
}

// Where the keys go decides: the window manager's active window can lag it (one replaced a moment
// ago lost the activation asked of it while it started, and left the focus at PointerRoot, where
// the window under the pointer gets the keys). The window manager is held up here so that it
// cannot catch up, and the keyboard focus is moved under it.
TEST_F(X11Desktop, TheFrontmostApplicationIsTheOneTheKeysGoTo)
{
    ASSERT_TRUE(s().gtkApp().focus(QStringLiteral("single")));
    ASSERT_TRUE(s().waitFor([&] { return frontmostIs(s().gtkApp()); }));
    Display* d = XOpenDisplay(nullptr);
    ASSERT_TRUE(d);
    const auto closeDisplay = qScopeGuard([d] { XCloseDisplay(d); });
    const Window root = DefaultRootWindow(d);
    Window qtWindow = None;
    for (unsigned long w : qb::test::realapps::windowCardinals(d, root, "_NET_CLIENT_LIST")) {
        const auto owner = qb::test::realapps::windowCardinals(d, w, "_NET_WM_PID");
        if (!owner.empty() && int(owner[0]) == s().qtApp().pid())
            qtWindow = Window(w);
    }
    ASSERT_NE(qtWindow, Window(None));
    const QRect qtFrame = qb::test::realapps::windowOf(s().qtApp().pid());
    ASSERT_FALSE(qtFrame.isEmpty());
    const auto activeWindow = [&] {
        const auto a = qb::test::realapps::windowCardinals(d, root, "_NET_ACTIVE_WINDOW");
        return a.empty() ? Window(None) : Window(a[0]);
    };
    const Window gtkActive = activeWindow();

    const pid_t wm = s().windowManagerPid();
    ASSERT_GT(wm, 0);
    ASSERT_EQ(::kill(wm, SIGSTOP), 0);
    const auto resume = qScopeGuard([wm] { ::kill(wm, SIGCONT); });
    struct Case {
        const char* name;
        Window focus;
    };
    for (const Case& c : {Case{"the focus set on the Qt window", qtWindow}, Case{"the focus at PointerRoot, the pointer over the Qt window", PointerRoot}}) {
        SCOPED_TRACE(c.name);
        XWarpPointer(d, None, root, 0, 0, 0, 0, qtFrame.center().x(), qtFrame.center().y());
        XSetInputFocus(d, c.focus, RevertToPointerRoot, CurrentTime);
        XSync(d, False);
        ASSERT_EQ(activeWindow(), gtkActive) << "the window manager followed the focus";
        ASSERT_TRUE(qb::test::realapps::inputFocusIn(s().qtApp().pid())) << "the keys do not go to the Qt application";
        EXPECT_TRUE(frontmostIs(s().qtApp()));
        // Keys are posted to where they go, not to the window manager's word.
        SynthesizedKeyEvent shift;
        shift.keyCode = keycode::shift;
        EXPECT_FALSE(keys->postToPid(s().gtkApp().pid(), shift));
        EXPECT_TRUE(keys->postToPid(s().qtApp().pid(), shift));
        shift.keyDown = false;
        EXPECT_TRUE(keys->postToPid(s().qtApp().pid(), shift));
    }
    // With the focus nowhere, the window manager's word stands.
    XSetInputFocus(d, None, RevertToNone, CurrentTime);
    XSync(d, False);
    EXPECT_TRUE(frontmostIs(s().gtkApp()));
    ::kill(wm, SIGCONT);
    ASSERT_TRUE(s().gtkApp().focus(QStringLiteral("single")));
    EXPECT_TRUE(s().waitFor([&] { return frontmostIs(s().gtkApp()); }));
}

// A window's owner and classes are asked of the X server once while its process lives (they are
// set before it is mapped, ICCCM): a later change to them is not read, a window of its own is.
TEST_F(X11Desktop, AWindowsApplicationIsReadOnce)
{
    Display* d = XOpenDisplay(nullptr);
    ASSERT_TRUE(d);
    const auto open = [&](const char* classes, int size) {
        const Window w = XCreateSimpleWindow(d, DefaultRootWindow(d), 40, 40, 200, 100, 0, 0, 0);
        const unsigned long pid = ::getpid();
        XChangeProperty(d, w, XInternAtom(d, "_NET_WM_PID", False), XA_CARDINAL, 32, PropModeReplace,
                        reinterpret_cast<const unsigned char*>(&pid), 1);
        XChangeProperty(d, w, XA_WM_CLASS, XA_STRING, 8, PropModeReplace, reinterpret_cast<const unsigned char*>(classes), size);
        XMapRaised(d, w);
        XSync(d, False);
        return w;
    };
    const auto nameNow = [&] {
        const auto app = workspace->runningApplication(::getpid());
        return app ? app->localizedName : QString();
    };
    const char first[] = "soak\0First";
    const Window w = open(first, sizeof first);
    ASSERT_TRUE(s().waitFor([&] { return nameNow() == QLatin1String("First"); })) << "the window was never managed";

    const char renamed[] = "soak\0Renamed";
    XChangeProperty(d, w, XA_WM_CLASS, XA_STRING, 8, PropModeReplace, reinterpret_cast<const unsigned char*>(renamed), sizeof renamed);
    XSync(d, False);
    EXPECT_EQ(nameNow(), QLatin1String("First")) << "the window's classes were asked again";

    XDestroyWindow(d, w);
    const char second[] = "soak\0Second";
    const Window other = open(second, sizeof second);
    EXPECT_TRUE(s().waitFor([&] { return nameNow() == QLatin1String("Second"); })) << "a new window's classes were not read";
    XDestroyWindow(d, other);
    XCloseDisplay(d);
}

// The ghost's cover test asks which windows stand in front of the panel: an override-redirect
// window (as the overlay panels are) or the null window has no managed window in front of it.
TEST_F(X11Desktop, NoWindowIsInFrontOfAWindowTheManagerDoesNotStack)
{
    ASSERT_TRUE(s().qtApp().focus(QStringLiteral("single")));
    ASSERT_TRUE(s().waitFor([&] { return frontmostIs(s().qtApp()); }));
    Display* d = XOpenDisplay(nullptr);
    ASSERT_TRUE(d);
    XSetWindowAttributes attributes{};
    attributes.override_redirect = True;
    const Window panel = XCreateWindow(d, DefaultRootWindow(d), 120, 120, 200, 30, 0, CopyFromParent, InputOutput,
                                       CopyFromParent, CWOverrideRedirect, &attributes);
    XMapRaised(d, panel);
    XSync(d, False);
    EXPECT_FALSE(workspace->onScreenWindows().empty());
    EXPECT_TRUE(workspace->onScreenWindows(qint64(panel)).empty());
    EXPECT_TRUE(workspace->onScreenWindows(0).empty());
    XDestroyWindow(d, panel);
    XCloseDisplay(d);
}

TEST_F(X11Desktop, KeysReachOnlyTheFocusedTargetProcessAndAreRecognisedAsOwn)
{
    FieldsApp& qt = s().qtApp();
    FieldsApp& gtk = s().gtkApp();
    ASSERT_TRUE(gtk.setText(QStringLiteral("single"), QString()));
    ASSERT_TRUE(qt.setText(QStringLiteral("single"), QString()));
    ASSERT_TRUE(qt.focus(QStringLiteral("single")));
    ASSERT_TRUE(s().waitFor([&] { return frontmostIs(qt); }));

    // Typed text (an emoji the layout has no key for included), then a key by its code.
    SynthesizedKeyEvent text;
    text.unicodeString = QStringLiteral("Hi \U0001F600");
    ASSERT_TRUE(keys->postToPid(qt.pid(), text));
    text.keyDown = false;
    ASSERT_TRUE(keys->postToPid(qt.pid(), text));
    for (bool down : {true, false}) {
        SynthesizedKeyEvent key;
        key.keyCode = keycode::a;
        key.flags = modifier::shift;
        key.keyDown = down;
        ASSERT_TRUE(keys->postToPid(qt.pid(), key));
    }
    EXPECT_TRUE(s().waitFor([&] { return qt.text(QStringLiteral("single")) == QStringLiteral("Hi \U0001F600A"); }))
        << qt.text(QStringLiteral("single")).value_or(QStringLiteral("<none>")).toStdString();

    // The typing arrives as value notifications over the accessibility bus.
    std::vector<QString> seen;
    auto observer = s().accessibility().createObserver(qt.pid(), [&](const QString& n, const AccessibilityElement&) { seen.push_back(n); });
    ASSERT_TRUE(observer);
    ASSERT_TRUE((*observer)->addNotification(s().accessibility().applicationElement(qt.pid()), QString::fromLatin1(ax::valueChanged)));
    SynthesizedKeyEvent more;
    more.unicodeString = QStringLiteral("!");
    ASSERT_TRUE(keys->postToPid(qt.pid(), more));
    EXPECT_TRUE(s().waitFor([&] { return std::count(seen.begin(), seen.end(), QString::fromLatin1(ax::valueChanged)) > 0; }));

    // A process whose window is not focused gets nothing.
    EXPECT_FALSE(keys->postToPid(gtk.pid(), text));
    EXPECT_EQ(gtk.text(QStringLiteral("single")), QString());

    // What was posted is in the ledger once, for the taps to claim.
    Display* d = XOpenDisplay(nullptr);
    ASSERT_TRUE(d);
    const unsigned int shiftCode = XKeysymToKeycode(d, XK_Shift_L);
    XCloseDisplay(d);
    EXPECT_TRUE(ledger->claim(shiftCode, true));
    EXPECT_FALSE(ledger->claim(9999, true));
}

// Another program's XTest typing: seen as typing, never as the system's own.
void pressForeign(KeySym keysym)
{
    Display* d = XOpenDisplay(nullptr);
    ASSERT_TRUE(d);
    const KeyCode code = XKeysymToKeycode(d, keysym);
    XTestFakeKeyEvent(d, code, True, CurrentTime);
    XTestFakeKeyEvent(d, code, False, CurrentTime);
    XSync(d, False);
    XCloseDisplay(d);
}

TEST_F(X11Desktop, TapsWatchEveryKeyAndConsumeOnlyGrabbedOnes)
{
    auto taps = X11EventTaps::open(s().loop(), ledger);
    ASSERT_TRUE(taps);
    auto thread = taps->createTapThread(QStringLiteral("ai.quillbolt.keymonitor"));
    thread->start();
    std::mutex mutex;
    std::vector<InputEvent> watched, decided;
    std::atomic<bool> consumeTab = true;
    EventTapOptions listen;
    listen.listenOnly = true;
    auto watcher = taps->createTap(listen, [&](const InputEvent& e) {
        std::lock_guard lock(mutex);
        watched.push_back(e);
        return TapDisposition::consume; // ignored: a listen-only tap cannot consume
    });
    auto gate = taps->createTap(EventTapOptions{}, [&](const InputEvent& e) {
        std::lock_guard lock(mutex);
        decided.push_back(e);
        return e.keyCode == keycode::tab && consumeTab ? TapDisposition::consume : TapDisposition::pass;
    });
    for (EventTap* t : {watcher.get(), gate.get()}) {
        t->attach(*thread);
        t->setEnabled(true);
    }
    auto sawDown = [&](const std::vector<InputEvent>& events, int keyCode, std::int64_t tag) {
        std::lock_guard lock(mutex);
        return std::any_of(events.begin(), events.end(), [&](const InputEvent& e) {
            return e.type == EventType::keyDown && e.keyCode == keyCode && e.sourceUserData == tag;
        });
    };
    FieldsApp& qt = s().qtApp();
    ASSERT_TRUE(qt.setText(QStringLiteral("multi"), QString()));
    ASSERT_TRUE(qt.focus(QStringLiteral("multi")));
    ASSERT_TRUE(s().waitFor([&] { return frontmostIs(qt); }));
    auto textIs = [&](const QString& want) {
        return s().waitFor([&] { return qt.text(QStringLiteral("multi")) == want; });
    };

    // Typing reaches the field and every tap; the system's own keys carry its tag.
    pressForeign(XK_a);
    ASSERT_TRUE(textIs(QStringLiteral("a")));
    EXPECT_TRUE(s().waitFor([&] { return sawDown(watched, keycode::a, 0) && sawDown(decided, keycode::a, 0); }));
    SynthesizedKeyEvent own;
    own.keyCode = 11; // b
    ASSERT_TRUE(keys->postToPid(qt.pid(), own));
    own.keyDown = false;
    ASSERT_TRUE(keys->postToPid(qt.pid(), own));
    ASSERT_TRUE(textIs(QStringLiteral("ab")));
    EXPECT_TRUE(s().waitFor([&] { return sawDown(watched, 11, synthesizedEventSourceTag); }));

    // A grabbed Tab that the gate consumes never reaches the field; the next key does.
    taps->setConsumableKeys({KeyChord{keycode::tab, 0}});
    ASSERT_TRUE(s().waitFor([&] { return taps->grabbedKeys().size() == 1; }));
    pressForeign(XK_Tab);
    EXPECT_TRUE(s().waitFor([&] { return sawDown(decided, keycode::tab, 0); }));
    pressForeign(XK_c);
    EXPECT_TRUE(textIs(QStringLiteral("abc")));
    // One it passes is replayed to the field, exactly once.
    consumeTab = false;
    pressForeign(XK_Tab);
    pressForeign(XK_d);
    EXPECT_TRUE(textIs(QStringLiteral("abc\td")));
    // Without grabs the gate still sees Tab but cannot hold it back.
    consumeTab = true;
    taps->setConsumableKeys({});
    ASSERT_TRUE(s().waitFor([&] { return taps->grabbedKeys().empty(); }));
    {
        std::lock_guard lock(mutex);
        decided.clear();
    }
    pressForeign(XK_Tab);
    EXPECT_TRUE(textIs(QStringLiteral("abc\td\t")));
    EXPECT_TRUE(s().waitFor([&] { return sawDown(decided, keycode::tab, 0); }));
    thread->stop(1.0);
}

// Presses a key with modifier keys held, as another program would.
void pressChord(std::initializer_list<KeySym> modifiers, KeySym keysym)
{
    DesktopSession::shared().pressChordAsUser({modifiers.begin(), modifiers.end()}, keysym);
}

// A chord with a modifier is grabbed with that modifier, also while Caps Lock is on, and the tap
// sees the chord's modifier bits; the same key without the modifier is never held back.
TEST_F(X11Desktop, GrabbedChordsKeepTheirModifiersWhateverTheLocks)
{
    auto taps = X11EventTaps::open(s().loop(), ledger);
    ASSERT_TRUE(taps);
    auto thread = taps->createTapThread(QStringLiteral("ai.quillbolt.keymonitor"));
    thread->start();
    std::mutex mutex;
    std::vector<InputEvent> decided;
    std::atomic<bool> consume = true;
    auto gate = taps->createTap(EventTapOptions{}, [&](const InputEvent& e) {
        std::lock_guard lock(mutex);
        decided.push_back(e);
        const bool chord = e.keyCode == keycode::a && (e.flags & modifier::mask) == modifier::shift;
        return chord && consume ? TapDisposition::consume : TapDisposition::pass;
    });
    gate->attach(*thread);
    gate->setEnabled(true);
    auto chordsSeen = [&] {
        std::lock_guard lock(mutex);
        return std::count_if(decided.begin(), decided.end(), [](const InputEvent& e) {
            return e.type == EventType::keyDown && e.keyCode == keycode::a && (e.flags & modifier::mask) == modifier::shift;
        });
    };
    FieldsApp& qt = s().qtApp();
    ASSERT_TRUE(qt.setText(QStringLiteral("multi"), QString()));
    ASSERT_TRUE(qt.focus(QStringLiteral("multi")));
    ASSERT_TRUE(s().waitFor([&] { return frontmostIs(qt); }));
    auto textIs = [&](const QString& want) { return s().waitFor([&] { return qt.text(QStringLiteral("multi")) == want; }); };

    taps->setConsumableKeys({KeyChord{keycode::a, modifier::shift}, KeyChord{keycode::escape, modifier::control}});
    ASSERT_TRUE(s().waitFor([&] { return taps->grabbedKeys().size() == 2; }));
    // Shift+A is taken; a plain a goes through untouched.
    pressChord({XK_Shift_L}, XK_a);
    EXPECT_TRUE(s().waitFor([&] { return chordsSeen() == 1; }));
    pressForeign(XK_a);
    EXPECT_TRUE(textIs(QStringLiteral("a")));
    // With Caps Lock on the grab still holds (its lock variant).
    pressForeign(XK_Caps_Lock);
    pressChord({XK_Shift_L}, XK_a);
    EXPECT_TRUE(s().waitFor([&] { return chordsSeen() == 2; })) << "Shift+A escaped the grab under Caps Lock";
    pressForeign(XK_Caps_Lock);
    pressForeign(XK_b);
    EXPECT_TRUE(textIs(QStringLiteral("ab")));
    // A chord the tap passes reaches the field once.
    consume = false;
    pressChord({XK_Shift_L}, XK_a);
    EXPECT_TRUE(textIs(QStringLiteral("abA")));
    taps->setConsumableKeys({});
    ASSERT_TRUE(s().waitFor([&] { return taps->grabbedKeys().empty(); }));
    thread->stop(1.0);
}

// Whether a passive grab of keycode+modifiers is held by some client: another client's attempt at
// the same grab is refused.
bool grabHeldElsewhere(unsigned int keycode, unsigned int modifiers)
{
    Display* d = XOpenDisplay(nullptr);
    if (!d)
        return false;
    bool refused = false;
    {
        x11::X11ErrorTrap trap(d);
        XGrabKey(d, int(keycode), modifiers, DefaultRootWindow(d), False, GrabModeAsync, GrabModeAsync);
        for (const x11::XErrorRecord& e : trap.errors())
            refused = refused || e.errorCode == BadAccess;
        XUngrabKey(d, int(keycode), modifiers, DefaultRootWindow(d));
    }
    XCloseDisplay(d);
    return refused;
}

// Moves the Super keys' modifier bit: to Mod3 and back to Mod4.
void moveSuperTo(int fromIndex, int toIndex)
{
    Display* d = XOpenDisplay(nullptr);
    ASSERT_TRUE(d);
    XModifierKeymap* map = XGetModifierMapping(d);
    for (KeySym sym : {XK_Super_L, XK_Super_R})
        if (const KeyCode code = XKeysymToKeycode(d, sym)) {
            map = XDeleteModifiermapEntry(map, code, fromIndex);
            map = XInsertModifiermapEntry(map, code, toIndex);
        }
    EXPECT_EQ(XSetModifierMapping(d, map), MappingSuccess);
    XFreeModifiermap(map);
    XSync(d, False);
    XCloseDisplay(d);
}

// The grab of a Super chord lands on the modifier bit the server gives Super, and follows it when
// the modifier mapping changes while the grab is in place.
TEST_F(X11Desktop, GrabsFollowTheServersModifierMapping)
{
    auto taps = X11EventTaps::open(s().loop(), ledger);
    ASSERT_TRUE(taps);
    auto thread = taps->createTapThread(QStringLiteral("ai.quillbolt.keymonitor"));
    thread->start();
    Display* d = XOpenDisplay(nullptr);
    ASSERT_TRUE(d);
    const unsigned int a = XKeysymToKeycode(d, XK_a);
    XCloseDisplay(d);
    taps->setConsumableKeys({KeyChord{keycode::a, modifier::command}});
    ASSERT_TRUE(s().waitFor([&] { return taps->grabbedKeys().size() == 1; }));
    EXPECT_TRUE(s().waitFor([&] { return grabHeldElsewhere(a, Mod4Mask) && grabHeldElsewhere(a, Mod4Mask | LockMask); }));
    EXPECT_FALSE(grabHeldElsewhere(a, Mod3Mask));
    EXPECT_FALSE(grabHeldElsewhere(a, 0)) << "a plain a must never be grabbed";

    moveSuperTo(Mod4MapIndex, Mod3MapIndex);
    EXPECT_TRUE(s().waitFor([&] { return grabHeldElsewhere(a, Mod3Mask) && !grabHeldElsewhere(a, Mod4Mask); }))
        << "the grab did not follow Super to Mod3";
    moveSuperTo(Mod3MapIndex, Mod4MapIndex);
    EXPECT_TRUE(s().waitFor([&] { return grabHeldElsewhere(a, Mod4Mask) && !grabHeldElsewhere(a, Mod3Mask); }));

    taps->setConsumableKeys({});
    ASSERT_TRUE(s().waitFor([&] { return taps->grabbedKeys().empty(); }));
    EXPECT_FALSE(grabHeldElsewhere(a, Mod4Mask));
    thread->stop(1.0);
}

// Asks the window manager, as a pager would, to add or remove a state of a client window.
void requestWmState(Window window, bool add, const char* state)
{
    Display* d = XOpenDisplay(nullptr);
    ASSERT_TRUE(d);
    XEvent e{};
    e.xclient.type = ClientMessage;
    e.xclient.window = window;
    e.xclient.message_type = XInternAtom(d, "_NET_WM_STATE", False);
    e.xclient.format = 32;
    e.xclient.data.l[0] = add ? 1 : 0;
    e.xclient.data.l[1] = long(XInternAtom(d, state, False));
    e.xclient.data.l[3] = 2; // a pager's request
    XSendEvent(d, DefaultRootWindow(d), False, SubstructureRedirectMask | SubstructureNotifyMask, &e);
    XSync(d, False);
    XCloseDisplay(d);
}

TEST_F(X11Desktop, WindowsReportTheWindowManagersFullScreenState)
{
    AtspiAccessibility& ax = s().accessibility();
    ax.setFullScreenQuery(workspace->fullScreenQuery());
    const QRectF screen = workspace->screens().front().frame;
    for (FieldsApp* app : {&s().qtApp(), &s().gtkApp()}) {
        SCOPED_TRACE(app == &s().qtApp() ? "qt" : "gtk");
        ASSERT_TRUE(app->focus(QStringLiteral("single")));
        // The keys may reach the application a moment before the window manager names its window
        // active; the request below goes to the window it names.
        ASSERT_TRUE(s().waitFor([&] { return frontmostIs(*app) && activeWindowIsOf(*app); }));
        const Window x11Window = Window(workspace->activeWindow());
        AccessibilityElement window;
        auto fullScreen = [&]() -> std::optional<bool> {
            auto v = ax.attributeValue(window, QStringLiteral("AXFullScreen"));
            return v ? v->toBool() : std::nullopt;
        };
        ASSERT_TRUE(s().waitFor([&] {
            auto w = ax.attributeValue(ax.applicationElement(app->pid()), QStringLiteral("AXFocusedWindow"));
            if (!w || !w->toElement())
                return false;
            window = *w->toElement();
            return true;
        }));
        EXPECT_TRUE(ax.attributeNames(window).valueOr({}).contains(QStringLiteral("AXFullScreen")));
        EXPECT_EQ(fullScreen(), false);
        // Only windows carry the state; a field inside one does not.
        auto field = ax.attributeValue(ax.applicationElement(app->pid()), QStringLiteral("AXFocusedUIElement"));
        ASSERT_TRUE(field && field->toElement());
        const auto fieldState = ax.attributeValue(*field->toElement(), QStringLiteral("AXFullScreen"));
        ASSERT_FALSE(fieldState);
        EXPECT_EQ(fieldState.error(), AccessibilityError::attributeUnsupported);

        requestWmState(x11Window, true, "_NET_WM_STATE_FULLSCREEN");
        EXPECT_TRUE(s().waitFor([&] { return fullScreen() == true; })) << "never full-screen";
        // The window list agrees: the window covers the screen in the full-screen layer.
        EXPECT_TRUE(s().waitFor([&] {
            const auto windows = workspace->onScreenWindows();
            return !windows.empty() && windows.front().layer == 100 && windows.front().bounds == screen;
        }));
        requestWmState(x11Window, false, "_NET_WM_STATE_FULLSCREEN");
        EXPECT_TRUE(s().waitFor([&] { return fullScreen() == false; })) << "never left full-screen";
    }
    // A query that outlives its workspace answers nothing rather than touching a closed display.
    auto query = workspace->fullScreenQuery();
    workspace.reset();
    EXPECT_FALSE(query(s().qtApp().pid(), QStringLiteral("Qt Fields"), QRectF()));
    ax.setFullScreenQuery({});
}

// Splits the display's framebuffer into two RandR monitors side by side, the right one primary,
// for the life of the object; the single automatic monitor comes back afterwards. `leftTop` moves
// the left monitor's top edge down.
class TwoMonitors {
public:
    explicit TwoMonitors(int leftTop) : m_display(XOpenDisplay(nullptr))
    {
        if (!m_display)
            return;
        const Window root = DefaultRootWindow(m_display);
        XRRScreenResources* resources = XRRGetScreenResources(m_display, root);
        if (!resources || resources->noutput < 1) {
            if (resources)
                XRRFreeScreenResources(resources);
            return;
        }
        RROutput output = resources->outputs[0];
        const int width = DisplayWidth(m_display, DefaultScreen(m_display));
        const int height = DisplayHeight(m_display, DefaultScreen(m_display));
        // The left monitor takes over the output (so the automatic whole-screen monitor goes).
        left = QRectF(0, leftTop, width / 2, height - leftTop);
        right = QRectF(width / 2, 0, width - width / 2, height);
        add("QB-LEFT", left, &output, False);
        add("QB-RIGHT", right, nullptr, True);
        XRRFreeScreenResources(resources);
        XSync(m_display, False);
        ok = true;
    }
    ~TwoMonitors()
    {
        if (!m_display)
            return;
        for (Atom name : m_names)
            XRRDeleteMonitor(m_display, DefaultRootWindow(m_display), name);
        XSync(m_display, False);
        XCloseDisplay(m_display);
    }
    bool ok = false;
    QRectF left, right;

private:
    void add(const char* name, const QRectF& frame, RROutput* output, Bool primary)
    {
        XRRMonitorInfo m{};
        m.name = XInternAtom(m_display, name, False);
        m.primary = primary;
        m.x = int(frame.x());
        m.y = int(frame.y());
        m.width = int(frame.width());
        m.height = int(frame.height());
        m.mwidth = m.width / 4;
        m.mheight = m.height / 4;
        m.outputs = output;
        m.noutput = output ? 1 : 0;
        XRRSetMonitor(m_display, DefaultRootWindow(m_display), &m);
        m_names.push_back(m.name);
    }
    Display* m_display;
    std::vector<Atom> m_names;
};

TEST_F(X11Desktop, ScreensAreTheMonitorsInGlobalTopLeftCoordinatesMainFirst)
{
    const auto single = workspace->screens();
    ASSERT_EQ(single.size(), 1u);
    const QRectF whole = single.front().frame;
    EXPECT_EQ(whole.topLeft(), QPointF(0, 0));
    {
        TwoMonitors monitors(0);
        ASSERT_TRUE(monitors.ok) << "could not split the display into monitors";
        const auto screens = workspace->screens();
        ASSERT_EQ(screens.size(), 2u);
        // The coordinate space starts at the left monitor's top-left, so it is the main screen
        // even though the right one is primary.
        EXPECT_EQ(screens[0].frame, monitors.left);
        EXPECT_EQ(screens[1].frame, monitors.right);
        for (const auto& screen : screens) {
            EXPECT_TRUE(screen.frame.contains(screen.visibleFrame));
            EXPECT_FALSE(screen.visibleFrame.isEmpty());
        }
        // A window moved onto the right monitor is there in the window list and in its
        // accessibility frame alike: one coordinate space for screens, windows and fields.
        FieldsApp& app = s().qtApp();
        ASSERT_TRUE(app.focus(QStringLiteral("single")));
        ASSERT_TRUE(s().waitFor([&] { return frontmostIs(app) && activeWindowIsOf(app); }));
        const Window window = Window(workspace->activeWindow());
        Display* d = XOpenDisplay(nullptr);
        ASSERT_TRUE(d);
        XMoveWindow(d, window, int(monitors.right.x()) + 40, 60);
        XSync(d, False);
        Accessibility& ax = s().accessibility();
        EXPECT_TRUE(s().waitFor([&] {
            const auto windows = workspace->onScreenWindows();
            auto w = ax.attributeValue(ax.applicationElement(app.pid()), QStringLiteral("AXFocusedWindow"));
            auto p = w && w->toElement() ? ax.attributeValue(*w->toElement(), QStringLiteral("AXPosition")) : w;
            const auto axPosition = p ? p->toPoint() : std::nullopt;
            return !windows.empty() && windows.front().bounds && monitors.right.contains(windows.front().bounds->topLeft())
                && axPosition && monitors.right.contains(*axPosition);
        })) << "window never reported on the right monitor";
        XMoveWindow(d, window, 40, 60);
        XSync(d, False);
        XCloseDisplay(d);
    }
    {
        // No monitor at the origin: the primary is the main screen.
        TwoMonitors monitors(100);
        ASSERT_TRUE(monitors.ok);
        const auto screens = workspace->screens();
        ASSERT_EQ(screens.size(), 2u);
        EXPECT_EQ(screens[0].frame, monitors.right);
        EXPECT_EQ(screens[1].frame, monitors.left);
    }
    EXPECT_TRUE(s().waitFor([&] { return workspace->screens().size() == 1; }));
    EXPECT_EQ(workspace->screens().front().frame, whole);
}

TEST_F(X11Desktop, ClipboardChangesByOthersBumpTheChangeCount)
{
    auto pasteboard = X11Pasteboard::open();
    ASSERT_TRUE(pasteboard);
    const qint64 start = pasteboard->changeCount();
    // Another client takes the clipboard twice, then goes away (the selection loses its owner).
    Display* d = XOpenDisplay(nullptr);
    ASSERT_TRUE(d);
    const Window w = XCreateSimpleWindow(d, DefaultRootWindow(d), 0, 0, 1, 1, 0, 0, 0);
    const Atom clipboard = XInternAtom(d, "CLIPBOARD", False);
    XSetSelectionOwner(d, clipboard, w, CurrentTime);
    XSync(d, False);
    EXPECT_TRUE(s().waitFor([&] { return pasteboard->look() == start + 1; }));
    XSetSelectionOwner(d, clipboard, w, CurrentTime);
    XSync(d, False);
    EXPECT_TRUE(s().waitFor([&] { return pasteboard->look() == start + 2; }));
    XDestroyWindow(d, w);
    XCloseDisplay(d);
    EXPECT_TRUE(s().waitFor([&] { return pasteboard->look() == start + 3; }));
    // Clearing is a change of this process's own, counted once.
    const qint64 cleared = pasteboard->clearContents();
    EXPECT_EQ(cleared, start + 4);
    EXPECT_EQ(pasteboard->changeCount(), cleared);
}

// How often each thread of this process has gone to sleep and been woken since it started, by
// thread name (threads of one name summed).
std::map<QString, qint64> wakeUpsByThread()
{
    std::map<QString, qint64> out;
    const QDir tasks(QStringLiteral("/proc/self/task"));
    for (const QString& tid : tasks.entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        QFile comm(tasks.filePath(tid + QStringLiteral("/comm")));
        QFile status(tasks.filePath(tid + QStringLiteral("/status")));
        if (!comm.open(QIODevice::ReadOnly) || !status.open(QIODevice::ReadOnly))
            continue;
        const QString name = QString::fromUtf8(comm.readAll()).trimmed();
        for (const QByteArray& line : status.readAll().split('\n'))
            if (line.startsWith("voluntary_ctxt_switches:"))
                out[name] += line.mid(line.indexOf(':') + 1).trimmed().toLongLong();
    }
    return out;
}

// With nothing to do, the threads that watch the window server for the active window and for the
// clipboard sleep until it has something for them: no timer wakes them meanwhile.
TEST_F(X11Desktop, WatchingThreadsSleepWhileNothingHappens)
{
    const auto activations = workspace->observeActivation([](const RunningApplication&) {});
    auto pasteboard = X11Pasteboard::open();
    ASSERT_TRUE(pasteboard);
    (void)pasteboard->changeCount();
    s().waitFor([] { return false; }, 0.3); // the threads' start settles
    const auto before = wakeUpsByThread();
    s().waitFor([] { return false; }, 2.0);
    const auto after = wakeUpsByThread();
    for (const QString& name : {QStringLiteral("qb.workspace"), QStringLiteral("qb.selection")}) {
        ASSERT_TRUE(before.count(name)) << "no thread named " << name.toStdString();
        EXPECT_LE(after.at(name) - before.at(name), 1) << name.toStdString() << " woke with nothing to do";
    }
}

// The clipboard's data crosses processes through the X11 selection: the pasteboard, in a process on
// the xcb platform as the program runs, reads what the Qt application copied and writes what that
// application pastes, and only the other owner's copies count as changes.
TEST_F(X11Desktop, ClipboardTextTravelsThroughTheSelectionBothWays)
{
    QString error;
    auto probe = qb::test::DesktopProcess::start({QStringLiteral(QB_PASTEBOARD_PROBE)}, {QStringLiteral("QT_QPA_PLATFORM=xcb")},
                                                 true, -1, &error);
    ASSERT_TRUE(probe) << error.toStdString();
    ASSERT_EQ(probe->readLine(std::chrono::seconds(20)), QStringLiteral("ready"));
    auto ask = [&](const QString& line) {
        probe->writeLine(line);
        return probe->readLine(std::chrono::seconds(20)).value_or(QStringLiteral("<no answer>"));
    };
    auto count = [&] { return ask(QStringLiteral("count")).mid(6).toLongLong(); };
    const auto encoded = [](const QString& s) { return QString::fromLatin1(QUrl::toPercentEncoding(s)); };
    FieldsApp& app = s().qtApp();

    // The application owns the selection; the pasteboard reads it and counts the change.
    const QString copied = QStringLiteral("Copied by Qt: caf\u00e9 \U0001F642\nsecond line");
    const qint64 before = count();
    ASSERT_EQ(app.command(QStringLiteral("copy ") + encoded(copied)), QStringLiteral("ok"));
    EXPECT_TRUE(s().waitFor([&] { return count() > before; })) << "the other owner's copy was not counted";
    EXPECT_EQ(ask(QStringLiteral("read")), QStringLiteral("text ") + encoded(copied));
    EXPECT_TRUE(ask(QStringLiteral("types")).split(QLatin1Char(' ')).contains(QString::fromLatin1(pasteboardType::plainText)));

    // The pasteboard takes the selection; the application pastes its text.
    const QString written = QStringLiteral("Written by the pasteboard \u2014 \U0001F680");
    ASSERT_EQ(ask(QStringLiteral("write ") + encoded(written)), QStringLiteral("ok"));
    const qint64 afterWrite = count();
    EXPECT_EQ(app.command(QStringLiteral("paste")), QStringLiteral("text ") + encoded(written));
    EXPECT_EQ(ask(QStringLiteral("read")), QStringLiteral("text ") + encoded(written));

    // The application copies again: ownership moves back, which counts once more. The count can
    // move before the pasteboard's toolkit has let go of its own copy; on a busy machine a read in
    // that moment came back empty (once in several hundred runs), so the text gets a few seconds.
    ASSERT_EQ(app.command(QStringLiteral("copy ") + encoded(copied)), QStringLiteral("ok"));
    EXPECT_TRUE(s().waitFor([&] { return count() > afterWrite; }));
    s().waitFor([&] { return ask(QStringLiteral("read")) == QStringLiteral("text ") + encoded(copied); }, 5);
    EXPECT_EQ(ask(QStringLiteral("read")), QStringLiteral("text ") + encoded(copied));
    probe->stop();
}

// The overlay's question whether a compositing manager runs, on the real server: it follows the
// manager's selection as managers come and go (the selection's atom is kept once the server has
// it; its owner is asked every time).
TEST_F(X11Desktop, CompositingFollowsTheManagersSelection)
{
    qb::platform::QtOverlayWindowing windowing;
    s().stopCompositor();
    EXPECT_FALSE(windowing.compositingActive());
    for (int round = 0; round < 2; ++round) {
        QString problem;
        ASSERT_TRUE(s().startCompositor(&problem)) << problem.toStdString();
        EXPECT_TRUE(windowing.compositingActive()) << "round " << round;
        s().stopCompositor();
        EXPECT_FALSE(windowing.compositingActive()) << "round " << round;
    }
}

} // namespace

namespace {

// A trap on each of several threads at once, each over its own connection and again and again:
// every trap records exactly the error its own request raised (none of another connection's, none
// lost to the handler outside), and the handler that was in place before is in place afterwards.
// Swapping Xlib's one handler in and back from two threads at once leaves the wrong one behind.
TEST(X11ErrorTrapTest, TrapsOnSeveralThreadsEachCatchTheirOwnErrorAndGiveTheHandlerBack)
{
    ASSERT_TRUE(DesktopSession::shared().ok()) << DesktopSession::shared().error().toStdString();
    // Errors of this test's connections that reached the handler outside the traps; other
    // connections of the process are not this test's business.
    static std::mutex oursLock;
    static std::set<Display*> ours;
    static std::atomic<int> outsideCalls;
    outsideCalls = 0;
    const XErrorHandler outside = [](Display* d, XErrorEvent*) {
        std::lock_guard lock(oursLock);
        if (ours.count(d))
            ++outsideCalls;
        return 0;
    };
    const XErrorHandler before = XSetErrorHandler(outside);
    constexpr int kThreads = 4;
    constexpr int kRounds = 200;
    std::atomic<int> opened = 0;
    std::atomic<int> wrong = 0;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([&] {
            Display* d = XOpenDisplay(nullptr);
            if (!d)
                return;
            {
                std::lock_guard lock(oursLock);
                ours.insert(d);
            }
            ++opened;
            for (int round = 0; round < kRounds; ++round) {
                // An id of this connection's own range that names no window: BadWindow for it alone.
                const XID missing = XAllocID(d);
                x11::X11ErrorTrap trap(d);
                XMapWindow(d, missing);
                const auto& errors = trap.errors();
                if (errors.size() != 1 || errors[0].errorCode != BadWindow || errors[0].resourceId != missing)
                    ++wrong;
            }
            {
                std::lock_guard lock(oursLock);
                ours.erase(d);
            }
            XCloseDisplay(d);
        });
    for (std::thread& t : threads)
        t.join();
    const XErrorHandler after = XSetErrorHandler(before);
    ASSERT_EQ(opened.load(), kThreads);
    EXPECT_EQ(wrong.load(), 0) << "traps that did not record exactly their own error";
    EXPECT_EQ(outsideCalls.load(), 0) << "trapped errors reached the handler outside the traps";
    EXPECT_EQ(after, outside) << "the handler in place before the traps was not given back";
}

} // namespace

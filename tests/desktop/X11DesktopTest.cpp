// The X11 workspace and key synthesis against the real applications of the private desktop.
#include <gtest/gtest.h>

#include "DesktopSession.h"
#include "Platform/EventTap.h"
#include "Platform/linux/X11KeySynthesis.h"
#include "Platform/linux/X11Workspace.h"

#include <QFileInfo>

#include <X11/Xlib.h>
#include <X11/keysym.h>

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
    std::unique_ptr<X11Workspace> workspace;
    std::shared_ptr<X11SyntheticKeyLedger> ledger;
    std::unique_ptr<X11KeySynthesis> keys;
};

TEST_F(X11Desktop, FrontmostApplicationWindowsAndActivationFollowTheWindowManager)
{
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

} // namespace

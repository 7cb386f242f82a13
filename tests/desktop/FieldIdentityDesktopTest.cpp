// The focused-field watcher over the program's X11/AT-SPI2 backend, with fields that carry no
// stable identity (no DOM identifier, as every field outside a browser): a field whose application
// announces focus moves of its own around each key is still watched after every key; an
// application that had the focus before the watcher looked is picked up; and the accessibility
// wake-up turns the session's switch on where it is off.
#include "AutoCompleteCore/accessibility/AccessibilityService.h"
#include "Base/log/Logger.h"
#include "Platform/linux/AccessibilitySwitch.h"
#include "Platform/linux/FontconfigFontCatalog.h"
#include "Platform/linux/LinuxFileProbe.h"
#include "Platform/linux/QtTextMeasurer.h"
#include "Platform/linux/X11KeySynthesis.h"
#include "Platform/linux/X11Pasteboard.h"
#include "Platform/linux/X11Workspace.h"
#include "tools/desktopsession/DesktopSession.h"

#include <gtest/gtest.h>

#include <QProcess>

#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>

#include <atomic>

namespace qb::test {
namespace {

class RecordingDelegate final : public core::AccessibilityServiceDelegate {
public:
    int focusChanges = 0;
    int losses = 0;
    void focusChanged(const core::TextFieldInfo&) override { ++focusChanges; }
    void textChanged(const core::TextFieldInfo&) override {}
    void fieldGeometryMoved(const core::TextFieldInfo&) override {}
    void focusLost() override { ++losses; }
    void positionInvalidated() override {}
    void cancelTypedBurstOnFocusChange() override {}
    void handleSlowSurfaceLatch() override {}
};

// The watcher as the program composes it over this desktop, minus the engine around it.
class Watcher {
public:
    Watcher(base::MainLoop& loop, platform::Accessibility& ax, const QString& display)
        : workspace(platform::X11Workspace::open(loop, display))
        , keys(platform::X11KeySynthesis::open(std::make_shared<platform::X11SyntheticKeyLedger>(), display))
        , pasteboard(platform::X11Pasteboard::open(display))
        , enabler(ax, *workspace, files, loop.clock())
        , typed(*keys, loop.clock(), {})
        , service({ax, *workspace, *pasteboard, *keys, fonts, measurer, paddingStore, enabler, typed, loop, false, {}, {}})
    {
        service.delegate = delegate;
        service.start();
        // The program switches the watcher to each application the window manager activates.
        activation = workspace->observeActivation([this](const platform::RunningApplication& app) { service.switchToApp(app); });
    }
    ~Watcher() { service.stop(); }

    std::unique_ptr<platform::X11Workspace> workspace;
    std::unique_ptr<platform::X11KeySynthesis> keys;
    std::unique_ptr<platform::X11Pasteboard> pasteboard;
    platform::LinuxFileProbe files;
    platform::FontconfigFontCatalog fonts;
    platform::QtTextMeasurer measurer;
    core::AppPaddingStore paddingStore;
    core::ManualAccessibilityEnabler enabler;
    core::TypedInsertion typed;
    std::shared_ptr<RecordingDelegate> delegate = std::make_shared<RecordingDelegate>();
    core::AccessibilityService service;
    base::Subscription activation;
};

void clickAt(const QString& display, QPoint at)
{
    Display* d = XOpenDisplay(display.toLatin1().constData());
    if (!d)
        return;
    XTestFakeMotionEvent(d, -1, at.x(), at.y(), CurrentTime);
    XTestFakeButtonEvent(d, 1, True, CurrentTime);
    XTestFakeButtonEvent(d, 1, False, CurrentTime);
    XSync(d, False);
    XCloseDisplay(d);
}

// The caret rectangle the field's toolkit reports, in global pixels.
std::optional<QRect> caretOf(FieldsApp& app, const QString& field)
{
    const auto line = app.command(QStringLiteral("caret ") + field);
    const QStringList parts = line.value_or(QString()).split(QLatin1Char(' '));
    if (parts.size() != 5 || parts[0] != QLatin1String("caret"))
        return std::nullopt;
    return QRect(parts[1].toInt(), parts[2].toInt(), parts[3].toInt(), parts[4].toInt());
}

bool watching(const core::AccessibilityService& s, const FieldsApp& app)
{
    return s.observedPid() == app.pid() && s.hasCurrentTextField() && !s.isFocusLossPending();
}

TEST(FieldIdentityDesktop, AFieldThatGivesUpAndRetakesTheFocusAroundEachKeyIsWatchedAfterEveryKey)
{
    DesktopSession& s = DesktopSession::shared();
    ASSERT_TRUE(s.ok()) << s.error().toStdString();
    FieldsApp& app = s.qtApp();
    const QString field = QStringLiteral("multi");
    ASSERT_TRUE(app.focus(field));
    ASSERT_TRUE(app.setText(field, QStringLiteral("Dear Ann,")));
    Watcher w(s.loop(), s.accessibility(), s.display());
    ASSERT_TRUE(s.waitFor([&] { return watching(w.service, app); })) << "the field was never watched";
    // Longer than the backend holds a field's loss of the focus back, so the watcher itself sees
    // the field without the focus for a moment after each key.
    ASSERT_EQ(app.command(QStringLiteral("refocus-after-key multi 600")), QStringLiteral("ok"));
    const int changes = w.delegate->focusChanges;

    QString typed = QStringLiteral("Dear Ann,");
    for (const QString& key : {QStringLiteral(" "), QStringLiteral("t"), QStringLiteral("h"), QStringLiteral("a")}) {
        SCOPED_TRACE(key.toStdString());
        s.typeAsUser(key);
        typed += key;
        ASSERT_TRUE(s.waitFor([&] { return app.text(field) == typed; })) << "the key never arrived";
        // The field gives the focus up and takes it back; then the watcher is on it again.
        s.waitFor([] { return false; }, 1.0);
        ASSERT_TRUE(s.waitFor([&] { return watching(w.service, app); }, 5)) << "the watcher let go of the field";
        EXPECT_EQ(w.delegate->losses, 0);
        EXPECT_EQ(w.delegate->focusChanges, changes) << "the same field was taken for a new one";
    }
}

TEST(FieldIdentityDesktop, AnApplicationFocusedBeforeTheWatcherLookedIsPickedUpByAClickIntoIt)
{
    // The backend connects only once the field has the focus, as when the program starts after it.
    ASSERT_TRUE(DesktopSession::leaveAccessibilityToCodeUnderTest());
    DesktopSession& s = DesktopSession::shared();
    ASSERT_TRUE(s.ok()) << s.error().toStdString();
    FieldsApp& app = s.qtApp();
    const QString field = QStringLiteral("multi");
    ASSERT_TRUE(app.setText(field, QStringLiteral("Dear Ann,")));
    ASSERT_TRUE(app.focus(field));
    ASSERT_TRUE(s.waitFor([&] {
        const auto front = platform::X11Workspace::open(s.loop(), s.display())->frontmostApplication();
        return front && front->pid == app.pid();
    })) << "the application never became active";
    const auto caret = caretOf(app, field);
    ASSERT_TRUE(caret);

    platform::AtspiAccessibility ax(s.loop());
    ASSERT_TRUE(ax.isProcessTrusted(false));
    Watcher w(s.loop(), ax, s.display());
    clickAt(s.display(), caret->center() + QPoint(-20, 0));
    EXPECT_TRUE(s.waitFor([&] { return watching(w.service, app); }, 10)) << "the click into the field was never picked up";
    EXPECT_EQ(w.delegate->losses, 0);
}

std::atomic<int> g_switchLines{0};
void countSwitchLines(const QByteArray& utf8)
{
    if (utf8.contains("Turned on the session's accessibility switch"))
        ++g_switchLines;
}

bool setSwitchOff()
{
    return QProcess::execute(QStringLiteral("dbus-send"),
                             {QStringLiteral("--session"), QStringLiteral("--print-reply"), QStringLiteral("--dest=org.a11y.Bus"),
                              QStringLiteral("/org/a11y/bus"), QStringLiteral("org.freedesktop.DBus.Properties.Set"),
                              QStringLiteral("string:org.a11y.Status"), QStringLiteral("string:IsEnabled"),
                              QStringLiteral("variant:boolean:false")})
        == 0;
}

// The program's AT-SPI2 backend connecting is the wake-up: it turns the switch on where it is off
// (so an application started from then on, a Qt 5 one too, joins the bus) and says so once.
TEST(FieldIdentityDesktop, TheWakeUpTurnsTheSessionsSwitchOnWhereItIsOffAndSaysSoOnce)
{
    ASSERT_TRUE(DesktopSession::leaveAccessibilityToCodeUnderTest());
    DesktopSession& s = DesktopSession::shared();
    ASSERT_TRUE(s.ok()) << s.error().toStdString();
    base::Logger::setSinkForTesting(&countSwitchLines);
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        ASSERT_TRUE(setSwitchOff());
        ASSERT_EQ(platform::a11yswitch::isEnabled(2000), false);
        {
            platform::AtspiAccessibility ax(s.loop());
            ASSERT_TRUE(ax.isProcessTrusted(false));
            EXPECT_EQ(platform::a11yswitch::isEnabled(2000), true);
        }
    }
    base::Logger::setSinkForTesting(nullptr);
    EXPECT_EQ(g_switchLines.load(), 1);
}

} // namespace
} // namespace qb::test

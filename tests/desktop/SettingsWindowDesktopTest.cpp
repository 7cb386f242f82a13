// The program's windows on the private desktop (Xvfb, openbox) at 1280 × 800 and 1024 × 600, as
// the window manager frames them: the whole frame (_NET_FRAME_EXTENTS around the client) inside
// the work area at every opening of the settings window, by every way there is to open it —
// "Open Settings" at the end of the setup (while the window waited minimised in the task bar),
// the tray menu, a second launch handing over, and a quillbolt:// link — and Escape and Ctrl+W,
// typed as the user types, close it. The window system's title carries the program's name.
#include "QuillBolt/app/DesktopProgram.h"
#include "QuillBolt/app/DesktopShell.h"
#include "QuillBolt/app/TrayController.h"
#include "QuillBolt/onboarding/OnboardingFlow.h"
#include "QuillBolt/onboarding/OnboardingView.h"
#include "QuillBolt/settings/SettingsWindow.h"
#include "QuillBolt/stores/SettingsManager.h"
#include "tools/desktopsession/DesktopSession.h"

#include <QAction>
#include <QApplication>
#include <QDir>
#include <QMenu>
#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/keysym.h>

namespace qb::test {
namespace {

// Reads the frame the window manager put around a client window, and the work area.
class FrameReader {
public:
    explicit FrameReader(const QString& display) : m_display(XOpenDisplay(display.toLocal8Bit().constData())) {}
    ~FrameReader()
    {
        if (m_display)
            XCloseDisplay(m_display);
    }
    bool ok() const { return m_display != nullptr; }

    std::optional<std::vector<long>> cardinals(Window window, const char* name) const
    {
        Atom type = 0;
        int format = 0;
        unsigned long count = 0, after = 0;
        unsigned char* data = nullptr;
        const Atom atom = XInternAtom(m_display, name, False);
        if (XGetWindowProperty(m_display, window, atom, 0, 64, False, XA_CARDINAL, &type, &format, &count, &after, &data)
                != Success
            || !data || format != 32) {
            if (data)
                XFree(data);
            return std::nullopt;
        }
        std::vector<long> values(reinterpret_cast<long*>(data), reinterpret_cast<long*>(data) + count);
        XFree(data);
        return values;
    }

    // The frame's rectangle on the root window; none while the window is not framed and mapped.
    std::optional<QRect> frame(Window client) const
    {
        XWindowAttributes attributes{};
        if (!XGetWindowAttributes(m_display, client, &attributes) || attributes.map_state != IsViewable)
            return std::nullopt;
        const auto extents = cardinals(client, "_NET_FRAME_EXTENTS");
        if (!extents || extents->size() < 4)
            return std::nullopt;
        int x = 0, y = 0;
        Window child = 0;
        XTranslateCoordinates(m_display, client, DefaultRootWindow(m_display), 0, 0, &x, &y, &child);
        const QRect inner(x, y, attributes.width, attributes.height);
        return inner.marginsAdded(QMargins(int((*extents)[0]), int((*extents)[2]), int((*extents)[1]), int((*extents)[3])));
    }

    QRect workArea() const
    {
        if (const auto area = cardinals(DefaultRootWindow(m_display), "_NET_WORKAREA"); area && area->size() >= 4)
            return QRect(int((*area)[0]), int((*area)[1]), int((*area)[2]), int((*area)[3]));
        const Screen* screen = DefaultScreenOfDisplay(m_display);
        return QRect(0, 0, screen->width, screen->height);
    }

    QString title(Window client) const
    {
        Atom type = 0;
        int format = 0;
        unsigned long count = 0, after = 0;
        unsigned char* data = nullptr;
        XGetWindowProperty(m_display, client, XInternAtom(m_display, "_NET_WM_NAME", False), 0, 1024, False,
                           XInternAtom(m_display, "UTF8_STRING", False), &type, &format, &count, &after, &data);
        const QString text = data ? QString::fromUtf8(reinterpret_cast<const char*>(data), int(count)) : QString();
        if (data)
            XFree(data);
        return text;
    }

    void sync() const { XSync(m_display, False); }

private:
    Display* m_display;
};

// Runs the calling test again in a process of its own whose private desktop has a screen of
// `size`; true when this process is that one (and should run the scenario).
bool inOwnDesktopOfSize(const char* size)
{
    if (qEnvironmentVariable("QB_DESKTOP_SCREEN") == QLatin1String(size) && DesktopSession::leaveAccessibilityToCodeUnderTest())
        return true;
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    QProcess child;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("QB_DESKTOP_SCREEN"), QLatin1String(size));
    child.setProcessEnvironment(env);
    child.setProcessChannelMode(QProcess::ForwardedChannels);
    child.start(QStringLiteral("/proc/self/exe"),
                {QStringLiteral("--gtest_filter=%1.%2").arg(info->test_suite_name(), info->name())});
    EXPECT_TRUE(child.waitForFinished(600000));
    EXPECT_EQ(child.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(child.exitCode(), 0);
    return false;
}

void everyOpeningKeepsTheFrameOnTheScreen(const QSize expectedScreen)
{
    DesktopSession& s = DesktopSession::shared();
    ASSERT_TRUE(s.ok()) << s.error().toStdString();
    FrameReader x(s.display());
    ASSERT_TRUE(x.ok());
    const QRect work = x.workArea();
    ASSERT_EQ(work.united(QRect(QPoint(0, 0), expectedScreen)).size(), expectedScreen) << "the desktop's screen";
    QTemporaryDir home;
    for (const char* name : {"XDG_DATA_HOME", "XDG_CONFIG_HOME", "XDG_CACHE_HOME"})
        qputenv(name, (home.path() + QLatin1Char('/') + QLatin1String(name)).toLocal8Bit());

    // A fresh user: the setup assistant opens, and the settings window waits minimised meanwhile.
    auto program = std::make_unique<app::DesktopProgram>(QStringList{QStringLiteral("quillbolt")});
    program->start();
    app::OnboardingView* setup = nullptr;
    ASSERT_TRUE(s.waitFor([&] {
        for (QWidget* w : QApplication::topLevelWidgets())
            if (auto* view = w->findChild<app::OnboardingView*>(); view && w->isVisible())
                setup = view;
        return setup != nullptr;
    })) << "the setup assistant did not open";
    const auto onScreen = [&](QWidget* window, std::optional<QRect>* seen) {
        x.sync();
        *seen = x.frame(Window(window->winId()));
        return seen->has_value() && work.contains(**seen);
    };
    std::optional<QRect> frame;
    EXPECT_TRUE(s.waitFor([&] { return onScreen(setup->window(), &frame); }, 10))
        << "setup assistant frame " << (frame ? frame->y() : -1) << " work area top " << work.y();

    enum class Way { setupOpenSettings, tray, secondLaunch, link };
    const char* const wayNames[] = {"Open Settings at the end of the setup", "tray menu", "second launch", "quillbolt:// link"};
    const auto open = [&](Way way) {
        switch (way) {
        case Way::setupOpenSettings:
            setup->flow().finishOnboarding(true);
            break;
        case Way::tray: {
            app::TrayController& tray = program->shell().tray();
            tray.refresh();
            for (QAction* a : tray.menu().actions())
                if (a->text() == QStringLiteral("Settings..."))
                    a->trigger();
            break;
        }
        case Way::secondLaunch:
            program->handleLaterLaunch({QStringLiteral("quillbolt")});
            break;
        case Way::link:
            program->handleLaterLaunch({QStringLiteral("quillbolt"), QStringLiteral("quillbolt://learning-settings")});
            break;
        }
    };
    const Way ways[] = {Way::setupOpenSettings, Way::tray,         Way::secondLaunch, Way::link, Way::tray,
                        Way::secondLaunch,      Way::link,         Way::tray,         Way::link, Way::secondLaunch};
    for (int i = 0; i < 10; ++i) {
        const Way way = ways[i];
        const std::string label = std::string(wayNames[int(way)]) + ", opening " + std::to_string(i + 1);
        open(way);
        app::SettingsWindow* window = nullptr;
        ASSERT_TRUE(s.waitFor([&] {
            window = program->shell().settingsWindow();
            return window && window->isVisible() && !window->isMinimized() && window->isActiveWindow();
        })) << label << ": the settings window did not come up active";
        EXPECT_TRUE(s.waitFor([&] { return onScreen(window, &frame); }, 10))
            << label << ": frame " << (frame ? QStringLiteral("%1,%2 %3x%4").arg(frame->x()).arg(frame->y()).arg(frame->width()).arg(frame->height()).toStdString() : "unknown")
            << " outside the work area " << work.width() << "x" << work.height() << "+" << work.x() << "+" << work.y();
        if (i == 0) {
            EXPECT_EQ(x.title(Window(window->winId())), QStringLiteral("General \u2014 QuillBolt"));
        }

        // Closed from the keyboard, as the user closes it: Escape or Ctrl+W.
        if (i % 2 == 0) {
            s.pressKeyAsUser(XK_Escape);
        } else {
            s.pressChordAsUser({XK_Control_L}, XK_w);
        }
        EXPECT_TRUE(s.waitFor([&] { return !window->isVisible(); }, 10))
            << label << ": " << (i % 2 == 0 ? "Escape" : "Ctrl+W") << " did not close the window";
        if (window->isVisible())
            window->close();
    }

    bool drained = false;
    program->terminate([&drained] { drained = true; });
    EXPECT_TRUE(s.waitFor([&] { return drained; }));
    program.reset();
    QCoreApplication::processEvents();
}

TEST(SettingsWindowDesktop, EveryOpeningKeepsTheWholeFrameOnA1280x800Screen)
{
    if (inOwnDesktopOfSize("1280x800"))
        everyOpeningKeepsTheFrameOnTheScreen({1280, 800});
}

TEST(SettingsWindowDesktop, EveryOpeningKeepsTheWholeFrameOnA1024x600Screen)
{
    if (inOwnDesktopOfSize("1024x600"))
        everyOpeningKeepsTheFrameOnTheScreen({1024, 600});
}

} // namespace
} // namespace qb::test

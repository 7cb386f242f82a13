// The desktop program composed as for the user (DesktopProgram) on the private X11 desktop: with
// its own settings window in front, the window manager's frontmost application is the program
// itself, whatever name the window system gives it, so the tray offers nothing for it and the
// application in front before it keeps its place in the recent list and the effective settings.
#include "Platform/linux/AccessibilitySwitch.h"
#include "QuillBolt/app/AppState.h"
#include "QuillBolt/app/DesktopProgram.h"
#include "QuillBolt/app/DesktopShell.h"
#include "QuillBolt/app/MenuModel.h"
#include "QuillBolt/app/TrayController.h"
#include "QuillBolt/diagnostics/StatusTab.h"
#include "QuillBolt/host/QuillBoltAppDelegate.h"
#include "QuillBolt/settings/SettingsWindow.h"
#include "QuillBolt/stores/SettingsManager.h"
#include "tools/desktopsession/DesktopSession.h"

#include <QAction>
#include <QLabel>
#include <QMenu>
#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace qb::test {
namespace {

QStringList titles(const QList<app::MenuItem>& items)
{
    QStringList out;
    for (const app::MenuItem& item : items) {
        out << item.title;
        out << titles(item.children);
    }
    return out;
}

// The program's engine holds the process's one AT-SPI2 connection: where this process's desktop
// already holds it, the calling test runs again in a process of its own (as ctest runs it anyway);
// true when this process is the one to run it.
bool inOwnProcess()
{
    if (DesktopSession::leaveAccessibilityToCodeUnderTest())
        return true;
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    QProcess child;
    child.setProcessChannelMode(QProcess::ForwardedChannels);
    child.start(QStringLiteral("/proc/self/exe"),
                {QStringLiteral("--gtest_filter=%1.%2").arg(info->test_suite_name(), info->name())});
    EXPECT_TRUE(child.waitForFinished(300000));
    EXPECT_EQ(child.exitCode(), 0);
    return false;
}

// The program as the user starts it after its setup, with its files in `home`.
std::unique_ptr<app::DesktopProgram> startedProgram(const QTemporaryDir& home)
{
    for (const char* name : {"XDG_DATA_HOME", "XDG_CONFIG_HOME", "XDG_CACHE_HOME"})
        qputenv(name, (home.path() + QLatin1Char('/') + QLatin1String(name)).toLocal8Bit());
    auto program = std::make_unique<app::DesktopProgram>(QStringList{QStringLiteral("quillbolt")});
    program->settings().setHasCompletedOnboarding(true);
    program->settings().setLearningIntroShown(true);
    program->start();
    return program;
}

TEST(ProgramDesktop, ItsOwnSettingsWindowInFrontIsTheProgramNotAnotherApplication)
{
    if (!inOwnProcess())
        return;
    DesktopSession& s = DesktopSession::shared();
    ASSERT_TRUE(s.ok()) << s.error().toStdString();
    QTemporaryDir home;
    auto program = startedProgram(home);
    app::AppState& state = program->state();
    ASSERT_TRUE(state.ownBundleID().has_value());

    // Another application in front first (the Qt field application, not the one started after it).
    ASSERT_TRUE(s.qtApp().focus(QStringLiteral("single")));
    ASSERT_TRUE(s.waitFor([&] { return state.currentBundleID().value_or(QString()).contains(QStringLiteral("qt")); }))
        << state.currentBundleID().value_or(QStringLiteral("(none)")).toStdString();
    const QString other = *state.currentBundleID();

    // Settings from the tray: the settings window comes to the front.
    program->shell().tray().refresh();
    QAction* settings = nullptr;
    for (QAction* a : program->shell().tray().menu().actions())
        if (a->text() == QStringLiteral("Settings..."))
            settings = a;
    ASSERT_NE(settings, nullptr);
    settings->trigger();
    ASSERT_TRUE(s.waitFor([&] { return state.currentBundleID() == state.ownBundleID(); }))
        << "the settings window in front was taken for "
        << state.currentBundleID().value_or(QStringLiteral("(none)")).toStdString();

    const QStringList menu = titles(program->shell().tray().menuModel());
    for (const QString& title : menu)
        EXPECT_FALSE(title.contains(QStringLiteral("QuillBolt"), Qt::CaseInsensitive) && title != "Quit QuillBolt")
            << "the tray offers the program to itself: " << title.toStdString();
    EXPECT_FALSE(state.recentBundleIDs().contains(*state.ownBundleID()));
    EXPECT_EQ(state.recentBundleIDs().value(0), other);
    EXPECT_EQ(program->host().effectiveBundleID(), other);

    // As the program quits: the engine's model thread stops before anything goes.
    bool drained = false;
    program->terminate([&drained] { drained = true; });
    EXPECT_TRUE(s.waitFor([&] { return drained; }));
    program.reset();
    QCoreApplication::processEvents();
}

// The private desktop starts with the session's accessibility switch off and the Qt field
// application already open; the program turns the switch on, and its Status tab says that an
// application built with Qt that was open before must be restarted to be read.
TEST(ProgramDesktop, TheStatusTabSaysQtApplicationsOpenBeforeTheSwitchWasTurnedOnNeedARestart)
{
    if (!inOwnProcess())
        return;
    DesktopSession& s = DesktopSession::shared();
    ASSERT_TRUE(s.ok()) << s.error().toStdString();
    ASSERT_TRUE(s.qtApp().focus(QStringLiteral("single")));
    ASSERT_EQ(platform::a11yswitch::isEnabled(2000), false) << "the desktop must start with the switch off";
    QTemporaryDir home;
    auto program = startedProgram(home);
    ASSERT_TRUE(s.waitFor([] { return platform::a11yswitch::isEnabled(2000) == true; }, 60))
        << "the program did not turn the switch on";

    program->shell().openSettingsWindow(false, app::SettingsTab::status);
    app::StatusTab* tab = nullptr;
    ASSERT_TRUE(s.waitFor([&] {
        app::SettingsWindow* window = program->shell().settingsWindow();
        tab = window && window->isVisible() ? window->findChild<app::StatusTab*>() : nullptr;
        return tab && tab->isVisible();
    })) << "Settings → Status did not open";
    ASSERT_TRUE(s.waitFor([&] { return tab->accessibilitySwitchNote()->isVisible(); }))
        << "no note about the applications open before the switch";
    EXPECT_EQ(tab->accessibilitySwitchNote()->text(),
              QStringLiteral("QuillBolt turned on the desktop's accessibility switch. Applications built with Qt that "
                             "were already open when it did cannot be read until you restart them."));

    bool drained = false;
    program->terminate([&drained] { drained = true; });
    EXPECT_TRUE(s.waitFor([&] { return drained; }));
    program.reset();
    QCoreApplication::processEvents();
}

} // namespace
} // namespace qb::test

// The tray controller turns the menu model into a QMenu (titles, check states, shortcuts, symbols,
// actions) and follows state changes; the settings command and the shell's pause.
#include "ShellFixture.h"

#include "QuillBolt/app/DesktopShell.h"
#include "QuillBolt/app/SettingsCommand.h"
#include "QuillBolt/app/TrayController.h"
#include "QuillBolt/settings/StyleColor.h"

#include <QAction>
#include <QApplication>
#include <QMenu>
#include <QSystemTrayIcon>
#include <QTimeZone>

namespace qb::app::testing {
namespace {

class TrayControllerTest : public ShellFixture {
protected:
    static QStringList texts(const QMenu& menu)
    {
        QStringList out;
        for (const QAction* a : menu.actions())
            out << (a->isSeparator() ? QStringLiteral("---") : a->text());
        return out;
    }
};

TEST_F(TrayControllerTest, MenuMirrorsTheModelAndRunsItsActions)
{
    frontmost(QStringLiteral("org.gnome.Notes"), QStringLiteral("Notes"));
    state.setAxPermissionGranted(false);
    TrayController tray(state, settings, *store, actions, notifications, loop.clock(), Qt::black);
    const QMenu& menu = tray.menu();
    ASSERT_EQ(texts(menu), QStringList({"Accessibility permission needed \u2014 Fix\u2026", "---", "Notes", "---",
                                        "Pause for 30 Minutes", "Pause for 1 Hour", "Pause Until Tomorrow", "---", "Settings...",
                                        "---", "Quit QuillBolt"}));
    const QList<QAction*> top = menu.actions();
    EXPECT_FALSE(top[0]->icon().isNull());
    EXPECT_EQ(top[8]->shortcut(), QKeySequence(QStringLiteral("Ctrl+,")));
    EXPECT_EQ(top[10]->shortcut(), QKeySequence(QStringLiteral("Ctrl+Q")));
    ASSERT_NE(top[2]->menu(), nullptr);
    const QList<QAction*> app = top[2]->menu()->actions();
    ASSERT_GE(app.size(), 7) << texts(*top[2]->menu()).join(" | ").toStdString();
    EXPECT_TRUE(app[0]->isCheckable());
    EXPECT_FALSE(app[0]->isChecked());
    EXPECT_EQ(app[6]->text(), "Include Window Context");
    EXPECT_TRUE(app[6]->isChecked());

    top[0]->trigger();
    top[4]->trigger();
    EXPECT_EQ(actions.calls, QStringList({"accessibilitySettings", "pause(1800)"}));
    // A switch flipped in the menu writes the store; the menu follows once the loop runs.
    app[0]->trigger();
    EXPECT_FALSE(store->isSuggestionsEnabled(QStringLiteral("org.gnome.Notes")));
    QApplication::processEvents();
    ASSERT_GE(tray.menu().actions().size(), 3) << texts(tray.menu()).join(" | ").toStdString();
    ASSERT_NE(tray.menu().actions()[2]->menu(), nullptr);
    EXPECT_EQ(texts(*tray.menu().actions()[2]->menu()), QStringList({"Disable for Notes", "Manage Notes\u2026"}));
    EXPECT_EQ(tray.menu().actions()[2]->text(), "Notes \u00B7 Disabled");
    EXPECT_TRUE(tray.menu().actions()[2]->property(TrayController::kDimmedProperty).toBool());
    EXPECT_TRUE(tray.flags().dimmed);
}

// The styles' avatars in the menu are the settings window's: each on a disc of its own colour, and
// the "Professional" briefcase drawn from the bundled picture (the usual fonts lack the emoji).
TEST_F(TrayControllerTest, StyleAvatarsUseTheStylePaletteAndDrawTheBriefcase)
{
    TrayController tray(state, settings, *store, actions, notifications, loop.clock(), Qt::black);
    QAction* professional = nullptr;
    for (QAction* top : tray.menu().actions())
        if (top->menu())
            for (QAction* a : top->menu()->actions())
                if (a->text() == "Professional")
                    professional = a;
    ASSERT_NE(professional, nullptr);
    const QImage avatar = professional->icon().pixmap(32, 32).toImage();
    ASSERT_EQ(avatar.size(), QSize(32, 32));
    EXPECT_EQ(QColor(avatar.pixel(16, 3)).rgb(), color(StyleColor::sky, tray.menu().palette()).rgb());
    int brown = 0;
    for (int y = 0; y < 32; ++y)
        for (int x = 0; x < 32; ++x) {
            const QColor c(avatar.pixel(x, y));
            brown += std::abs(c.red() - 0x8d) < 12 && std::abs(c.green() - 0x5a) < 12 && std::abs(c.blue() - 0x2b) < 12;
        }
    EXPECT_GT(brown, 20) << "no briefcase in the avatar";
}

TEST_F(TrayControllerTest, IconFlagsFollowTheState)
{
    TrayController tray(state, settings, *store, actions, notifications, loop.clock(), Qt::black);
    EXPECT_EQ(tray.flags(), (StatusFlags{false, false}));
    state.setPausedUntil(loop.clock().wallSeconds() + 600);
    state.setIsModelLoaded(false);
    QApplication::processEvents();
    EXPECT_EQ(tray.flags(), (StatusFlags{true, true}));
    ASSERT_FALSE(tray.menu().actions().isEmpty());
    EXPECT_EQ(tray.menu().actions()[0]->text(), "Model not loaded \u2014 Open Settings");
    settings.setHasCompletedOnboarding(false);
    QApplication::processEvents();
    EXPECT_EQ(tray.flags(), (StatusFlags{true, false}));
    EXPECT_FALSE(tray.trayIcon().icon().isNull());
}

// A left click on the icon opens the menu, filled, as a right click does; other clicks leave it.
TEST_F(TrayControllerTest, ALeftClickOnTheIconOpensTheMenu)
{
    TrayController tray(state, settings, *store, actions, notifications, loop.clock(), Qt::black);
    struct Case {
        QSystemTrayIcon::ActivationReason reason;
        bool opens;
    };
    for (const Case c : {Case{QSystemTrayIcon::Trigger, true}, Case{QSystemTrayIcon::MiddleClick, false},
                         Case{QSystemTrayIcon::DoubleClick, false}}) {
        SCOPED_TRACE(int(c.reason));
        tray.menu().clear();
        emit tray.trayIcon().activated(c.reason);
        QApplication::processEvents();
        EXPECT_EQ(tray.menu().isVisible(), c.opens);
        if (c.opens) {
            // A menu that opened empty fails here, not on its missing last entry.
            const QStringList items = texts(tray.menu());
            EXPECT_EQ(items.value(items.size() - 1), "Quit QuillBolt") << items.join(" | ").toStdString();
        }
        tray.menu().close();
        QApplication::processEvents();
    }
}

TEST_F(TrayControllerTest, SettingsCommandWaitsForOnboarding)
{
    QObject owner;
    QAction* command = makeSettingsCommandAction(actions, &owner);
    EXPECT_EQ(command->text(), "Settings\u2026");
    EXPECT_EQ(command->shortcut(), QKeySequence(QStringLiteral("Ctrl+,")));
    EXPECT_EQ(command->shortcutContext(), Qt::ApplicationShortcut);
    actions.onboarded = false;
    command->trigger();
    EXPECT_TRUE(actions.calls.isEmpty());
    actions.onboarded = true;
    command->trigger();
    EXPECT_EQ(actions.calls, QStringList({"openSettings(0,-)"}));
}

TEST_F(TrayControllerTest, ShellOpensOneSettingsWindowAndKeepsItsTab)
{
    DesktopShell shell({state, settings, *store, notifications, loop, {}, Qt::black});
    shell.openSettingsWindow(false, SettingsTab::model);
    SettingsWindow* window = shell.settingsWindow();
    ASSERT_NE(window, nullptr);
    EXPECT_EQ(window->selectedTab(), SettingsTab::model);
    EXPECT_TRUE(shell.isSettingsWindowOpen());
    window->close();
    EXPECT_FALSE(shell.isSettingsWindowOpen());
    shell.openSettingsWindow(false, std::nullopt); // the "Settings..." item: the tab shown last
    EXPECT_EQ(shell.settingsWindow(), window);
    EXPECT_EQ(window->selectedTab(), SettingsTab::model);
    shell.openSettingsWindow(true, std::nullopt);
    EXPECT_EQ(window->selectedTab(), SettingsTab::general);
}

TEST_F(TrayControllerTest, ShellPauseEndsByItsTimer)
{
    DesktopShell shell({state, settings, *store, notifications, loop, {}, Qt::black});
    shell.schedulePauseResumeTimer(1800);
    EXPECT_EQ(state.pausedUntil(), loop.clock().wallSeconds() + 1800);
    EXPECT_TRUE(state.isPaused());
    shell.schedulePauseResumeTimer(3600); // replaces the running pause
    loop.advance(1800);
    EXPECT_TRUE(state.isPaused());
    loop.advance(1800);
    EXPECT_FALSE(state.pausedUntil().has_value());

    const QTimeZone utc = QTimeZone::utc();
    const QDateTime evening(QDate(2026, 3, 10), QTime(22, 30), utc);
    EXPECT_EQ(DesktopShell::secondsUntilTomorrowMorning(evening), 7.5 * 3600);
    const QDateTime earlyMorning(QDate(2026, 3, 10), QTime(1, 0), utc); // the next day's 06:00, not today's
    EXPECT_EQ(DesktopShell::secondsUntilTomorrowMorning(earlyMorning), 29.0 * 3600);
}

} // namespace
} // namespace qb::app::testing

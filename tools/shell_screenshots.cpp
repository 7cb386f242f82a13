// qb_shell_screenshots OUTDIR: shows the desktop program's tray icon, menu and settings window with
// a sample state (onboarding done, a text editor in front, no model loaded yet) on the current X
// display and saves PNGs of them into OUTDIR. scripts/shell-screenshots runs it on Xvfb with a
// system tray; the pictures are for looking at, not for tests.
#include "Base/defaults/UserDefaults.h"
#include "Base/runtime/NotificationCenter.h"
#include "Base/runtime/QtMainLoop.h"
#include "QuillBolt/app/AppState.h"
#include "QuillBolt/app/DesktopShell.h"
#include "QuillBolt/app/TrayController.h"
#include "QuillBolt/stores/LoginItemService.h"
#include "QuillBolt/stores/SettingsManager.h"
#include "QuillBolt/stores/WritingConfigStore.h"

#include <QAction>
#include <QApplication>
#include <QDir>
#include <QEventLoop>
#include <QMenu>
#include <QScreen>
#include <QSystemTrayIcon>
#include <QTemporaryDir>
#include <QTimer>

#include <iostream>

namespace {

void settle(int ms)
{
    QEventLoop wait;
    QTimer::singleShot(ms, &wait, &QEventLoop::quit);
    wait.exec();
}

// The screen, or an area of it enlarged `zoom` times pixel for pixel.
bool saveScreen(const QString& path, const QRect& area = {}, int zoom = 1)
{
    QPixmap shot = QGuiApplication::primaryScreen()->grabWindow(0);
    if (area.isValid())
        shot = shot.copy(area);
    if (zoom > 1)
        shot = shot.scaled(shot.size() * zoom, Qt::KeepAspectRatio, Qt::FastTransformation);
    const bool ok = shot.save(path);
    std::cout << (ok ? "saved " : "could not save ") << path.toStdString() << "\n";
    return ok;
}

} // namespace

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    QApplication::setQuitOnLastWindowClosed(false);
    if (argc < 2) {
        std::cerr << "usage: qb_shell_screenshots OUTDIR\n";
        return 64;
    }
    const QDir out(QString::fromLocal8Bit(argv[1]));
    QTemporaryDir data;

    using namespace qb;
    base::QtMainLoop loop;
    base::NotificationCenter notifications(loop);
    base::UserDefaults defaults;
    app::FakeLoginItemService loginItems;
    app::SettingsManager settings(defaults, loginItems, QString(), app::ModelCatalogFiles{});
    settings.setHasCompletedOnboarding(true);
    app::WritingConfigStore styles(data.filePath("WritingStyles"), {loop, notifications, defaults, settings, {}, {}});
    app::AppState state;
    state.setAxPermissionGranted(true);
    state.setCurrentBundleID(QStringLiteral("org.gnome.TextEditor"));
    state.setCurrentAppName(QStringLiteral("Text Editor"));

    app::DesktopShell shell({state, settings, styles, notifications, loop, {}, QColor(0xf2, 0xf2, 0xf2)});
    shell.tray().show();
    settle(1500);
    if (!QSystemTrayIcon::isSystemTrayAvailable())
        std::cerr << "no system tray on this display\n";

    const QRect screen = QGuiApplication::primaryScreen()->geometry();
    const QRect iconGeometry = shell.tray().trayIcon().geometry();
    const QRect trayArea = iconGeometry.isValid() ? iconGeometry.adjusted(-8, -1, 8, 2) : QRect(screen.width() - 60, 0, 60, 40);
    std::cout << "tray icon at " << iconGeometry.x() << "," << iconGeometry.y() << " " << iconGeometry.width() << "x"
              << iconGeometry.height() << "\n";
    bool ok = saveScreen(out.filePath("quillbolt-tray-badged.png"), trayArea, 8); // no model: badge
    state.setIsModelLoaded(true);
    settle(500);
    ok &= saveScreen(out.filePath("quillbolt-tray-plain.png"), trayArea, 8);
    state.setPausedUntil(loop.clock().wallSeconds() + 1800);
    settle(500);
    ok &= saveScreen(out.filePath("quillbolt-tray-dimmed.png"), trayArea, 8);
    state.setPausedUntil(std::nullopt);
    state.setIsModelLoaded(false);
    settle(500);

    // The menu as the tray opens it, with the frontmost application's submenu open.
    QMenu& menu = shell.tray().menu();
    const QPoint anchor = iconGeometry.isValid() ? iconGeometry.bottomLeft() : QPoint(screen.width() - 300, 30);
    menu.popup(anchor);
    settle(500);
    QMenu* appMenu = nullptr;
    for (QAction* a : menu.actions())
        if (a->menu() && a->text() == QLatin1String("Text Editor"))
            appMenu = a->menu();
    if (appMenu) {
        menu.setActiveAction(appMenu->menuAction());
        appMenu->popup(menu.geometry().topLeft() + menu.actionGeometry(appMenu->menuAction()).topLeft() -
                       QPoint(appMenu->sizeHint().width(), 0));
        settle(500);
    }
    ok &= saveScreen(out.filePath("quillbolt-tray-menu.png"));
    if (appMenu)
        appMenu->hide();
    menu.hide();
    settle(300);

    // Suggestions off for the application in front: its title dims, the icon too.
    styles.setSuggestionsEnabled(QStringLiteral("org.gnome.TextEditor"), QStringLiteral("Text Editor"), false);
    settle(300);
    menu.popup(anchor);
    settle(500);
    ok &= saveScreen(out.filePath("quillbolt-tray-menu-app-off.png"), QRect(screen.width() - 420, 0, 420, 260));
    menu.hide();
    styles.setSuggestionsEnabled(QStringLiteral("org.gnome.TextEditor"), QStringLiteral("Text Editor"), true);
    settle(300);

    shell.openSettingsWindow(true, std::nullopt);
    settle(800);
    ok &= shell.settingsWindow()->grab().save(out.filePath("quillbolt-settings-general.png"));
    shell.settingsWindow()->toolbarAction(QStringLiteral("model"))->trigger();
    settle(500);
    ok &= shell.settingsWindow()->grab().save(out.filePath("quillbolt-settings-model.png"));
    ok &= saveScreen(out.filePath("quillbolt-screen.png"));
    std::cout << "saved the settings window on General and Model\n";
    styles.flushNow();
    return ok ? 0 : 1;
}

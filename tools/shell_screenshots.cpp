// qb_shell_screenshots OUTDIR: runs the desktop program as it is composed for the user
// (DesktopProgram), in fresh temporary XDG folders, on the current X display and saves PNGs into
// OUTDIR: the tray icon (with and without its badge, dimmed), the learning introduction, the
// settings window opened from the tray (the whole screen, to show where it lands) and on its Apps
// (empty), Writing and Status tabs, and the tray menu while the settings window is in front.
// scripts/shell-screenshots runs it on Xvfb with a window manager and a system tray; the pictures
// are for looking at, not for tests.
#include "QuillBolt/app/AppState.h"
#include "QuillBolt/app/DesktopProgram.h"
#include "QuillBolt/app/DesktopShell.h"
#include "QuillBolt/app/TrayController.h"
#include "QuillBolt/host/DesktopHostWindows.h"
#include "QuillBolt/learning/LearningIntroViews.h"
#include "QuillBolt/settings/SettingsWindow.h"
#include "QuillBolt/stores/SettingsManager.h"

#include <QAction>
#include <QApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QEventLoop>
#include <QMenu>
#include <QPushButton>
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

bool waitFor(const std::function<bool()>& condition, int ms)
{
    QDeadlineTimer deadline(ms);
    while (!condition() && !deadline.hasExpired())
        QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
    return condition();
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

bool saveWidget(QWidget& widget, const QString& path)
{
    const bool ok = widget.grab().save(path);
    std::cout << (ok ? "saved " : "could not save ") << path.toStdString() << "\n";
    return ok;
}

QAction* findAction(QMenu& menu, const QString& title)
{
    for (QAction* a : menu.actions())
        if (a->text() == title)
            return a;
    return nullptr;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc < 2) {
        std::cerr << "usage: qb_shell_screenshots OUTDIR\n";
        return 64;
    }
    // A new user's folders, and no installed applications: the Apps tab shows its empty state.
    QTemporaryDir home;
    for (const char* name : {"XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME", "XDG_STATE_HOME"})
        qputenv(name, home.filePath(QString::fromLatin1(name)).toLocal8Bit());
    qputenv("XDG_DATA_DIRS", home.filePath("system").toLocal8Bit());

    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("QuillBolt"));
    QApplication::setDesktopFileName(QStringLiteral("quillbolt"));
    QApplication::setQuitOnLastWindowClosed(false);
    const QDir out(QString::fromLocal8Bit(argv[1]));

    using namespace qb::app;
    DesktopProgram program({QStringLiteral("quillbolt")});
    program.settings().setHasCompletedOnboarding(true);
    program.settings().setLearningIntroShown(false);
    program.start();
    settle(1500);
    if (!QSystemTrayIcon::isSystemTrayAvailable())
        std::cerr << "no system tray on this display\n";
    bool ok = true;

    const QRect screen = QGuiApplication::primaryScreen()->geometry();
    TrayController& tray = program.shell().tray();
    const QRect iconGeometry = tray.trayIcon().geometry();
    const QRect trayArea = iconGeometry.isValid() ? iconGeometry.adjusted(-8, -1, 8, 2) : QRect(screen.width() - 60, 0, 60, 40);
    ok &= saveScreen(out.filePath("quillbolt-tray-badged.png"), trayArea, 8); // no model: badge

    // The learning introduction comes up 1.2 s after the start.
    DesktopHostWindows& windows = program.hostWindows();
    if (waitFor([&] { return windows.learningIntroWindow() != nullptr; }, 10000)) {
        settle(700);
        ok &= saveScreen(out.filePath("quillbolt-learning-intro.png"));
        if (auto* view = windows.learningIntroWindow()->findChild<LearningIntroView*>())
            view->keepOnButton()->click();
        settle(300);
    } else {
        std::cerr << "the learning introduction did not show\n";
        ok = false;
    }

    // Settings from the tray, as the user opens it.
    tray.refresh();
    if (QAction* settings = findAction(tray.menu(), QStringLiteral("Settings...")))
        settings->trigger();
    settle(1200);
    SettingsWindow* window = program.shell().settingsWindow();
    if (!window) {
        std::cerr << "the settings window did not open\n";
        return 1;
    }
    ok &= saveScreen(out.filePath("quillbolt-settings-on-screen.png"));
    const auto frame = window->frameGeometry();
    std::cout << "settings window frame " << frame.x() << "," << frame.y() << " " << frame.width() << "x" << frame.height()
              << " on a screen of " << screen.width() << "x" << screen.height() << "\n";
    for (const auto& [tab, name] : {std::pair{SettingsTab::apps, "apps"}, std::pair{SettingsTab::writing, "writing"},
                                    std::pair{SettingsTab::status, "status"}}) {
        window->select(tab);
        settle(600);
        ok &= saveWidget(*window, out.filePath(QStringLiteral("quillbolt-settings-%1.png").arg(QLatin1String(name))));
    }

    // The tray menu with the settings window in front.
    window->raise();
    window->activateWindow();
    settle(800);
    std::cout << "in front: " << program.state().currentBundleID().value_or(QStringLiteral("(none)")).toStdString()
              << " (the program's own: " << program.state().ownBundleID().value_or(QString()).toStdString() << ")\n";
    QMenu& menu = tray.menu();
    tray.refresh();
    const QPoint anchor = iconGeometry.isValid() ? iconGeometry.bottomLeft() : QPoint(screen.width() - 300, 30);
    menu.popup(anchor);
    settle(600);
    ok &= saveScreen(out.filePath("quillbolt-tray-menu-settings-in-front.png"));
    // The default style's submenu, with the style avatars.
    for (QAction* a : menu.actions()) {
        if (a->menu()) {
            menu.setActiveAction(a);
            a->menu()->popup(menu.geometry().topLeft() + menu.actionGeometry(a).topLeft() -
                             QPoint(a->menu()->sizeHint().width(), 0));
            settle(600);
            ok &= saveScreen(out.filePath("quillbolt-tray-menu-styles.png"));
            a->menu()->hide();
            break;
        }
    }
    menu.hide();
    settle(300);

    program.terminate({});
    return ok ? 0 : 1;
}

// The tray icon of the program as composed for the user (DesktopProgram, offscreen platform): it
// shows on a dark panel and on a light one, and the paused icon is plainly dimmer on both.
#include "QuillBolt/app/AppState.h"
#include "QuillBolt/app/DesktopProgram.h"
#include "QuillBolt/app/DesktopShell.h"
#include "QuillBolt/app/TrayController.h"
#include "QuillBolt/stores/SettingsManager.h"

#include <QDateTime>
#include <QPainter>
#include <QSystemTrayIcon>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace qb::app {
namespace {

// Pixels of the 22-pixel icon drawn on `panel` that stand out from it clearly (a channel apart
// by at least 96 of 255), outside the lower-right quarter where the attention badge (no model
// here) is drawn at full strength in either state.
int clearlyVisiblePixels(const QIcon& icon, const QColor& panel)
{
    QImage image(22, 22, QImage::Format_ARGB32_Premultiplied);
    image.fill(panel);
    QPainter painter(&image);
    icon.paint(&painter, image.rect());
    painter.end();
    int count = 0;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x) {
            if (x >= 9 && y >= 9)
                continue;
            const QColor c = image.pixelColor(x, y);
            count += std::max({std::abs(c.red() - panel.red()), std::abs(c.green() - panel.green()),
                               std::abs(c.blue() - panel.blue())}) >= 96;
        }
    return count;
}

TEST(TrayIconTest, ShowsOnDarkAndLightPanelsAndThePauseDimsIt)
{
    QTemporaryDir home;
    for (const char* name : {"XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME", "XDG_STATE_HOME", "XDG_RUNTIME_DIR"})
        qputenv(name, home.filePath(QString::fromLatin1(name)).toLocal8Bit());
    for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "DBUS_SESSION_BUS_ADDRESS"})
        qunsetenv(name);
    DesktopProgram program(QStringList{QStringLiteral("quillbolt")});
    program.settings().setHasCompletedOnboarding(true);
    program.settings().setLearningIntroShown(true);
    TrayController& tray = program.shell().tray();
    tray.refresh();
    ASSERT_FALSE(tray.flags().dimmed);
    const QIcon active = tray.trayIcon().icon();
    program.state().setPausedUntil(double(QDateTime::currentSecsSinceEpoch()) + 3600);
    tray.refresh();
    ASSERT_TRUE(tray.flags().dimmed);
    const QIcon paused = tray.trayIcon().icon();

    for (const QColor& panel : {QColor(0x20, 0x21, 0x24), QColor(0x3c, 0x3c, 0x3c), QColor(0xf0, 0xf0, 0xf0)}) {
        const int shown = clearlyVisiblePixels(active, panel);
        EXPECT_GE(shown, 20) << "the icon hardly shows on the panel " << panel.name().toStdString();
        EXPECT_LE(clearlyVisiblePixels(paused, panel), shown / 4)
            << "the paused icon is hardly dimmer on the panel " << panel.name().toStdString();
    }
}

} // namespace
} // namespace qb::app

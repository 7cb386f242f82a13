#include "QuillBolt/app/DesktopShell.h"

#include "Base/runtime/Clock.h"
#include "QuillBolt/app/AppState.h"
#include "QuillBolt/app/SettingsCommand.h"
#include "QuillBolt/app/Text.h"
#include "QuillBolt/app/TrayController.h"
#include "QuillBolt/app/WindowPlacement.h"
#include "QuillBolt/stores/SettingsManager.h"

#include <QAction>
#include <QApplication>
#include <QDateTime>
#include <QGuiApplication>
#include <QMessageBox>
#include <QScreen>
#include <QTimeZone>

#include <iostream>

namespace qb::app {

DesktopShell::DesktopShell(Services services) : m_s(std::move(services))
{
    m_tray = std::make_unique<TrayController>(m_s.state, m_s.settings, m_s.styles, *this, m_s.notifications,
                                              m_s.loop.clock(), m_s.trayIconColor);
}

DesktopShell::~DesktopShell()
{
    delete m_window.data();
}

bool DesktopShell::canOpenSettings() const
{
    return m_s.settings.hasCompletedOnboarding();
}

void DesktopShell::openSettingsWindow(bool selectGeneral, std::optional<SettingsTab> tab)
{
    if (m_routes.openSettingsWindow)
        return m_routes.openSettingsWindow(selectGeneral, tab);
    presentSettingsWindow(selectGeneral, tab);
}

SettingsWindow& DesktopShell::ensureSettingsWindow()
{
    if (!m_window) {
        m_window = new SettingsWindow(m_s.tabFactories);
        m_window->addAction(makeSettingsCommandAction(*this, m_window));
        // The tray menu's Quit, whose shortcut works wherever the program has a window.
        auto* quitAction = new QAction(m_window);
        quitAction->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_Q));
        QObject::connect(quitAction, &QAction::triggered, m_window, [this] { quit(); });
        m_window->addAction(quitAction);
        m_window->onWindowWillClose = [this] { m_windowOpen = false; };
    }
    return *m_window;
}

void DesktopShell::presentSettingsWindow(bool selectGeneral, std::optional<SettingsTab> tab)
{
    ensureSettingsWindow();
    m_windowOpen = true;
    if (tab)
        m_window->select(*tab);
    else if (selectGeneral)
        m_window->select(SettingsTab::general);
    if (!m_window->hasBeenPositioned) {
        placeInAvailableArea(*m_window, true);
        m_window->hasBeenPositioned = true;
    } else {
        placeInAvailableArea(*m_window, false, m_window->screen());
    }
    // A window parked in the task bar (minimised) comes back as it was.
    if (m_window->isMinimized())
        m_window->setWindowState(m_window->windowState() & ~Qt::WindowMinimized);
    m_window->show();
    m_window->raise();
    m_window->activateWindow();
}

void DesktopShell::schedulePauseResumeTimer(double seconds)
{
    m_s.state.setPausedUntil(m_s.loop.clock().wallSeconds() + seconds);
    m_pauseTimer = m_s.loop.after(seconds, [this] { resumeFromPause(); });
}

std::optional<double> DesktopShell::secondsUntilTomorrowMorning(const QDateTime& nowLocal)
{
    const QDateTime target(nowLocal.date().addDays(1), QTime(6, 0), nowLocal.timeZone());
    if (!target.isValid())
        return std::nullopt;
    const qint64 ms = nowLocal.msecsTo(target);
    if (ms <= 0)
        return std::nullopt;
    return double(ms) / 1000.0;
}

void DesktopShell::pauseUntilTomorrow()
{
    if (const auto seconds = secondsUntilTomorrowMorning(QDateTime::currentDateTime()))
        schedulePauseResumeTimer(*seconds);
}

void DesktopShell::resumeFromPause()
{
    m_s.state.setPausedUntil(std::nullopt);
    m_pauseTimer.cancel();
}

void DesktopShell::showInTaskbar()
{
    // Every window of the program shows in the task bar on a Linux desktop: nothing to switch.
}

void DesktopShell::showOnboardingPanel()
{
    if (m_s.showOnboarding)
        return m_s.showOnboarding();
    QMessageBox::information(nullptr, kProgramName,
                             localized("The setup assistant is not part of this version yet."));
}

void DesktopShell::openAccessibilitySettings()
{
    if (m_routes.openAccessibilitySettings)
        return m_routes.openAccessibilitySettings();
    std::cerr << "quillbolt: accessibility access is granted by the desktop's accessibility bus (AT-SPI); "
                 "enable assistive technologies in the desktop's settings\n";
}

void DesktopShell::quit()
{
    QCoreApplication::quit();
}

} // namespace qb::app

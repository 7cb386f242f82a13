#include "QuillBolt/host/DesktopHostWindows.h"

#include "QuillBolt/app/DesktopShell.h"
#include "QuillBolt/app/Text.h"
#include "QuillBolt/app/WindowPlacement.h"
#include "QuillBolt/learning/LearningIntroViews.h"
#include "QuillBolt/settings/SettingsWindow.h"

#include <QCloseEvent>
#include <QMessageBox>
#include <QScrollArea>
#include <QTimer>
#include <QWindowStateChangeEvent>

namespace qb::app {

// Tells the host when the settings window closes and when the user restores it from the task bar.
class DesktopHostWindows::SettingsWatcher final : public QObject {
public:
    SettingsWatcher(DesktopHostWindows& owner, QObject* parent) : QObject(parent), m_owner(owner) {}

    bool eventFilter(QObject*, QEvent* event) override
    {
        // A minimised window is hidden by the window system (a spontaneous hide): it is not closed.
        if (event->type() == QEvent::Hide && !event->spontaneous() && m_owner.m_onSettingsClosed)
            m_owner.m_onSettingsClosed();
        if (event->type() == QEvent::WindowStateChange) {
            const auto* change = static_cast<QWindowStateChangeEvent*>(event);
            auto* window = static_cast<QWidget*>(parent());
            const bool restored = change->oldState().testFlag(Qt::WindowMinimized) && !window->isMinimized();
            if (restored && !m_owner.m_shell.isSettingsWindowOpen() && m_owner.m_onReopen)
                QTimer::singleShot(0, this, [this] { m_owner.m_onReopen(); });
        }
        return false;
    }

private:
    DesktopHostWindows& m_owner;
};

// The learning introduction in a window of its own: the sheet at its fixed size, scrolled when the
// screen is smaller. Reports the first of the sheet's actions, or a close by any other means.
class DesktopHostWindows::LearningIntroPanel final : public QScrollArea {
public:
    explicit LearningIntroPanel(std::function<void(LearningIntroChoice)> onChoice)
        : QScrollArea(nullptr), m_onChoice(std::move(onChoice))
    {
        setWindowFlag(Qt::Window);
        setObjectName(QStringLiteral("learningIntroWindow"));
        setWindowTitle(kProgramName);
        setFrameShape(QFrame::NoFrame);
        setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
        setAlignment(Qt::AlignCenter);
        const auto choose = [this](LearningIntroChoice choice) { return [this, choice] { report(choice); }; };
        auto* view = new LearningIntroView({choose(LearningIntroChoice::keepOn), choose(LearningIntroChoice::turnOff),
                                            choose(LearningIntroChoice::openSettings), choose(LearningIntroChoice::quit),
                                            choose(LearningIntroChoice::dismiss)});
        setWidget(view);
        view->setFocusPolicy(Qt::StrongFocus);
        setFocusProxy(view);
        resize(LearningIntroView::kWidth, LearningIntroView::kHeight);
    }

    // The host closes the window itself: nothing more is reported.
    void closeQuietly()
    {
        m_onChoice = nullptr;
        close();
        deleteLater();
    }

protected:
    void closeEvent(QCloseEvent* event) override
    {
        report(LearningIntroChoice::closed);
        QScrollArea::closeEvent(event);
        deleteLater();
    }

private:
    void report(LearningIntroChoice choice)
    {
        // Once: the host closes the window in answer, which must not report a close again.
        if (auto onChoice = std::exchange(m_onChoice, nullptr))
            onChoice(choice);
    }

    std::function<void(LearningIntroChoice)> m_onChoice;
};

DesktopHostWindows::DesktopHostWindows(DesktopShell& shell) : m_shell(shell) {}

DesktopHostWindows::~DesktopHostWindows()
{
    // The settings window may outlive this object (the shell owns it): it tells nobody any more.
    delete m_watcher.data();
    delete m_learningIntro.data();
    delete m_notice.data();
}

void DesktopHostWindows::setShownInTaskbar(bool shown)
{
    m_shownInTaskbar = shown;
    // Settled on the next turn of the event loop: opening the settings window asks for the task
    // bar first and shows the window right after, and the window must not be parked in between.
    if (m_taskbarPending)
        return;
    m_taskbarPending = true;
    std::weak_ptr<bool> alive = m_alive;
    QTimer::singleShot(0, [this, alive] {
        if (!alive.lock())
            return;
        m_taskbarPending = false;
        applyTaskbar();
    });
}

void DesktopHostWindows::applyTaskbar()
{
    if (m_shell.isSettingsWindowOpen())
        return;
    if (m_shownInTaskbar) {
        SettingsWindow& window = m_shell.ensureSettingsWindow();
        watchSettingsWindow();
        if (!window.isVisible() || !window.isMinimized()) {
            if (!window.hasBeenPositioned) {
                placeInAvailableArea(window, true);
                window.hasBeenPositioned = true;
            }
            window.showMinimized();
        }
    } else if (SettingsWindow* window = m_shell.settingsWindow(); window && window->isVisible()) {
        window->hide();
    }
}

void DesktopHostWindows::watchSettingsWindow()
{
    if (SettingsWindow* window = m_shell.settingsWindow(); window && !m_watcher) {
        auto* watcher = new SettingsWatcher(*this, window);
        window->installEventFilter(watcher);
        m_watcher = watcher;
    }
}

void DesktopHostWindows::openSettingsWindow(bool selectGeneral, std::optional<SettingsTab> tab)
{
    m_shell.presentSettingsWindow(selectGeneral, tab);
    watchSettingsWindow();
}

void DesktopHostWindows::showOnboarding()
{
    m_shell.showOnboardingPanel();
}

void DesktopHostWindows::showLearningIntro(std::function<void(LearningIntroChoice)> onChoice)
{
    if (m_learningIntro) {
        m_learningIntro->raise();
        return;
    }
    auto* panel = new LearningIntroPanel([this, onChoice = std::move(onChoice)](LearningIntroChoice choice) {
        onChoice(choice);
        if (choice == LearningIntroChoice::quit)
            m_shell.quit();
    });
    m_learningIntro = panel;
    placeInAvailableArea(*panel, true);
    panel->show();
    panel->raise();
    panel->activateWindow();
    panel->setFocus();
}

void DesktopHostWindows::closeLearningIntro()
{
    if (auto* panel = static_cast<LearningIntroPanel*>(m_learningIntro.data())) {
        m_learningIntro = nullptr;
        panel->closeQuietly();
    }
}

// The shell's setup panel is open only while onboarding is incomplete, when the learning
// introduction is never due, so the host need not ask about it.
bool DesktopHostWindows::isOnboardingOpen() const { return false; }

bool DesktopHostWindows::isLearningIntroOpen() const { return m_learningIntro && m_learningIntro->isVisible(); }

void DesktopHostWindows::tellAccessibilityOutcome(bool granted)
{
    delete m_notice.data();
    auto* box = new QMessageBox(granted ? QMessageBox::Information : QMessageBox::Warning, kProgramName,
                                granted ? localized("Accessibility is on")
                                        : localized("Accessibility is still off"));
    box->setObjectName(QStringLiteral("accessibilityNotice"));
    box->setInformativeText(
        granted ? localized("The desktop's accessibility bus is switched on, so QuillBolt can read the text field you "
                            "type in.")
                : localized("QuillBolt asked the desktop to switch on its accessibility bus, but it is still off. Turn "
                            "on assistive technologies in your desktop's accessibility settings, then log out and back "
                            "in."));
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->setModal(false);
    m_notice = box;
    box->show();
    box->raise();
}

} // namespace qb::app

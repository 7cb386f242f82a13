#include "QuillBolt/host/DesktopHostWindows.h"

#include "QuillBolt/app/DesktopShell.h"
#include "QuillBolt/app/Text.h"
#include "QuillBolt/settings/SettingsWindow.h"

#include <QEvent>
#include <QLabel>
#include <QVBoxLayout>

namespace qb::app {

namespace {

QWidget* placeholderPanel(const QString& title, const QString& text, QSize size)
{
    auto* panel = new QWidget(nullptr, Qt::Window);
    panel->setAttribute(Qt::WA_DeleteOnClose);
    panel->setWindowTitle(title);
    auto* layout = new QVBoxLayout(panel);
    auto* label = new QLabel(text, panel);
    label->setAlignment(Qt::AlignCenter);
    label->setWordWrap(true);
    layout->addWidget(label);
    panel->resize(size);
    return panel;
}

} // namespace

// Tells the host when the settings window goes off screen.
class DesktopHostWindows::CloseWatcher final : public QObject {
public:
    CloseWatcher(std::function<void()> onClosed, QObject* parent) : QObject(parent), m_onClosed(std::move(onClosed)) {}
    bool eventFilter(QObject*, QEvent* event) override
    {
        if (event->type() == QEvent::Hide && m_onClosed)
            m_onClosed();
        return false;
    }

private:
    std::function<void()> m_onClosed;
};

DesktopHostWindows::DesktopHostWindows(DesktopShell& shell) : m_shell(shell) {}

DesktopHostWindows::~DesktopHostWindows()
{
    delete m_learningIntro.data();
}

void DesktopHostWindows::setShownInTaskbar(bool shown)
{
    m_shownInTaskbar = shown;
    applyTaskbar();
}

void DesktopHostWindows::applyTaskbar()
{
    // A tool window stays out of the task bar; the flag is changed only while the window is
    // hidden, since changing it re-creates a shown window.
    SettingsWindow* window = m_shell.settingsWindow();
    if (window && !window->isVisible() && window->testAttribute(Qt::WA_WState_Created))
        window->setWindowFlag(Qt::Tool, !m_shownInTaskbar);
}

void DesktopHostWindows::openSettingsWindow(bool selectGeneral, std::optional<SettingsTab> tab)
{
    applyTaskbar();
    m_shell.openSettingsWindow(selectGeneral, tab);
    if (SettingsWindow* window = m_shell.settingsWindow(); window && !m_watcher) {
        auto* watcher = new CloseWatcher([this] { if (m_onSettingsClosed) m_onSettingsClosed(); }, window);
        window->installEventFilter(watcher);
        m_watcher = watcher;
    }
}

void DesktopHostWindows::showOnboarding()
{
    m_shell.showOnboardingPanel();
}

void DesktopHostWindows::showLearningIntro()
{
    if (!m_learningIntro)
        m_learningIntro = placeholderPanel(QStringLiteral("QuillBolt"),
                                           localized("QuillBolt learns the phrases you write often. The introduction opens here once it is part of this version."),
                                           QSize(560, 600));
    m_learningIntro->show();
}

// The shell's setup panel is open only while onboarding is incomplete, when the learning
// introduction is never due, so the host need not ask about it.
bool DesktopHostWindows::isOnboardingOpen() const { return false; }

bool DesktopHostWindows::isLearningIntroOpen() const { return m_learningIntro && m_learningIntro->isVisible(); }

void DesktopHostWindows::openAccessibilitySettings() { m_shell.openAccessibilitySettings(); }
void DesktopHostWindows::checkForUpdates() { m_shell.checkForUpdates(); }

} // namespace qb::app

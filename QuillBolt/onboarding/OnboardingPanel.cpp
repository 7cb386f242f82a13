#include "QuillBolt/onboarding/OnboardingPanel.h"

#include "LlamaLLM/HardwareProfile.h"
#include "LlamaLLM/LanguageResolver.h"
#include "LlamaLLM/ModelFileCheck.h"
#include "Platform/linux/LinuxHardwareInfo.h"
#include "QuillBolt/app/WindowPlacement.h"
#include "QuillBolt/download/ModelDownloadPageModel.h"
#include "QuillBolt/settings/FocusRingOverlay.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QScreen>
#include <QVBoxLayout>

namespace qb::app {

// The window around the onboarding view. The view gives way in height on a small screen (its
// page scrolls between a fixed header edge and a footer that stays in sight), so the window never
// scrolls as a whole. Closing the window closes the view (its own close handling).
class OnboardingPanel::Frame final : public QWidget {
public:
    explicit Frame(OnboardingView* view) : QWidget(nullptr), m_view(view)
    {
        auto* layout = new QVBoxLayout(this);
        layout->setContentsMargins(0, 0, 0, 0);
        layout->addWidget(view);
        setFocusProxy(view);
        setWindowTitle(view->windowTitle());
        setFixedWidth(view->width());
        setMinimumHeight(view->minimumHeight());
        setMaximumHeight(view->maximumHeight());
        resize(view->size());
        // Walked by keyboard, every control shows where the focus is, as in the settings window.
        new FocusRingOverlay(*this);
    }

protected:
    void closeEvent(QCloseEvent* event) override
    {
        if (m_view)
            m_view->close();
        QWidget::closeEvent(event);
    }

private:
    QPointer<OnboardingView> m_view;
};

OnboardingPanel::OnboardingPanel(base::NotificationCenter& notifications, ViewFactory makeView,
                                 std::function<void()> openSettings)
    : m_notifications(notifications), m_makeView(std::move(makeView))
{
    if (openSettings)
        m_openSettings = m_notifications.observe(kOpenSettingsNotification,
                                                 [open = std::move(openSettings)](const base::Notification&) { open(); });
}

OnboardingPanel::~OnboardingPanel()
{
    delete m_frame.data();
}

void OnboardingPanel::show()
{
    if (!m_window) {
        m_window = m_makeView().release();
        m_frame = new Frame(m_window);
        m_frame->setWindowFlags(Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowCloseButtonHint
                                | Qt::WindowStaysOnTopHint);
        placeInAvailableArea(*m_frame, true);
        m_dismiss = m_notifications.observe(kDismissOnboardingNotification, [this](const base::Notification&) { close(); });
    }
    m_frame->show();
    m_frame->raise();
    m_frame->activateWindow();
    m_window->setFocus();
}

void OnboardingPanel::lower()
{
    if (QWidget* frame = m_frame; frame && frame->windowFlags().testFlag(Qt::WindowStaysOnTopHint)) {
        frame->setWindowFlag(Qt::WindowStaysOnTopHint, false);
        frame->show(); // changing the flags hides the window
    }
}

void OnboardingPanel::close()
{
    m_dismiss.cancel();
    if (QWidget* frame = m_frame) {
        m_window = nullptr;
        m_frame = nullptr;
        frame->close();
        frame->deleteLater();
    }
}

std::unique_ptr<OnboardingPanel> makeDesktopOnboardingPanel(DesktopOnboardingServices s)
{
    auto trust = std::make_shared<DBusAccessibilityTrustChecker>();
    const AccessibilityEnableHint hint = accessibilityEnableHint(qEnvironmentVariable("XDG_CURRENT_DESKTOP"));
    auto panel = std::make_shared<OnboardingPanel*>(nullptr);
    auto makeView = [s, trust, hint, panel]() {
        OnboardingView::Dependencies deps;
        deps.flow.settings = &s.settings;
        deps.flow.loop = &s.loop;
        deps.flow.notifications = &s.notifications;
        deps.flow.trust = trust.get();
        deps.flow.enableHint = hint;
        deps.flow.host.copyToClipboard = [](const QString& text) { QGuiApplication::clipboard()->setText(text); };
        deps.flow.host.activateApplication = [panel] {
            if (*panel && (*panel)->window()) {
                (*panel)->window()->window()->raise();
                (*panel)->window()->window()->activateWindow();
            }
        };
        deps.flow.host.quit = s.quit;
        deps.flow.host.openSettings = [panel, open = s.openSettingsWindow](bool modelTab) {
            if (*panel)
                (*panel)->lower();
            if (open)
                open(modelTab);
        };
        deps.appVersion = QCoreApplication::applicationVersion();
        deps.makeModelPage = [s](std::function<void(bool)> setModelReady, std::function<void()> onAutoAdvance) {
            static const platform::LinuxHardwareInfo hardware;
            ModelDownloadManager::Dependencies d;
            d.modelsFolder = modelsDirectory();
            d.settings = &s.settings;
            d.notifications = &s.notifications;
            ModelDownloadPageModel::Dependencies m;
            m.settings = &s.settings;
            m.notifications = &s.notifications;
            m.profile = llm::HardwareProfile::current(hardware);
            m.language = modelLanguageServices(s.resolver);
            m.modelsFolder = d.modelsFolder;
            m.downloader = std::make_unique<ModelDownloadManager>(std::move(d));
            m.setModelReady = std::move(setModelReady);
            m.onAutoAdvance = std::move(onAutoAdvance);
            m.fileCheck = chosenModelCheckOptions(llm::ModelFileCheck::standardMemoryPath(), m.profile);
            return std::make_unique<ModelDownloadPageModel>(std::move(m));
        };
        return std::make_unique<OnboardingView>(std::move(deps));
    };
    auto result = std::make_unique<OnboardingPanel>(s.notifications, std::move(makeView), s.openSettings);
    *panel = result.get();
    return result;
}

} // namespace qb::app

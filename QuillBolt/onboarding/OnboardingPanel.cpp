#include "QuillBolt/onboarding/OnboardingPanel.h"

#include "LlamaLLM/HardwareProfile.h"
#include "LlamaLLM/LanguageResolver.h"
#include "Platform/linux/LinuxHardwareInfo.h"
#include "QuillBolt/download/ModelDownloadPageModel.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QScreen>

namespace qb::app {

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
    delete m_window.data();
}

void OnboardingPanel::show()
{
    if (!m_window) {
        m_window = m_makeView().release();
        m_window->setWindowFlags(Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowCloseButtonHint
                                 | Qt::WindowStaysOnTopHint);
        if (const QScreen* screen = QGuiApplication::primaryScreen()) {
            QRect frame(QPoint(), m_window->size());
            frame.moveCenter(screen->availableGeometry().center());
            m_window->move(frame.topLeft());
        }
        m_dismiss = m_notifications.observe(kDismissOnboardingNotification, [this](const base::Notification&) { close(); });
    }
    m_window->show();
    m_window->raise();
    m_window->activateWindow();
}

void OnboardingPanel::close()
{
    m_dismiss.cancel();
    if (OnboardingView* window = m_window) {
        m_window = nullptr;
        window->close();
        window->deleteLater();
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
                (*panel)->window()->raise();
                (*panel)->window()->activateWindow();
            }
        };
        deps.flow.host.quit = s.quit;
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
            const llm::LanguageResolver* resolver = &s.resolver;
            m.language = {[resolver](const QString& setting) { return resolver->resolve(std::nullopt, std::nullopt, setting).code; },
                          [resolver](const QString& code) { return resolver->displayName(code); }};
            m.modelsFolder = d.modelsFolder;
            m.downloader = std::make_unique<ModelDownloadManager>(std::move(d));
            m.setModelReady = std::move(setModelReady);
            m.onAutoAdvance = std::move(onAutoAdvance);
            return std::make_unique<ModelDownloadPageModel>(std::move(m));
        };
        return std::make_unique<OnboardingView>(std::move(deps));
    };
    auto result = std::make_unique<OnboardingPanel>(s.notifications, std::move(makeView), s.openSettings);
    *panel = result.get();
    return result;
}

} // namespace qb::app

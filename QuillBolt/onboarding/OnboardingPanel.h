#pragma once
// The program's side of the first-run window: creates the window on request (or brings the open
// one forward), closes and forgets it when "QuillBolt.dismissOnboarding" is posted, and opens the
// settings window when "QuillBolt.openSettings" arrives (which finishing with "Open Settings"
// posts after the window has gone). A window opened again starts over on the first step.
// Main thread only.
#include "Base/runtime/NotificationCenter.h"
#include "QuillBolt/onboarding/OnboardingView.h"

#include <QPointer>

#include <functional>
#include <memory>

namespace qb::llm { class LanguageResolver; }

namespace qb::app {

class OnboardingPanel {
public:
    using ViewFactory = std::function<std::unique_ptr<OnboardingView>()>;

    OnboardingPanel(base::NotificationCenter& notifications, ViewFactory makeView, std::function<void()> openSettings);
    ~OnboardingPanel();
    OnboardingPanel(const OnboardingPanel&) = delete;
    OnboardingPanel& operator=(const OnboardingPanel&) = delete;

    void show();
    // Leaves the window at the normal level (it floats above others until then), so a window
    // opened from it can come in front.
    void lower();
    // The view, null while no window is open; its window (scrolled on a small screen) is
    // window()->window().
    OnboardingView* window() const { return m_window; }

private:
    class Frame;
    void close();

    base::NotificationCenter& m_notifications;
    ViewFactory m_makeView;
    QPointer<OnboardingView> m_window;
    QPointer<QWidget> m_frame;
    base::Subscription m_dismiss;
    base::Subscription m_openSettings;
};

// The desktop program's window: the accessibility bus read over the session bus, the enable
// command for the running desktop, the clipboard, this machine's model recommendation and the
// real download, and no updater.
struct DesktopOnboardingServices {
    SettingsManager& settings;
    base::MainLoop& loop;
    base::NotificationCenter& notifications;
    const llm::LanguageResolver& resolver;
    std::function<void()> quit;
    std::function<void()> openSettings;
    // The settings window opened from the setup window (Ctrl+,), on the Model tab or the last one.
    std::function<void(bool modelTab)> openSettingsWindow;
};
std::unique_ptr<OnboardingPanel> makeDesktopOnboardingPanel(DesktopOnboardingServices services);

} // namespace qb::app

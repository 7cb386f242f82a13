#pragma once
// What ties the first-run window's pages together, free of widgets: which step shows, whether the
// accessibility bus is on and a model is ready, the two automatic advances, the one-time prompt
// and the once-a-second accessibility poll, and what finishing writes and posts.
//
// Timing runs on the main loop: the prompt 0.45 s after the window appears, the poll every second
// while access is missing, the advance to the model step 0.8 s after the poll sees access, the
// advance to the learning step 0.55 s after the model page reports a finished download, the
// application brought forward 0.35 s after each arrival on the model step, and
// "QuillBolt.openSettings" 0.45 s after finishing with "Open Settings". The prompt and the poll
// belong to the window being on screen (disappeared() stops them); the others run to their end
// unless the flow itself is destroyed, except the settings post, which outlives the flow.
//
// Onboarding counts as complete only once finishOnboarding() ran: closing the window before
// that writes nothing. Main thread only; every change of what the window shows emits changed().
#include "QuillBolt/onboarding/AccessibilityTrustChecker.h"

#include "Base/runtime/MainLoop.h"

#include <QObject>

#include <array>
#include <functional>
#include <optional>

namespace qb::base { class NotificationCenter; }

namespace qb::app {

class SettingsManager;

enum class OnboardingStep { accessibility = 0, model = 1, learning = 2, ready = 3 };
inline constexpr std::array<OnboardingStep, 4> kOnboardingSteps{
    OnboardingStep::accessibility, OnboardingStep::model, OnboardingStep::learning, OnboardingStep::ready};
// The step of a raw value; none outside 0 ... 3.
std::optional<OnboardingStep> onboardingStep(int raw);

inline const QString kDismissOnboardingNotification = QStringLiteral("QuillBolt.dismissOnboarding");
inline const QString kOpenSettingsNotification = QStringLiteral("QuillBolt.openSettings");

class OnboardingFlow final : public QObject {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(OnboardingFlow)

public:
    // What the flow asks of the program around it. Every member may be empty.
    struct Host {
        // Asks the desktop for accessibility access (empty: the checker is asked once more).
        std::function<void()> requestAccessibilityPermission;
        std::function<void(const QString&)> copyToClipboard;
        // Brings the onboarding window to the front.
        std::function<void()> activateApplication;
        std::function<void()> quit;
        // Opens the settings window while setup goes on (Ctrl+,), as the tray's "Settings..." does;
        // on its Model tab when asked from the model step.
        std::function<void(bool modelTab)> openSettings;
        // The updater's automatic-check switch; empty when the program has no updater, and then the
        // ready page offers no switch for it.
        std::function<void(bool)> setAutomaticallyChecksForUpdates;
    };
    struct Dependencies {
        SettingsManager* settings = nullptr;
        base::MainLoop* loop = nullptr;
        base::NotificationCenter* notifications = nullptr;
        AccessibilityTrustChecker* trust = nullptr;
        AccessibilityEnableHint enableHint;
        Host host;
    };

    static constexpr double kPromptDelay = 0.45;
    static constexpr double kPollInterval = 1.0;
    static constexpr double kAccessibilityAdvanceDelay = 0.8;
    static constexpr double kModelAdvanceDelay = 0.55;
    static constexpr double kActivationDelay = 0.35;
    static constexpr double kOpenSettingsDelay = 0.45;

    explicit OnboardingFlow(Dependencies deps, QObject* parent = nullptr);
    ~OnboardingFlow() override;

    // The window came on screen: reads access once, then starts the prompt and the poll.
    void appeared();
    // The window went away: stops the prompt and the poll; a pending advance to the model step
    // happens at once.
    void disappeared();

    OnboardingStep step() const { return m_step; }
    bool axGranted() const { return m_axGranted; }
    bool modelReady() const { return m_modelReady; }
    bool isAutoAdvancing() const { return m_isAutoAdvancing; }
    bool automaticallyChecksForUpdates() const { return m_automaticallyChecksForUpdates; }
    bool offersUpdateSwitch() const { return bool(m_deps.host.setAutomaticallyChecksForUpdates); }
    // True once the enable command was copied for the user.
    bool commandCopied() const { return m_commandCopied; }
    const AccessibilityEnableHint& enableHint() const { return m_deps.enableHint; }

    bool canContinue() const;
    bool continueEnabled() const { return canContinue() && !m_isAutoAdvancing; }
    bool backVisible() const { return m_step != OnboardingStep::accessibility; }
    bool backEnabled() const { return backVisible() && !m_isAutoAdvancing; }

    enum class DotState { current, done, upcoming };
    DotState dotState(OnboardingStep dot) const;

    void goNext();
    void goBack();
    // The window's default action: Continue on the first three steps (when enabled), Start on the
    // ready step.
    void defaultAction();
    void setModelReady(bool ready);
    void setAutomaticallyChecksForUpdates(bool on);
    // The model page's report of a finished download of the selected model.
    void advanceAfterModelReady();
    // The status card's action while access is missing: copies the enable command and asks the
    // desktop once more.
    void openAccessibilitySettings();

    // Writes the login item, the updater switch and the two completion flags, then closes the
    // window; with `openSettings` the settings window follows. Only the first call counts.
    void finishOnboarding(bool openSettings);
    // Closes the window without completing onboarding (Ctrl+W, the window's close button).
    void closeWithoutFinishing();
    void quit();
    // The settings window, over this window: a model can be chosen there, and setup goes on after.
    void openSettings();
    bool isDismissed() const { return m_dismissed; }

signals:
    void changed();

private:
    void setStep(OnboardingStep step);
    void setAxGranted(bool granted);
    void restartPoll();
    void pollTick();
    void advanceAfterAccessibilityGranted();
    void finishAccessibilityAdvance();
    void requestAccessibilityPrompt();
    void dismiss();

    Dependencies m_deps;
    OnboardingStep m_step = OnboardingStep::accessibility;
    bool m_axGranted = false;
    bool m_modelReady = false;
    bool m_isAutoAdvancing = false;
    bool m_hasPromptedForAX = false;
    bool m_automaticallyChecksForUpdates = true;
    bool m_commandCopied = false;
    bool m_onScreen = false;
    bool m_dismissed = false;
    base::Timer m_promptTimer;
    base::Timer m_pollTimer;
    base::Timer m_accessibilityAdvance;
    base::Timer m_modelAdvance;
    base::Timer m_activation;
};

} // namespace qb::app

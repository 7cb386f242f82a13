// The onboarding flow's rules on virtual time: the accessibility check, prompt and poll, the two
// automatic advances, navigation, and what finishing (or closing) writes and posts.
#include "OnboardingFixture.h"

#include <memory>

namespace qb::app::testing {
namespace {

using S = OnboardingStep;

class OnboardingFlowTest : public OnboardingFixture {
protected:
    OnboardingFlow& make(bool withUpdater = true)
    {
        flow = std::make_unique<OnboardingFlow>(flowDependencies(withUpdater));
        return *flow;
    }
    bool completed() const { return defaults.hasStoredValue(SettingsManager::key(SettingsManager::Property::hasCompletedOnboarding)); }
    bool introShown() const { return defaults.hasStoredValue(SettingsManager::key(SettingsManager::Property::learningIntroShown)); }

    std::unique_ptr<OnboardingFlow> flow;
};

TEST_F(OnboardingFlowTest, AccessAlreadyOnNeitherPromptsNorPollsNorAdvances)
{
    trust.enabled = true;
    auto& f = make();
    f.appeared();
    EXPECT_TRUE(f.axGranted());
    EXPECT_TRUE(f.continueEnabled());
    loop.advance(10);
    EXPECT_EQ(trust.checks, 1);
    EXPECT_EQ(f.step(), S::accessibility);
    EXPECT_TRUE(host.isEmpty());

    f.defaultAction(); // Return
    EXPECT_EQ(f.step(), S::model);
    loop.advance(OnboardingFlow::kActivationDelay);
    EXPECT_EQ(host, QStringList{"activate"});
}

TEST_F(OnboardingFlowTest, AccessTurnedOnIsSeenByThePollAndAdvancesAfterAPause)
{
    auto& f = make();
    f.appeared();
    EXPECT_FALSE(f.axGranted());
    EXPECT_FALSE(f.continueEnabled());
    EXPECT_FALSE(f.backVisible());

    loop.advance(0.44);
    EXPECT_TRUE(host.isEmpty());
    loop.advance(0.01);
    EXPECT_EQ(host, QStringList{"prompt"}); // once per window
    loop.advance(2.55);
    EXPECT_EQ(trust.checks, 1 + 3); // the appearance check, then one a second
    EXPECT_EQ(host, QStringList{"prompt"});

    trust.enabled = true; // the user ran the command
    loop.advance(1.0);
    EXPECT_TRUE(f.axGranted());
    EXPECT_TRUE(f.isAutoAdvancing());
    EXPECT_FALSE(f.continueEnabled());
    EXPECT_FALSE(f.backEnabled());
    f.defaultAction(); // Return does nothing while the advance is pending
    loop.advance(OnboardingFlow::kAccessibilityAdvanceDelay - 0.01);
    EXPECT_EQ(f.step(), S::accessibility);
    loop.advance(0.01);
    EXPECT_EQ(f.step(), S::model);
    EXPECT_FALSE(f.isAutoAdvancing());
    loop.advance(OnboardingFlow::kActivationDelay);
    EXPECT_EQ(host, (QStringList{"prompt", "activate"}));

    // The poll has stopped; access withdrawn later is not noticed by this window.
    const int checks = trust.checks;
    trust.enabled = false;
    loop.advance(5);
    EXPECT_EQ(trust.checks, checks);
    EXPECT_TRUE(f.axGranted());
}

TEST_F(OnboardingFlowTest, AWindowGoingAwayStopsThePromptAndThePoll)
{
    auto& f = make();
    f.appeared();
    f.disappeared();
    loop.advance(5);
    EXPECT_EQ(trust.checks, 1);
    EXPECT_TRUE(host.isEmpty());

    // Shown again: checks again, polls again, but never prompts a second time.
    f.appeared();
    trust.enabled = true;
    loop.advance(1.0);
    EXPECT_TRUE(f.isAutoAdvancing());
    EXPECT_TRUE(host.isEmpty());
    // Going away during the pause finishes the advance at once.
    f.disappeared();
    EXPECT_EQ(f.step(), S::model);
    EXPECT_FALSE(f.isAutoAdvancing());
}

TEST_F(OnboardingFlowTest, TheModelStepWaitsForAModelAndAdvancesOnceAfterADownload)
{
    trust.enabled = true;
    auto& f = make();
    f.appeared();
    f.goNext();
    ASSERT_EQ(f.step(), S::model);
    EXPECT_FALSE(f.continueEnabled());
    f.setModelReady(true);
    EXPECT_TRUE(f.continueEnabled());

    f.advanceAfterModelReady();
    f.advanceAfterModelReady(); // a second report while one is pending is ignored
    EXPECT_FALSE(f.backEnabled());
    loop.advance(OnboardingFlow::kModelAdvanceDelay);
    EXPECT_EQ(f.step(), S::learning);
    loop.advance(10);
    EXPECT_EQ(f.step(), S::learning);

    // Back to the model step, report, then leave before the pause ends: the user's step stays.
    f.goBack();
    EXPECT_EQ(f.step(), S::model);
    f.advanceAfterModelReady();
    f.goNext(); // Continue is disabled in the window; the flow itself honours the user's move
    f.goBack();
    f.goBack();
    loop.advance(OnboardingFlow::kModelAdvanceDelay);
    EXPECT_EQ(f.step(), S::accessibility);
    EXPECT_FALSE(f.isAutoAdvancing());

    // A report on any other step does nothing.
    f.advanceAfterModelReady();
    EXPECT_FALSE(f.isAutoAdvancing());
}

TEST_F(OnboardingFlowTest, NavigationAndDots)
{
    trust.enabled = true;
    auto& f = make();
    f.appeared();
    using D = OnboardingFlow::DotState;
    const auto dots = [&f] {
        std::vector<D> out;
        for (const S s : kOnboardingSteps)
            out.push_back(f.dotState(s));
        return out;
    };
    f.goBack();
    EXPECT_EQ(f.step(), S::accessibility);
    EXPECT_EQ(dots(), (std::vector<D>{D::current, D::upcoming, D::upcoming, D::upcoming}));
    f.goNext();
    f.goNext();
    EXPECT_EQ(f.step(), S::learning);
    EXPECT_EQ(dots(), (std::vector<D>{D::done, D::done, D::current, D::upcoming}));
    EXPECT_TRUE(f.continueEnabled());
    f.goNext();
    f.goNext();
    EXPECT_EQ(f.step(), S::ready);
    EXPECT_EQ(onboardingStep(3), S::ready);
    EXPECT_EQ(onboardingStep(4), std::nullopt);
    EXPECT_EQ(onboardingStep(-1), std::nullopt);
    EXPECT_FALSE(completed());
}

TEST_F(OnboardingFlowTest, FinishingWritesTheChoicesAndClosesOnce)
{
    struct Case {
        const char* name;
        bool openSettings;
        bool withUpdater;
        bool updatesOn;
    };
    for (const Case c : {Case{"start", false, true, true}, Case{"open settings", true, true, false},
                         Case{"no updater", false, false, true}}) {
        SCOPED_TRACE(c.name);
        host.clear();
        posted.clear();
        auto& f = make(c.withUpdater);
        f.setAutomaticallyChecksForUpdates(c.updatesOn);
        f.finishOnboarding(c.openSettings);
        f.finishOnboarding(c.openSettings); // a second click before the window has gone
        f.defaultAction();
        EXPECT_TRUE(settings.hasCompletedOnboarding());
        EXPECT_TRUE(settings.learningIntroShown());
        EXPECT_EQ(host, c.withUpdater ? QStringList{QStringLiteral("updates %1").arg(c.updatesOn)} : QStringList{});
        loop.runUntilIdle();
        EXPECT_EQ(posted, QStringList{"dismiss"});
        flow.reset(); // the host closes the window; the settings window still follows
        loop.advance(OnboardingFlow::kOpenSettingsDelay);
        EXPECT_EQ(posted, c.openSettings ? (QStringList{"dismiss", "openSettings"}) : QStringList{"dismiss"});
        settings.setHasCompletedOnboarding(false);
    }
    // Each finish wrote the login item back through the store, which told the service once.
    EXPECT_EQ(loginItems.registerCalls + loginItems.unregisterCalls, 3);
}

TEST_F(OnboardingFlowTest, ClosingBeforeTheEndWritesNothing)
{
    auto& f = make();
    f.appeared();
    f.setAutomaticallyChecksForUpdates(false);
    f.closeWithoutFinishing();
    f.closeWithoutFinishing();
    f.finishOnboarding(false); // too late: the window is already going
    loop.advance(5);
    EXPECT_EQ(posted, QStringList{"dismiss"});
    EXPECT_FALSE(completed());
    EXPECT_FALSE(introShown());
    EXPECT_FALSE(host.contains("updates 0"));
    f.quit();
    EXPECT_TRUE(host.contains("quit"));
}

TEST_F(OnboardingFlowTest, TheStatusCardCopiesTheEnableCommand)
{
    auto& f = make();
    f.appeared();
    EXPECT_FALSE(f.commandCopied());
    f.openAccessibilitySettings();
    EXPECT_TRUE(f.commandCopied());
    EXPECT_EQ(host, (QStringList{"copy gsettings set org.gnome.desktop.interface toolkit-accessibility true", "prompt"}));
}

} // namespace
} // namespace qb::app::testing

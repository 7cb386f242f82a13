// The program's side of the window: one window at a time, closed and forgotten on dismissal, a
// fresh window (first step again) when opened after that, and the settings window opened when
// finishing asks for it, after the onboarding window has gone.
#include "OnboardingFixture.h"

#include "QuillBolt/download/ModelDownloadPageModel.h"
#include "QuillBolt/onboarding/OnboardingPanel.h"

#include <QApplication>

namespace qb::app::testing {
namespace {

TEST_F(OnboardingFixture, PanelKeepsOneWindowAndForgetsItOnDismissal)
{
    int windowsMade = 0;
    int settingsOpened = 0;
    trust.enabled = true;
    OnboardingPanel panel(
        center,
        [&] {
            ++windowsMade;
            OnboardingView::Dependencies deps;
            deps.flow = flowDependencies();
            deps.makeModelPage = [this](std::function<void(bool)> ready, std::function<void()> advance) {
                ModelDownloadManager::Dependencies d;
                d.modelsFolder = models;
                d.settings = &settings;
                ModelDownloadPageModel::Dependencies m;
                m.settings = &settings;
                m.modelsFolder = models;
                m.language = {[](const QString&) { return QString("en"); }, [](const QString& c) { return c; }};
                m.downloader = std::make_unique<ModelDownloadManager>(std::move(d));
                m.setModelReady = std::move(ready);
                m.onAutoAdvance = std::move(advance);
                return std::make_unique<ModelDownloadPageModel>(std::move(m));
            };
            return std::make_unique<OnboardingView>(std::move(deps));
        },
        [&settingsOpened] { ++settingsOpened; });

    panel.show();
    QPointer<OnboardingView> first = panel.window();
    ASSERT_NE(first, nullptr);
    EXPECT_TRUE(first->isVisible());
    first->flow().goNext();
    panel.show(); // brings the same window forward
    EXPECT_EQ(panel.window(), first);
    EXPECT_EQ(windowsMade, 1);

    first->flow().closeWithoutFinishing();
    loop.runUntilIdle();
    EXPECT_EQ(panel.window(), nullptr);
    QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(first.isNull());
    EXPECT_FALSE(settings.hasCompletedOnboarding());

    panel.show();
    ASSERT_NE(panel.window(), nullptr);
    EXPECT_EQ(windowsMade, 2);
    EXPECT_EQ(panel.window()->flow().step(), OnboardingStep::accessibility);
    panel.window()->flow().finishOnboarding(true);
    loop.runUntilIdle();
    EXPECT_EQ(panel.window(), nullptr);
    EXPECT_EQ(settingsOpened, 0);
    QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    loop.advance(OnboardingFlow::kOpenSettingsDelay);
    EXPECT_EQ(settingsOpened, 1);
    EXPECT_TRUE(settings.hasCompletedOnboarding());
}

} // namespace
} // namespace qb::app::testing

// The application state: the engine health derived from the host's writes, per-property
// observation with equal writes kept silent, the recent-applications list and the pause test.
#include "QuillBolt/app/AppState.h"

#include "Base/runtime/Clock.h"

#include <gtest/gtest.h>

namespace qb::app {
namespace {

using Kind = EngineHealth::Kind;
using core::EngineAutoUnloadReason;

struct HealthCase {
    const char* name;
    std::function<void(AppState&)> setup;
    EngineHealth expected;
    bool needsAttention;
};

TEST(AppStateTest, EngineHealthTakesTheFirstMatchingRule)
{
    const auto granted = [](AppState& s) { s.setAxPermissionGranted(true); };
    const std::vector<HealthCase> cases = {
        {"fresh state", [](AppState&) {}, EngineHealth::of(Kind::accessibilityRevoked), true},
        {"permission missing beats a loaded model", [](AppState& s) { s.setIsModelLoaded(true); },
         EngineHealth::of(Kind::accessibilityRevoked), true},
        {"granted, nothing else", granted, EngineHealth::modelNotLoaded(std::nullopt), true},
        {"model error is the detail",
         [&](AppState& s) { granted(s); s.setModelError(QStringLiteral("The model file is damaged.")); },
         EngineHealth::modelNotLoaded(QStringLiteral("The model file is damaged.")), true},
        {"loading beats suspended",
         [&](AppState& s) { granted(s); s.setIsModelLoading(true); s.setIsEngineSuspendedByUser(true); },
         EngineHealth::of(Kind::modelLoading), false},
        {"suspended beats memory pressure",
         [&](AppState& s) { granted(s); s.setIsEngineSuspendedByUser(true); s.setModelAutoUnloadReason(EngineAutoUnloadReason::memoryPressure); },
         EngineHealth::paused(false), false},
        {"suspended with the model unloaded",
         [&](AppState& s) { granted(s); s.setIsEngineSuspendedByUser(true); s.setSuspendedModelUnloaded(true); },
         EngineHealth::paused(true), false},
        {"memory pressure", [&](AppState& s) { granted(s); s.setModelAutoUnloadReason(EngineAutoUnloadReason::memoryPressure); },
         EngineHealth::of(Kind::lowMemory), true},
        {"idle unload beats loaded",
         [&](AppState& s) { granted(s); s.setIsModelLoaded(true); s.setModelAutoUnloadReason(EngineAutoUnloadReason::idle); },
         EngineHealth::of(Kind::modelSleeping), false},
        {"loaded", [&](AppState& s) { granted(s); s.setIsModelLoaded(true); }, EngineHealth::of(Kind::healthy), false},
    };
    for (const HealthCase& c : cases) {
        SCOPED_TRACE(c.name);
        AppState state;
        c.setup(state);
        EXPECT_EQ(state.engineHealth(), c.expected);
        EXPECT_EQ(state.engineHealth().needsAttention(), c.needsAttention);
    }
    EXPECT_NE(EngineHealth::paused(true), EngineHealth::paused(false));
    EXPECT_EQ(EngineHealth::modelNotLoaded(std::nullopt), EngineHealth::modelNotLoaded(std::nullopt));
    EXPECT_NE(EngineHealth::modelNotLoaded(QString()), EngineHealth::modelNotLoaded(std::nullopt));
}

TEST(AppStateTest, FreshStateStartsWithNothing)
{
    AppState state;
    EXPECT_FALSE(state.isPaused());
    EXPECT_TRUE(state.recentBundleIDs().isEmpty());
    EXPECT_EQ(state.inlinePredictionStatus(), InlinePredictionStatus::unknown);
    EXPECT_FALSE(state.isRunning());
}

TEST(AppStateTest, OnlyChangesNotifyAndHealthIsAnnouncedWhenItChanges)
{
    AppState state;
    int granted = 0, error = 0, recent = 0, health = 0;
    auto s1 = state.observe(AppState::Property::axPermissionGranted, [&] { ++granted; });
    auto s2 = state.observe(AppState::Property::modelError, [&] { ++error; });
    auto s3 = state.observe(AppState::Property::recentBundleIDs, [&] { ++recent; });
    auto s4 = state.observe(AppState::Property::engineHealth, [&] { ++health; });

    state.setAxPermissionGranted(false); // its current value
    state.setRecentBundleIDs({});        // an equal list
    EXPECT_EQ(granted + recent + health, 0);

    // While the permission is missing the error does not reach the health.
    state.setModelError(QStringLiteral("broken"));
    EXPECT_EQ(error, 1);
    EXPECT_EQ(health, 0);
    state.setAxPermissionGranted(true);
    EXPECT_EQ(granted, 1);
    EXPECT_EQ(health, 1);
    state.setModelError(QStringLiteral("other"));
    EXPECT_EQ(health, 2);

    // An in-place edit always notifies, even when the front entry is moved to the front.
    state.recordActiveApp(QStringLiteral("org.gnome.TextEditor"));
    state.recordActiveApp(QStringLiteral("org.gnome.TextEditor"));
    EXPECT_EQ(recent, 2);
}

TEST(AppStateTest, RecentApplicationsAreMostRecentFirstWithoutRepeatsOrSelf)
{
    AppState state(base::Clock::system(), QStringLiteral("ai.quillbolt.QuillBolt"));
    for (int i = 1; i <= 8; ++i)
        state.recordActiveApp(QStringLiteral("app%1").arg(i));
    state.recordActiveApp(QStringLiteral("app3"));
    EXPECT_EQ(state.recentBundleIDs(),
              QStringList({"app3", "app8", "app7", "app6", "app5", "app4", "app2", "app1"}));
    int notified = 0;
    auto sub = state.observe(AppState::Property::recentBundleIDs, [&] { ++notified; });
    state.recordActiveApp(QStringLiteral("ai.quillbolt.QuillBolt"));
    EXPECT_EQ(notified, 0);
    state.recordActiveApp(QStringLiteral("app9"));
    EXPECT_EQ(state.recentBundleIDs().size(), AppState::kMaxRecentApps);
    EXPECT_EQ(state.recentBundleIDs().front(), "app9");
    EXPECT_FALSE(state.recentBundleIDs().contains("app1"));
}

TEST(AppStateTest, PauseRunsOnlyUntilItsEnd)
{
    base::ManualClock clock(1000, 1.7e9);
    AppState state(clock);
    state.setPausedUntil(1.7e9 + 60);
    EXPECT_TRUE(state.isPaused());
    clock.advance(60);
    EXPECT_FALSE(state.isPaused()); // ended, not yet cleared by the host
    EXPECT_TRUE(state.pausedUntil().has_value());
}

} // namespace
} // namespace qb::app

// The Model tab reads the application state's model fields and its engine health.
#include "QuillBolt/host/ModelTabBinding.h"

#include "QuillBolt/app/AppState.h"

#include "Base/runtime/ManualMainLoop.h"

#include <gtest/gtest.h>

namespace qb::app {
namespace {

TEST(ModelTabBindingTest, TheHealthFollowsTheApplicationState)
{
    struct Case {
        std::function<void(AppState&)> setUp;
        ModelScreenHealth health;
    } cases[] = {
        {[](AppState&) {}, ModelScreenHealth::accessibilityRevoked},
        {[](AppState& s) { s.setAxPermissionGranted(true); }, ModelScreenHealth::modelNotLoaded},
        {[](AppState& s) { s.setAxPermissionGranted(true); s.setIsModelLoading(true); }, ModelScreenHealth::modelLoading},
        {[](AppState& s) { s.setAxPermissionGranted(true); s.setIsEngineSuspendedByUser(true); s.setSuspendedModelUnloaded(true); },
         ModelScreenHealth::pausedModelUnloaded},
        {[](AppState& s) { s.setAxPermissionGranted(true); s.setIsEngineSuspendedByUser(true); },
         ModelScreenHealth::pausedModelResident},
        {[](AppState& s) { s.setAxPermissionGranted(true); s.setModelAutoUnloadReason(core::EngineAutoUnloadReason::memoryPressure); },
         ModelScreenHealth::lowMemory},
        {[](AppState& s) { s.setAxPermissionGranted(true); s.setModelAutoUnloadReason(core::EngineAutoUnloadReason::idle); },
         ModelScreenHealth::modelSleeping},
        {[](AppState& s) { s.setAxPermissionGranted(true); s.setIsModelLoaded(true); }, ModelScreenHealth::healthy},
    };
    base::ManualMainLoop loop;
    for (const Case& c : cases) {
        AppState state(loop.clock());
        c.setUp(state);
        EXPECT_EQ(modelScreenStatus(state).health, c.health) << int(c.health);
    }

    AppState state(loop.clock());
    state.setModelError(QStringLiteral("bad magic"));
    state.setModelName(QStringLiteral("gemma-it"));
    const ModelScreenStatus s = modelScreenStatus(state);
    EXPECT_EQ(s.modelError, QStringLiteral("bad magic"));
    EXPECT_EQ(s.modelName, QStringLiteral("gemma-it"));
}

} // namespace
} // namespace qb::app

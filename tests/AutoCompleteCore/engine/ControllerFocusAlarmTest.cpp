// Alarms about the focus that are not a loss of it: an application too busy to say in time where
// its focus is, and one that for a moment names no focused element while the field keeps the focus.
// Neither may take the watched field away, and an accept key pressed meanwhile is not dropped.
#include "ControllerScenarioFixture.h"

using namespace qb::core;
using namespace qb::core::testing;

namespace {

class FocusAlarmScenario : public ControllerScenario {
protected:
    void SetUp() override
    {
        queueReads();
        openNotes(QStringLiteral("Dear Sam,"));
        start();
        loop.advance(0.3);
        ASSERT_TRUE(controller->hasActiveTextField());
    }
};

} // namespace

TEST_F(FocusAlarmScenario, AFocusReadTheBusyApplicationDoesNotAnswerKeepsTheField)
{
    // The application names no focus of its own accord and answers the question about it too late
    // (past the messaging timeout), for longer than the whole grace a focus loss is given.
    auto& app = desk.applicationOf(*field);
    app.reportsFocusedElement = false;
    app.readLatency = 2 * AccessibilityService::messagingTimeout;
    loop.advance(AccessibilityService::focusLossEvidenceCap + AccessibilityService::focusLossGrace);
    EXPECT_TRUE(controller->hasActiveTextField()) << "the field was taken for lost";
    EXPECT_FALSE(service->isFocusLossPending());
}

TEST_F(FocusAlarmScenario, AnAlarmForAFieldTheApplicationStillNamesFocusedIsNoBlink)
{
    auto& app = desk.applicationOf(*field);
    // The field answers its reads late from here on: a check that waited for them would still
    // see the alarm when the accept key asks.
    holdReads = true;
    // For a moment the application names no focused element (the poll sees it), then names its
    // field as focused again without announcing it.
    desk.clearFocus(app);
    loop.advance(0.3);
    app.focused = field;
    ASSERT_TRUE(service->isFocusLossPending()) << "no alarm raised";
    EXPECT_FALSE(service->isFieldBlinkPending()) << "an accept would be dropped for a blink";
    loop.advance(AccessibilityService::focusLossEvidenceCap + AccessibilityService::focusLossGrace);
    EXPECT_TRUE(controller->hasActiveTextField());
}

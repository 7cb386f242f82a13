// Fields whose accessibility reads lag (latched as slow): suggestions wait for a pause and for the
// typed truth.
#include "ControllerScenarioFixture.h"

using namespace qb::core;
using namespace qb::core::testing;

TEST_F(ControllerScenario, OnASlowLatchedFieldRequestsWaitLongerAndResultsWaitForTheTruth)
{
    openNotes(QStringLiteral("Dear Sam,"));
    start();
    controller->eventTapInstalled = true;
    field->quirks.readLatency = 0.01; // every read of the field now costs 10 ms
    for (int i = 0; i < 6 && !service->slowSurfaceLatchedForFieldSession(); ++i) {
        desk.typeText(QStringLiteral("x"));
        loop.runUntilIdle();
        loop.advance(0.05);
    }
    ASSERT_TRUE(service->slowSurfaceLatchedForFieldSession());
    EXPECT_TRUE(tapGate->read([](const TapGate::State& s) { return s.slowSurfaceLatched; }));
    ASSERT_TRUE(controller->isPauseCadenceSurface(controller->lastBundleID()));
    loop.advance(1.0);

    LogLines log;
    desk.typeText(QStringLiteral("a"));
    loop.runUntilIdle();
    loop.advance(0.3); // past the mid-word delay, inside the slow-surface floor
    EXPECT_TRUE(controller->isDebounceArmed());
    EXPECT_FALSE(log.contains(QStringLiteral("Held")));
    loop.advance(0.1);
    EXPECT_TRUE(log.contains(QStringLiteral("[PIPELINE] Held — pause-cadence surface (truth-")));
    loop.advance(1.0);
    EXPECT_EQ(source->requests.size(), 1u); // only the focus request, made before the latch
    EXPECT_EQ(ghostText(), QString());
}

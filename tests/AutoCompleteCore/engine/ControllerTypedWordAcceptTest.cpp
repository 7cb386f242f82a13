// Word by word in a field whose text the engine types (a browser's): the field's own report of a
// typed word may reach the engine before the insertion's outcome does. The field then shows the
// word once, and the rest of the suggestion is still taken by the accept key.
#include "AutoCompleteCore/input/KeyTap.h"
#include "ControllerScenarioFixture.h"

using namespace qb::core;
using namespace qb::core::testing;

namespace {

class TypedWordAccept : public ControllerScenario {
protected:
    // The engine's key tap over the started controller: it takes the accept keys while a
    // suggestion shows.
    void startTap()
    {
        KeyTapEnvironment env;
        env.taps = &desk.eventTaps();
        env.loop = &loop;
        env.ghostVisible = [this] { return controller && controller->isGhostVisible(); };
        tap = KeyTap::create(tapGate, env, controller->keyHandlers(), false);
        tap->installEventTap();
        controller->onVisibleSuggestionChanged = [this](const std::optional<QString>&) { tap->refreshConsumableKeys(); };
    }
    // Lets the typed keys land and the engine hear of them, in steps of virtual time.
    void settle(double seconds)
    {
        for (double t = 0; t < seconds; t += 0.05) {
            loop.runUntilIdle();
            typed.drain();
            loop.advance(0.05);
        }
        loop.runUntilIdle();
    }
    std::shared_ptr<KeyTap> tap;
};

TEST_F(TypedWordAccept, TheRestIsAcceptedAfterTheFieldReportedTheWordBeforeItsOutcome)
{
    qb::platform::sim::SimFieldSpec spec;
    spec.text = QStringLiteral("She went up");
    field = &desk.openField(QStringLiteral("org.chromium.Chromium"), QStringLiteral("Chromium"), spec);
    desk.setSelection(*field, {spec.text.size(), 0});
    start();
    startTap();
    type(QStringLiteral(" the"));
    loop.advance(1);
    ASSERT_FALSE(source->requests.empty());
    lastRequest().completion(QStringLiteral(" hills and far"), std::nullopt);
    ASSERT_EQ(ghostText(), QStringLiteral(" hills and far"));

    // Reads take a while now: the insertion's read-back confirms the word only after the field's
    // own report of it was read.
    field->quirks.readLatency = 0.03;
    pacing.openAll();
    desk.pressKey(qb::platform::keycode::rightArrow);
    settle(1);
    ASSERT_EQ(desk.fieldState(*field).text, QStringLiteral("She went up the hills "));
    ASSERT_EQ(ghostText(), QStringLiteral("and far"));

    desk.pressKey(qb::platform::keycode::tab);
    settle(1);
    EXPECT_EQ(desk.fieldState(*field).text.toStdString(), "She went up the hills and far ");
}

} // namespace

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
    // Lets the engine hear of what the field shows now, in steps of virtual time.
    void settleReads()
    {
        for (int i = 0; i < 10; ++i) {
            loop.runUntilIdle();
            loop.advance(0.05);
        }
        loop.runUntilIdle();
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

// The same in a field latched slow to read, where suggestions wait for a pause and the typed
// record is the engine's truth of the text: the field's report of the word, read before the
// insertion's outcome taught the record the word, is the word landing, not an echo of typing
// under the ghost. The rest shows and the next accept takes it (it is not left waiting for a report
// that never comes).
TEST_F(TypedWordAccept, OnASlowLatchedFieldTheReportOfTheWordBeforeItsOutcomeBringsTheRest)
{
    qb::platform::sim::SimFieldSpec spec;
    spec.text = QStringLiteral("She went up");
    field = &desk.openField(QStringLiteral("org.chromium.Chromium"), QStringLiteral("Chromium"), spec);
    desk.setSelection(*field, {spec.text.size(), 0});
    start();
    controller->eventTapInstalled = true;
    startTap();
    field->quirks.readLatency = 0.01; // every read of the field now costs 10 ms
    for (const QChar c : QStringLiteral(" the")) {
        type(QString(c));
        loop.advance(0.05);
    }
    ASSERT_TRUE(controller->isPauseCadenceSurface(controller->lastBundleID()));
    const auto asked = source->requests.size();
    settle(1.5); // the pause reads the field again and asks
    ASSERT_GT(source->requests.size(), asked);
    lastRequest().completion(QStringLiteral(" hills and far"), std::nullopt);
    loop.runUntilIdle();
    ASSERT_EQ(ghostText(), QStringLiteral(" hills and far"));

    field->quirks.readLatency = 0.03;
    pacing.openAll();
    desk.pressKey(qb::platform::keycode::rightArrow);
    settle(1);
    ASSERT_EQ(desk.fieldState(*field).text, QStringLiteral("She went up the hills "));
    EXPECT_EQ(ghostText(), QStringLiteral("and far"));
    EXPECT_FALSE(controller->suggestionController().acceptMustWait(false)) << "the next accept would wait for the word's landing";

    desk.pressKey(qb::platform::keycode::tab);
    settle(1);
    EXPECT_EQ(desk.fieldState(*field).text.toStdString(), "She went up the hills and far ");
}

// A suggestion that opens with a space, accepted into a field that already ends in one, loses the
// repeated space; whether the field ends in one is what the field holds when the accept goes in,
// not what the engine last heard: a word the engine has not heard of yet keeps its space.
struct LeadingSpaceCase {
    const char* name;
    const char* unheard; // what the field comes to hold without the engine hearing of it
    const char* landed;
};

class LeadingSpaceAccept : public TypedWordAccept, public ::testing::WithParamInterface<LeadingSpaceCase> {};

TEST_P(LeadingSpaceAccept, IsDroppedOnlyWhenTheFieldEndsInOneWhenTheAcceptGoesIn)
{
    const LeadingSpaceCase& c = GetParam();
    qb::platform::sim::SimFieldSpec spec;
    spec.text = QStringLiteral("And");
    field = &desk.openField(QStringLiteral("org.chromium.Chromium"), QStringLiteral("Chromium"), spec);
    desk.setSelection(*field, {spec.text.size(), 0});
    start();
    startTap();
    type(QStringLiteral(" "));
    loop.advance(1);
    ASSERT_FALSE(source->requests.empty());
    lastRequest().completion(QStringLiteral(" good morning"), std::nullopt);
    ASSERT_EQ(ghostText(), QStringLiteral(" good morning"));
    if (*c.unheard) {
        field->quirks.notificationLag = 60; // the field's report of the word comes later
        const QString unheard = QString::fromUtf8(c.unheard);
        desk.setText(*field, unheard, qb::platform::TextRange{qsizetype(unheard.size()), 0});
    }
    pacing.openAll();
    desk.pressKey(qb::platform::keycode::tab);
    settle(1);
    EXPECT_EQ(desk.fieldState(*field).text.toStdString(), c.landed);
}

INSTANTIATE_TEST_SUITE_P(Fields, LeadingSpaceAccept,
                         ::testing::Values(LeadingSpaceCase{"stillEndsInTheSpace", "", "And good morning "},
                                           LeadingSpaceCase{"aWordTypedSince", "And then", "And then good morning "}),
                         [](const auto& info) { return std::string(info.param.name); });

} // namespace

namespace {

// The same in a one-line field shown with the bubble: the field shows the word a few characters
// at a time while it is typed, and the rest of the suggestion stays for the next accept.
TEST_F(TypedWordAccept, InTheBubbleTheRestStaysWhileTheWordLandsAFewCharactersAtATime)
{
    qb::platform::sim::SimFieldSpec spec;
    spec.text = QStringLiteral("She went up");
    field = &desk.openField(QStringLiteral("org.chromium.Chromium"), QStringLiteral("Chromium"), spec);
    desk.setSelection(*field, {spec.text.size(), 0});
    start(OverlayMode::bubble);
    ASSERT_EQ(controller->overlayStyle(), OverlayStyle::bubble);
    mirrorSink.persisting = true; // the bubble stays by the field, as on the desktop
    startTap();
    type(QStringLiteral(" the"));
    loop.advance(1);
    ASSERT_FALSE(source->requests.empty());
    lastRequest().completion(QStringLiteral(" hills and far"), std::nullopt);
    ASSERT_EQ(mirrorSink.ghost, QStringLiteral(" hills and far"));

    // The word's keys are typed; the field, still working through them, shows a few characters
    // of the word when the engine reads it, then all of it.
    field->quirks.notificationLag = 60; // the field's own reports are delivered by hand here
    desk.pressKey(qb::platform::keycode::rightArrow);
    loop.runUntilIdle();
    pacing.waitForEntered(1);
    loop.runUntilIdle();
    const QString typed = desk.fieldState(*field).text;
    ASSERT_TRUE(typed.startsWith(QStringLiteral("She went up the hills"))) << typed.toStdString();
    ASSERT_TRUE(controller->suggestionController().isInsertingSuggestion());
    for (const QString& shown : {QStringLiteral("She went up the hi"), typed}) {
        desk.setText(*field, shown, qb::platform::TextRange{qsizetype(shown.size()), 0});
        controller->textChanged(*service->currentTextFieldInfo());
        EXPECT_EQ(controller->suggestionController().currentSuggestionText(), QStringLiteral("and far")) << shown.toStdString();
    }
    field->quirks.notificationLag = 0;
    pacing.openAll();
    settle(1);
    ASSERT_EQ(desk.fieldState(*field).text, QStringLiteral("She went up the hills "));
    EXPECT_EQ(controller->suggestionController().currentSuggestionText(), QStringLiteral("and far"));
    EXPECT_EQ(mirrorSink.ghost, QStringLiteral("and far"));
    desk.pressKey(qb::platform::keycode::tab);
    settle(1);
    EXPECT_EQ(desk.fieldState(*field).text.toStdString(), "She went up the hills and far ");
}

} // namespace

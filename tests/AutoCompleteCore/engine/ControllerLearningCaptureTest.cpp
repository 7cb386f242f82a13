// What the engine controller learns from a field: typed text becomes compositions at a send, an
// idle checkpoint or the end of the session; pasted text never does.
#include "ControllerLearningFixture.h"

using namespace qb::core;
using namespace qb::core::testing;

namespace {

const QString kMessage = QStringLiteral("Thanks for the quick reply today.");

class CaptureScenario : public LearningScenario {
protected:
    void SetUp() override { startLearning(); }
};

} // namespace

TEST_F(CaptureScenario, TypingThenEmptyingTheFieldIsASendOnlyWithinFiveSeconds)
{
    for (const double pause : {1.0, 6.0}) {
        SCOPED_TRACE(pause);
        provider.compositions.clear();
        type(kMessage);
        const QString sessionID = controller->learningSession()->id;
        loop.advance(pause);
        send();
        ASSERT_TRUE(controller->learningSession());
        EXPECT_EQ(controller->learningSession()->id, sessionID); // the session goes on
        if (pause < 5.0) {
            ASSERT_EQ(provider.compositions.size(), 1u);
            const CompositionRecord& r = provider.compositions[0];
            EXPECT_EQ(r.text, kMessage);
            EXPECT_EQ(r.typedText, kMessage);
            EXPECT_TRUE(r.isComplete);
            EXPECT_EQ(r.sessionID, sessionID);
            EXPECT_EQ(r.scope.bundleID, kBundle);
            EXPECT_EQ(r.scope.language, QStringLiteral("en"));
            EXPECT_EQ(r.typedChars, 33);
            EXPECT_EQ(r.acceptedChars, 0);
            EXPECT_EQ(controller->learningSession()->focusText, QString());
        } else {
            EXPECT_TRUE(provider.compositions.empty());
        }
    }
}

TEST_F(CaptureScenario, AFieldReplacedWithoutKeystrokesIsASend)
{
    const QString message = QStringLiteral("The figures are ready for your review now.");
    type(message);
    desk.setText(*field, QStringLiteral("Sent."));
    loop.runUntilIdle();
    ASSERT_EQ(provider.compositions.size(), 1u);
    EXPECT_EQ(provider.compositions[0].text, message);
    EXPECT_TRUE(provider.compositions[0].isComplete);
    EXPECT_EQ(controller->learningSession()->focusText, QStringLiteral("Sent."));
}

TEST_F(CaptureScenario, TypingThatStartsASessionCountsOnlyWhatIsNew)
{
    const QString existing = QStringLiteral("Notes from the planning call were shared with the whole team yesterday. Wedn");
    desk.setText(*field, existing, qb::platform::TextRange{existing.size(), 0});
    loop.runUntilIdle();
    // The session ends while the field keeps the focus (a focus event the service never saw).
    controller->endLearningSession(QStringLiteral("focus-lost"));
    EXPECT_TRUE(provider.compositions.empty()); // nothing there was typed
    ASSERT_FALSE(controller->learningSession());

    loop.advance(3);
    type(QStringLiteral("esday works well for everyone."));
    ASSERT_TRUE(controller->learningSession());
    EXPECT_EQ(controller->learningSession()->focusText,
              QStringLiteral("Notes from the planning call were shared with the whole team yesterday. "));
    loseFocus();
    ASSERT_EQ(provider.compositions.size(), 1u);
    EXPECT_EQ(provider.compositions[0].typedText, QStringLiteral("Wednesday works well for everyone."));
}

TEST_F(CaptureScenario, APasteIsLoggedAndCutOutOfTheComposition)
{
    const QString typedFirst = QStringLiteral("I will send the report tomorrow. ");
    const QString pasted = QStringLiteral("Quarterly revenue grew by four percent. Costs stayed flat across regions. ");
    type(typedFirst);
    desk.copyToPasteboard(pasted);
    desk.pressKey(qb::platform::keycode::v, qb::platform::modifier::control);
    loop.runUntilIdle();
    ASSERT_EQ(fieldText(), typedFirst + pasted);
    type(QStringLiteral("See you at the meeting."));
    EXPECT_TRUE(logs.contains(QStringLiteral("foreign span (")));

    loseFocus();
    ASSERT_EQ(provider.compositions.size(), 1u);
    const CompositionRecord& r = provider.compositions[0];
    EXPECT_FALSE(r.isComplete);
    EXPECT_TRUE(r.text.contains(QStringLiteral("I will send the report tomorrow.")));
    EXPECT_TRUE(r.text.contains(QStringLiteral("See you at the meeting.")));
    EXPECT_FALSE(r.text.contains(QStringLiteral("revenue")));
    EXPECT_FALSE(r.text.contains(QStringLiteral("Costs")));
    EXPECT_FALSE(controller->learningSession());
}

TEST_F(CaptureScenario, ALabelAndItsValueOnTwoLinesAreNotLearned)
{
    type(QStringLiteral("See you at the standup tomorrow.\nHere is the office wifi password:\ncorrect horse battery staple"));
    send();
    ASSERT_EQ(provider.compositions.size(), 1u);
    const CompositionRecord& r = provider.compositions[0];
    EXPECT_TRUE(r.text.contains(QStringLiteral("See you at the standup tomorrow."))) << r.text.toStdString();
    for (const QString& learned : {r.text, r.typedText.value_or(QString())}) {
        EXPECT_FALSE(learned.contains(QStringLiteral("horse"))) << learned.toStdString();
        EXPECT_FALSE(learned.contains(QStringLiteral("wifi"))) << learned.toStdString();
    }
}

TEST_F(CaptureScenario, APasteAloneIsNeverLearned)
{
    desk.setText(*field, QStringLiteral("Quarterly revenue grew by four percent. Costs stayed flat."));
    loop.runUntilIdle();
    loseFocus();
    EXPECT_TRUE(provider.compositions.empty());
}

TEST_F(CaptureScenario, RefocusingTheSameFieldKeepsTheSessionOnlyWithinTwoSeconds)
{
    for (const double pause : {1.0, 3.0}) {
        SCOPED_TRACE(pause);
        provider.compositions.clear();
        type(kMessage);
        const QString sessionID = controller->learningSession()->id;
        loop.advance(pause);
        refocus();
        ASSERT_TRUE(controller->learningSession());
        if (pause < 2.0) {
            EXPECT_EQ(controller->learningSession()->id, sessionID);
            EXPECT_TRUE(provider.compositions.empty());
        } else {
            EXPECT_NE(controller->learningSession()->id, sessionID);
            ASSERT_EQ(provider.compositions.size(), 1u);
            EXPECT_EQ(provider.compositions[0].sessionID, sessionID);
            EXPECT_FALSE(provider.compositions[0].isComplete);
            // The new session starts from the whole text: nothing of it counts as new.
            EXPECT_EQ(controller->learningSession()->focusText, fieldText());
        }
        desk.setText(*field, QString());
        loop.advance(10);
    }
}

TEST_F(CaptureScenario, AnIdleCheckpointAfterTwoMinutesKeepsTheSessionAndIsNotRepeated)
{
    type(kMessage);
    const QString sessionID = controller->learningSession()->id;
    loop.advance(50);
    type(QStringLiteral(" Talk soon."));
    loop.advance(70.5); // the timer armed by the first change fires and waits for the rest
    EXPECT_TRUE(provider.compositions.empty());
    EXPECT_TRUE(controller->isLearningIdleTimerArmed());
    loop.advance(52);
    ASSERT_EQ(provider.compositions.size(), 1u);
    EXPECT_EQ(provider.compositions[0].text, kMessage + QStringLiteral(" Talk soon."));
    EXPECT_FALSE(provider.compositions[0].isComplete);
    EXPECT_EQ(controller->learningSession()->id, sessionID);

    loseFocus(); // nothing changed since the checkpoint
    EXPECT_EQ(provider.compositions.size(), 1u);
}

TEST_F(CaptureScenario, TurningLearningOffForTheApplicationDropsTheSession)
{
    type(QStringLiteral("Hello there, "));
    provider.disabledApps << kBundle;
    type(QStringLiteral("friend."));
    EXPECT_TRUE(logs.contains(QStringLiteral("session dropped (gate-closed) — not stored")));
    // Typing on follows the field in a session that learns nothing.
    ASSERT_TRUE(controller->learningSession());
    EXPECT_EQ(controller->learningSession()->ineligibilityReason, QStringLiteral("learning-off-for-app"));

    provider.disabledApps.clear();
    loop.advance(3);
    refocus(); // the field's old text is not the user's new writing
    ASSERT_TRUE(controller->learningSession());
    EXPECT_FALSE(controller->learningSession()->ineligibilityReason);
    EXPECT_EQ(controller->learningSession()->focusText, QStringLiteral("Hello there, friend."));
    type(QStringLiteral(" I hope the trip went well."));
    loseFocus();
    ASSERT_EQ(provider.compositions.size(), 1u);
    EXPECT_EQ(provider.compositions[0].typedText, QStringLiteral(" I hope the trip went well."));
    EXPECT_TRUE(provider.events.empty());
}

TEST_F(CaptureScenario, IneligibleFieldsAndAnInactiveProviderStoreNothing)
{
    provider.active = false;
    type(kMessage);
    send();
    EXPECT_FALSE(controller->learningSession());
    EXPECT_TRUE(provider.compositions.empty());
    EXPECT_TRUE(provider.events.empty());
}

// A phrase the user wrote often comes back as the suggestion when they start retyping it, and
// every way it leaves the screen is recorded for the store's feedback counters.
#include "ControllerLearningFixture.h"

using namespace qb::core;
using namespace qb::core::testing;

namespace {

const QString kPhraseMessage = QStringLiteral("Let me know if you have any questions.");

class RecallScenario : public LearningScenario {
protected:
    void SetUp() override
    {
        openStore();
        startLearning();
        // Written and sent three times over two days: the phrase becomes stable.
        for (int i = 0; i < 3; ++i) {
            type(kPhraseMessage);
            send();
            loop.advance(10);
            if (i == 0)
                nextDay();
        }
        ASSERT_EQ(provider.compositions.size(), 3u);
        rebuildIndex();
        ASSERT_FALSE(provider.index.entries().empty());
        provider.events.clear();
        refocusNewSession();
    }

    // A fresh session in the emptied field, so the phrase may be offered again.
    void refocusNewSession()
    {
        loop.advance(5);
        refocus();
    }

    // Types the start of the phrase; the recall replaces the model request.
    void typeOpening()
    {
        type(QStringLiteral("Let me"));
        ASSERT_TRUE(controller->currentRecall()) << fieldText().toStdString();
        remainder = controller->currentRecall()->remainder;
        phraseID = controller->currentRecall()->phraseID;
    }

    std::optional<LearnedPhrase> storedPhrase()
    {
        settleStore();
        return provider.store->phrase(phraseID);
    }

    QString remainder;
    std::int64_t phraseID = 0;
};

} // namespace

TEST_F(RecallScenario, RetypingALearnedPhraseShowsTheRestOfIt)
{
    const auto requests = source->requests.size();
    typeOpening();
    EXPECT_EQ(remainder, QStringLiteral(" know if you have any questions."));
    EXPECT_EQ(ghostText(), remainder);
    EXPECT_EQ(controller->suggestionController().currentSuggestionText(), remainder);
    ASSERT_EQ(provider.events.size(), 1u);
    const LearningEvent& shown = provider.events[0];
    EXPECT_EQ(shown.kind, LearningEventKind::recallShown);
    EXPECT_EQ(shown.textBefore, QStringLiteral("Let me"));
    EXPECT_EQ(shown.suggestion, remainder);
    EXPECT_EQ(shown.phraseID, phraseID);
    EXPECT_EQ(shown.sessionID, controller->learningSession()->id);
    EXPECT_TRUE(logs.contains(QStringLiteral("[LEARNING] Recall painted (")));
    (void)requests;
}

TEST_F(RecallScenario, TypingThroughTheRecallAdvancesItAndTheWholeRemainderAcceptsIt)
{
    typeOpening();
    type(QStringLiteral(" know if you have"));
    ASSERT_TRUE(controller->currentRecall());
    EXPECT_EQ(controller->currentRecall()->remaining, QStringLiteral(" any questions."));
    EXPECT_EQ(ghostText(), QStringLiteral(" any questions."));
    type(QStringLiteral(" any questions."));
    EXPECT_FALSE(controller->currentRecall());
    ASSERT_EQ(provider.eventKinds(), (std::vector{LearningEventKind::recallShown, LearningEventKind::recallAccepted}));
    EXPECT_EQ(provider.events[1].suggestion, remainder);
    EXPECT_EQ(provider.events[1].phraseID, phraseID);
    EXPECT_EQ(storedPhrase()->acceptedCount, 1);
}

TEST_F(RecallScenario, TypingSomethingElseRejectsTheRecall)
{
    typeOpening();
    type(QStringLiteral(" knew"));
    EXPECT_FALSE(controller->currentRecall());
    ASSERT_EQ(provider.eventKinds(), (std::vector{LearningEventKind::recallShown, LearningEventKind::recallRejected}));
    EXPECT_EQ(provider.events[1].suggestion, remainder);
    EXPECT_EQ(provider.events[1].textBefore, std::nullopt);
    EXPECT_EQ(storedPhrase()->rejectedCount, 1);
}

TEST_F(RecallScenario, AcceptAllRecordsTheAcceptedRecall)
{
    typeOpening();
    const QString anchor = *controller->suggestionController().suggestionAnchorText;
    controller->keyHandlers()->handleAcceptAll(48, 0, tapGate->keystrokeSeq());
    loop.runUntilIdle();
    EXPECT_EQ(fieldText(), kPhraseMessage);
    EXPECT_FALSE(controller->currentRecall());
    ASSERT_EQ(provider.eventKinds(), (std::vector{LearningEventKind::recallShown, LearningEventKind::recallAccepted}));
    EXPECT_EQ(provider.events[1].textBefore, anchor);
    EXPECT_EQ(provider.events[1].phraseID, phraseID);
    EXPECT_EQ(controller->learningSession()->acceptedChars, 32); // the accepted text counts as the user's
}

TEST_F(RecallScenario, DismissRejectsTheRecallAndItIsNotOfferedAgainInTheSession)
{
    typeOpening();
    controller->keyHandlers()->handleDismiss();
    loop.runUntilIdle();
    ASSERT_EQ(provider.eventKinds(), (std::vector{LearningEventKind::recallShown, LearningEventKind::recallRejected}));
    EXPECT_EQ(provider.events[1].textBefore, QStringLiteral("Let me"));

    desk.setText(*field, QString());
    loop.runUntilIdle();
    type(QStringLiteral("Let me"));
    EXPECT_FALSE(controller->currentRecall());
    EXPECT_EQ(provider.events.size(), 2u);
}

TEST_F(RecallScenario, WithRecallOffModelSuggestionsStillRecordPlainEvents)
{
    provider.recall = false;
    type(QStringLiteral("Let me"));
    EXPECT_FALSE(controller->currentRecall());
    loop.advance(1);
    ASSERT_FALSE(source->requests.empty());
    lastRequest().completion(QStringLiteral(" that works"), std::nullopt);
    ASSERT_EQ(ghostText(), QStringLiteral(" that works"));
    controller->keyHandlers()->handleDismiss();
    loop.runUntilIdle();
    ASSERT_EQ(provider.eventKinds(), (std::vector{LearningEventKind::dismiss}));
    EXPECT_EQ(provider.events[0].suggestion, QStringLiteral(" that works"));
    EXPECT_EQ(provider.events[0].textBefore, QStringLiteral("Let me"));
}

TEST_F(RecallScenario, SecretShapedTextNeverReachesAnEventOrTheLog)
{
    const QString secret = QStringLiteral("api_key = sk-live-4f9a8b7c6d5e4f3a2b1c0d9e8f7a6b5c");
    type(secret);
    EXPECT_FALSE(controller->currentRecall());
    // Typed a character at a time, the key's opening passes any shape test: no fragment is logged.
    EXPECT_TRUE(logs.contains(QStringLiteral("recall no candidate — fragment=(40 chars)")));
    EXPECT_FALSE(logs.contains(QStringLiteral("fragment=\"")));

    loop.advance(1);
    ASSERT_FALSE(source->requests.empty());
    lastRequest().completion(QStringLiteral(" and more"), std::nullopt);
    controller->keyHandlers()->handleDismiss();
    loop.runUntilIdle();
    ASSERT_EQ(provider.eventKinds(), (std::vector{LearningEventKind::dismiss}));
    EXPECT_EQ(provider.events[0].textBefore, std::nullopt); // the anchor holds the key
}

TEST_F(RecallScenario, WordAcceptsWalkTheRecallAndTheLastWordAcceptsItWhole)
{
    typeOpening();
    for (int i = 0; i < 12 && controller->currentRecall(); ++i) {
        controller->keyHandlers()->handleAcceptWord(124, 0, tapGate->keystrokeSeq());
        loop.advance(0.5);
    }
    EXPECT_FALSE(controller->currentRecall());
    EXPECT_EQ(fieldText().trimmed(), kPhraseMessage); // a word accept may leave its space
    const std::vector<LearningEventKind> kinds = provider.eventKinds();
    ASSERT_GE(kinds.size(), 3u);
    EXPECT_EQ(kinds.front(), LearningEventKind::recallShown);
    EXPECT_EQ(kinds.back(), LearningEventKind::recallAccepted);
    for (std::size_t i = 1; i + 1 < kinds.size(); ++i)
        EXPECT_EQ(kinds[i], LearningEventKind::acceptWord) << i;
    EXPECT_EQ(provider.events.back().textInserted, remainder);
    EXPECT_EQ(provider.events.back().phraseID, phraseID);
}

TEST_F(RecallScenario, AcceptingAModelSuggestionRecordsItWithItsAnchor)
{
    type(QStringLiteral("Good morning"));
    loop.advance(1);
    ASSERT_FALSE(source->requests.empty());
    lastRequest().completion(QStringLiteral(" everyone"), std::nullopt);
    ASSERT_EQ(ghostText(), QStringLiteral(" everyone"));
    controller->keyHandlers()->handleAcceptAll(48, 0, tapGate->keystrokeSeq());
    loop.runUntilIdle();
    ASSERT_EQ(provider.eventKinds(), (std::vector{LearningEventKind::acceptFull}));
    EXPECT_EQ(provider.events[0].textBefore, QStringLiteral("Good morning"));
    EXPECT_EQ(provider.events[0].suggestion, QStringLiteral(" everyone"));
    EXPECT_EQ(provider.events[0].textInserted, fieldText().mid(12));
    EXPECT_EQ(provider.events[0].phraseID, std::nullopt);
}

TEST_F(RecallScenario, ARecallIsPaintedOnlyAtAPlausibleCaret)
{
    provider.recall = false;
    type(QStringLiteral("Let me"));
    provider.recall = true;
    TextFieldInfo info = fieldInfo();
    ASSERT_TRUE(info.cursorBounds);
    const double fieldHeight = info.cursorBounds->height();
    for (const auto& [height, painted] : std::vector<std::pair<double, bool>>{{0.0, false}, {100.0, false}, {fieldHeight, true}}) {
        SCOPED_TRACE(height);
        info.cursorBounds->setHeight(height);
        EXPECT_EQ(controller->tryRecall(info, false), painted);
        EXPECT_EQ(controller->currentRecall().has_value(), painted);
        EXPECT_EQ(controller->suggestionController().currentSuggestionText().isEmpty(), !painted);
    }
    EXPECT_EQ(provider.eventKinds(), (std::vector{LearningEventKind::recallShown}));
}

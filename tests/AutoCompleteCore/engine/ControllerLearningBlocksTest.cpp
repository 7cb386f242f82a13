// The learned prompt blocks of the focused field: asked for once per session, refreshed when the
// provider rebuilt the application's snapshot, and carried by every completion request.
#include "ControllerLearningFixture.h"

using namespace qb::core;
using namespace qb::core::testing;

namespace {

class BlocksScenario : public LearningScenario {
protected:
    void SetUp() override
    {
        provider.voice = WriterVoiceBlock{{QStringLiteral("talk soon"), QStringLiteral("many thanks")}, 77};
        startLearning();
    }

    RecentContextBlock recentBlock() const { return {{QStringLiteral("We met on Tuesday about the launch.")}, 55}; }

    // Types and lets the debounce ask for a completion.
    ContextRevision requestAfterTyping(const QString& text)
    {
        type(text);
        loop.advance(1);
        EXPECT_FALSE(source->requests.empty());
        return source->requests.empty() ? ContextRevision{} : lastRequest().revision;
    }
};

} // namespace

TEST_F(BlocksScenario, RequestsCarryBothBlocksWhileTheirSwitchesAreOn)
{
    ASSERT_EQ(provider.recentRequests.size(), 1u);
    EXPECT_EQ(provider.recentRequests[0].sessionID, controller->learningSession()->id);
    EXPECT_EQ(provider.recentRequests[0].bundleID, kBundle);
    EXPECT_EQ(provider.recentRequests[0].language, QStringLiteral("en"));
    provider.recentRequests[0].completion(recentBlock());
    EXPECT_EQ(controller->learningRecent(), recentBlock());

    const ContextRevision both = requestAfterTyping(QStringLiteral("Hello"));
    EXPECT_EQ(both.writerVoiceHash, 77);
    EXPECT_EQ(both.recentContextHash, 55);

    auto made = controller->makeCompletionContext(fieldInfo());
    ASSERT_TRUE(made);
    AutoCompleteContext& context = *made;
    controller->applyLearningBlocks(context);
    EXPECT_EQ(context.writerPhrases, provider.voice.phrases);
    EXPECT_EQ(context.recentCompositions, recentBlock().compositions);

    // The switches are read again when a request is filled.
    provider.voiceOn = false;
    provider.recentOn = false;
    const ContextRevision none = requestAfterTyping(QStringLiteral(" there"));
    EXPECT_EQ(none.writerVoiceHash, 0);
    EXPECT_EQ(none.recentContextHash, 0);
}

TEST_F(BlocksScenario, RecentContextIsAskedOncePerSessionAndLateAnswersAreIgnored)
{
    type(QStringLiteral("We should meet. ")); // a finished sentence refreshes the blocks
    EXPECT_EQ(provider.recentRequests.size(), 1u);

    loop.advance(5);
    desk.setText(*field, QStringLiteral("Another topic"));
    loop.advance(5);
    refocus(); // a new session asks again
    ASSERT_EQ(provider.recentRequests.size(), 2u);
    EXPECT_NE(provider.recentRequests[1].sessionID, provider.recentRequests[0].sessionID);

    provider.recentRequests[0].completion(recentBlock()); // for the old session
    EXPECT_EQ(controller->learningRecent(), RecentContextBlock::empty());
    provider.recentRequests[1].completion(recentBlock());
    EXPECT_EQ(controller->learningRecent(), recentBlock());
}

TEST_F(BlocksScenario, ASnapshotForTheSessionsApplicationRefreshesTheVoice)
{
    EXPECT_EQ(controller->learningVoice(), provider.voice);
    const WriterVoiceBlock rebuilt{{QStringLiteral("see you tomorrow")}, 91};
    provider.voice = rebuilt;
    provider.snapshots(QStringLiteral("com.example.Other"));
    EXPECT_NE(controller->learningVoice(), rebuilt);
    provider.snapshots(kBundle);
    EXPECT_EQ(controller->learningVoice(), rebuilt);
    EXPECT_TRUE(logs.contains(QStringLiteral("voice refreshed (snapshot) app=com.example.Notes lang=en phrases=1")));
}

TEST_F(BlocksScenario, AnOptedOutApplicationGetsNoBlocks)
{
    provider.disabledApps << kBundle;
    loop.advance(3);
    refocus();
    ASSERT_TRUE(controller->learningSession());
    EXPECT_TRUE(controller->learningSession()->ineligibilityReason);
    EXPECT_EQ(controller->learningVoice(), WriterVoiceBlock::empty());
    const ContextRevision revision = requestAfterTyping(QStringLiteral("Hello"));
    EXPECT_EQ(revision.writerVoiceHash, 0);
    EXPECT_EQ(revision.recentContextHash, 0);
}

TEST_F(BlocksScenario, ReplacingTheProviderEndsTheSessionAndDetachesTheOldOne)
{
    type(QStringLiteral("Hello"));
    RecordingLearningProvider other;
    controller->setLearningProvider(&other);
    EXPECT_FALSE(controller->learningSession());
    EXPECT_FALSE(provider.onSnapshotsUpdated());
    EXPECT_TRUE(other.onSnapshotsUpdated());
    EXPECT_EQ(controller->learningVoice(), WriterVoiceBlock::empty());
    controller->setLearningProvider(&provider);
}

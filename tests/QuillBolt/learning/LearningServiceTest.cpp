#include "LearningServiceFixture.h"

#include "AutoCompleteCore/learning/LearningTestSupport.h"
#include "LlamaLLM/LanguageResolver.h"
#include "Platform/linux/Cld2LanguageRecognizer.h"
#include "Platform/linux/HunspellSpellChecker.h"
#include "Platform/linux/LinuxLocaleServices.h"

#include <QFile>

namespace qb::app::testing {
namespace {

using core::LearningStore;
using Failure = LearningStore::ClearFailure;
using State = LearningService::State;
using core::testing::LogCapture;

const QString kMail = QStringLiteral("com.example.mail");

class LearningServiceTest : public LearningServiceFixture {
protected:
    // A stable, recallable phrase written in the mail application.
    SeedPhrase stablePhrase(std::int64_t id, const QString& text, std::int64_t count = 6)
    {
        SeedPhrase p;
        p.id = id;
        p.text = text;
        p.count = count;
        p.distinctDays = 3;
        p.lastSeen = wallNow() - 3600;
        p.scopes = {{kMail, count}};
        return p;
    }

    std::optional<LearningStore::ClearOutcome> clear()
    {
        std::optional<LearningStore::ClearOutcome> outcome;
        service->clearAllLearnedData([&](LearningStore::ClearOutcome o) { outcome = o; });
        settle();
        return outcome;
    }
};

TEST_F(LearningServiceTest, RecordsThroughTheProviderAndKeepsStatisticsAndLexiconCurrent)
{
    LearningService& s = make();
    s.setCore(engine);
    EXPECT_EQ(s.state(), State::opening());
    settle();
    ASSERT_EQ(s.state(), State::available());
    EXPECT_TRUE(s.isLearningActive());
    EXPECT_FALSE(s.hasLearnedData());

    int statsChanges = 0;
    auto sub = s.observe(LearningService::Property::stats, [&] { ++statsChanges; });
    // The same unusual word on two days, three times: it becomes part of the learned lexicon.
    for (int day = 0; day < 2; ++day) {
        s.recordComposition(composition(QStringLiteral("Zorbleton reviewed the quarterly plan with Zorbleton today.")));
        s.recordComposition(composition(QStringLiteral("Please send Zorbleton the notes before the meeting starts.")));
        settleChange();
        loop.manualClock().setWallSeconds(wallNow() + 86400);
    }
    core::LearningEvent event;
    event.kind = core::LearningEventKind::dismiss;
    event.timestamp = wallNow();
    event.sessionID = QStringLiteral("E1");
    s.recordEvent(event);
    settleChange();

    EXPECT_EQ(s.stats().compositionCount, 4);
    EXPECT_EQ(s.stats().eventCount, 1);
    EXPECT_EQ(statsChanges, 3); // one per change notice, each with new numbers
    EXPECT_TRUE(s.hasLearnedData());
    ASSERT_FALSE(engine->lexicons.empty());
    EXPECT_TRUE(engine->lexicons.back().contains(QStringLiteral("zorbleton"))) << engine->lexicons.back().values().join(' ').toStdString();
    EXPECT_EQ(engine->lexicons.back(), s.store()->allWords());
    // A store made without a language detector keeps no language.
    for (const auto& snippet : s.store()->recentCompositions({}, std::nullopt, std::nullopt, 10))
        EXPECT_EQ(snippet.language, std::nullopt);
}

TEST_F(LearningServiceTest, TheProductionStoreRecordsTheLanguageOfALongComposition)
{
    platform::Cld2LanguageRecognizer recognizer;
    platform::LinuxLocaleServices locale;
    llm::LanguageResolver resolver(recognizer, locale);
    platform::HunspellSpellChecker spelling;
    LearningService& s = make(LearningService::makeStoreFactory(loop, spelling, resolver));
    settle();
    ASSERT_EQ(s.state(), State::available());
    s.recordComposition(composition(QStringLiteral("Thank you for the detailed report, I will read it tonight and reply tomorrow.")));
    s.store()->queue().drain();
    const auto written = s.store()->recentCompositions({}, std::nullopt, std::nullopt, 10);
    ASSERT_EQ(written.size(), 1u);
    EXPECT_EQ(written.front().language, QStringLiteral("en"));
}

TEST_F(LearningServiceTest, LearningOffAtLaunchOpensOnlyForALearningScreenAndRefusesWrites)
{
    settings.setLearningEnabled(false);
    LogCapture log;
    LearningService& s = make();
    settle();
    EXPECT_EQ(s.state(), State::closed());
    EXPECT_EQ(opens, 0);
    EXPECT_FALSE(QFile::exists(location()));
    EXPECT_EQ(log.containing(QStringLiteral("Learning is off \u2014 the store stays closed")).size(), 1);

    s.recordComposition(composition(QStringLiteral("Nothing is kept while no store is held at all.")));
    s.learningSurfaceAppeared();
    s.learningSurfaceAppeared();
    settle();
    EXPECT_EQ(opens, 1);
    EXPECT_EQ(s.state(), State::available());
    EXPECT_FALSE(s.isLearningActive());
    s.recordComposition(composition(QStringLiteral("A store opened for the screens takes no captured text.")));
    settleChange();
    EXPECT_EQ(s.stats().compositionCount, 0);
    s.learningSurfaceDisappeared();
    s.learningSurfaceDisappeared();
    s.learningSurfaceDisappeared();
    EXPECT_EQ(s.visibleLearningSurfaces(), 0);
}

TEST_F(LearningServiceTest, SwitchingLearningOffAndOnWithTheStoreOpen)
{
    appState.setCurrentBundleID(kMail);
    LearningService& s = make();
    s.setCore(engine);
    settle();
    seed({stablePhrase(1, QStringLiteral("looking forward to hearing from you"))});
    (void)s.phraseIndex(kMail);
    settle();
    ASSERT_TRUE(s.hasCachedIndex(kMail));
    std::vector<std::optional<QString>> updates;
    s.onSnapshotsUpdated() = [&](const std::optional<QString>& b) { updates.push_back(b); };

    // A lexicon read still running when learning goes off is not delivered.
    onDatabase([](core::SQLiteDatabase& db) {
        db.exec(QStringLiteral("INSERT INTO lexicon (word, display, count, first_seen, last_seen, distinct_days) "
                               "VALUES ('zorbleton', 'Zorbleton', 5, 1, 2, 3);"));
    });
    s.refreshLexicon();
    settings.setLearningEnabled(false);
    loop.runUntilIdle();
    settle();
    EXPECT_EQ(s.state(), State::available());
    EXPECT_FALSE(s.isLearningActive());
    EXPECT_FALSE(s.hasCachedIndex(kMail));
    EXPECT_TRUE(engine->lexicons.back().isEmpty());
    EXPECT_EQ(updates, (std::vector<std::optional<QString>>{kMail}));
    EXPECT_EQ(s.phraseIndex(kMail).entries().size(), 0u);
    EXPECT_TRUE(s.buildsInFlight().empty()); // inactive: a miss schedules nothing
    s.recordComposition(composition(QStringLiteral("Written while learning is switched off entirely.")));
    settleChange();
    EXPECT_EQ(s.stats().compositionCount, 0);

    settings.setLearningEnabled(true);
    settle();
    EXPECT_TRUE(s.isLearningActive());
    EXPECT_TRUE(engine->lexicons.back().contains(QStringLiteral("zorbleton")));
    EXPECT_EQ(s.phraseIndex(kMail).entries().size(), 1u); // rebuilt for the frontmost application
    s.recordComposition(composition(QStringLiteral("Written after learning was switched on again.")));
    settleChange();
    EXPECT_EQ(s.stats().compositionCount, 1);
}

TEST_F(LearningServiceTest, AnOpenOvertakenBySwitchingOffIsClosedUnlessSwitchedOnAgain)
{
    for (const bool onAgain : {false, true}) {
        SCOPED_TRACE(onAgain);
        settings.setLearningEnabled(true);
        LearningService& s = make();
        ASSERT_EQ(s.state(), State::opening());
        settings.setLearningEnabled(false);
        loop.runUntilIdle();
        if (onAgain) {
            settings.setLearningEnabled(true);
            loop.runUntilIdle();
        }
        settle();
        EXPECT_EQ(s.state(), onAgain ? State::available() : State::closed());
        EXPECT_EQ(s.store() != nullptr, onAgain);
        service.reset();
        settle();
    }
}

TEST_F(LearningServiceTest, AStoreHeldByAnotherCopyIsRetriedEvery30SecondsWhileAScreenShows)
{
    auto other = core::testing::openStore(location());
    ASSERT_TRUE(other);
    LogCapture log;
    LearningService& s = make();
    settle();
    EXPECT_EQ(s.state(), State::unavailable(QStringLiteral("another copy of QuillBolt has the store open")));
    EXPECT_TRUE(s.isStoreHeldByAnotherCopy());
    EXPECT_FALSE(s.unavailableStoreHasFiles());
    EXPECT_FALSE(s.hasLearnedData());
    EXPECT_EQ(s.unavailableStoreSizeBytes(), LearningStore::diskUsage(location()));
    EXPECT_GT(s.unavailableStoreSizeBytes(), 0);
    EXPECT_FALSE(s.isHeldStoreRetryPending()); // no learning screen: nothing is retried

    // A screen 10 s after the verdict: one retry, 20 s later.
    loop.advance(10);
    s.learningSurfaceAppeared();
    s.openStore();
    EXPECT_EQ(opens, 1);
    EXPECT_TRUE(s.isHeldStoreRetryPending());
    loop.advance(19.9);
    settle();
    EXPECT_EQ(opens, 1);
    loop.advance(0.1);
    settle();
    EXPECT_EQ(opens, 2);
    EXPECT_EQ(log.containing(QStringLiteral("trying again")).size(), 1);
    EXPECT_TRUE(s.isHeldStoreRetryPending()); // still held: the next attempt 30 s on
    loop.advance(30);
    settle();
    EXPECT_EQ(opens, 3);

    // Hidden 10 s after a verdict, the retry goes; shown again 35 s after it, the store opens at once.
    loop.advance(10);
    s.learningSurfaceDisappeared();
    EXPECT_FALSE(s.isHeldStoreRetryPending());
    other.reset();
    loop.advance(25);
    settle();
    EXPECT_EQ(opens, 3);
    s.learningSurfaceAppeared();
    settle();
    EXPECT_EQ(opens, 4);
    EXPECT_EQ(s.state(), State::available());
    EXPECT_FALSE(s.isStoreHeldByAnotherCopy());
    EXPECT_FALSE(s.isHeldStoreRetryPending());
}

TEST_F(LearningServiceTest, AFileThatCannotBeOpenedIsUnavailableWithItsFilesOnRecord)
{
    // A database from no build this one knows how to migrate.
    ASSERT_TRUE(QDir().mkpath(QFileInfo(location()).path()));
    {
        core::SQLiteDatabase db(location());
        db.exec(QStringLiteral("CREATE TABLE t (x); PRAGMA user_version = -4;"));
    }
    LearningService& s = make();
    settle();
    EXPECT_EQ(s.state().kind, State::Kind::unavailable);
    EXPECT_FALSE(s.isStoreHeldByAnotherCopy());
    EXPECT_TRUE(s.unavailableStoreHasFiles());
    EXPECT_TRUE(s.hasLearnedData());

    // Clearing erases the files and opens a fresh store over them.
    EXPECT_EQ(clear(), LearningStore::ClearOutcome::cleared());
    EXPECT_EQ(s.state(), State::available());
    EXPECT_FALSE(s.unavailableStoreHasFiles());
}

TEST_F(LearningServiceTest, SnapshotsAreBuiltOncePerKeyAndStaleBuildsAreDropped)
{
    appState.setCurrentBundleID(QStringLiteral("com.example.notes"));
    LearningService& s = make();
    settle();
    seed({stablePhrase(1, QStringLiteral("looking forward to hearing from you")),
          stablePhrase(2, QStringLiteral("let me know if you have any questions"))});
    std::vector<std::optional<QString>> updates;
    s.onSnapshotsUpdated() = [&](const std::optional<QString>& b) { updates.push_back(b); };

    EXPECT_TRUE(s.phraseIndex(kMail).entries().empty());
    EXPECT_TRUE(s.phraseIndex(kMail).entries().empty());
    EXPECT_EQ(s.buildsInFlight(), (std::set<QString>{kMail + "|*"}));
    settle();
    EXPECT_EQ(s.phraseIndex(kMail).entries().size(), 2u);
    EXPECT_EQ(updates, (std::vector<std::optional<QString>>{kMail}));
    EXPECT_TRUE(s.hasCachedVoice(kMail + "|"));

    // No bundle: the empty key, the callback without a bundle.
    (void)s.phraseIndex(std::nullopt);
    EXPECT_EQ(s.buildsInFlight(), (std::set<QString>{"|*"}));
    settle();
    EXPECT_EQ(updates.back(), std::nullopt);

    // A new language builds under its own key and refreshes the languages already cached.
    (void)s.writerVoice(kMail, QStringLiteral("fr"));
    (void)s.writerVoice(kMail, QString());
    EXPECT_EQ(s.buildsInFlight(), (std::set<QString>{kMail + "|fr"}));
    settle();
    EXPECT_TRUE(s.hasCachedVoice(kMail + "|fr"));

    // A build overtaken by an invalidation installs nothing; the old snapshot keeps serving.
    updates.clear();
    s.buildSnapshot(kMail, std::nullopt);
    s.invalidateSnapshots();
    EXPECT_TRUE(s.buildsInFlight().empty());
    seed({stablePhrase(3, QStringLiteral("thanks again for your patience with this"))});
    settle();
    EXPECT_TRUE(updates.empty());
    EXPECT_EQ(s.phraseIndex(kMail).entries().size(), 2u);
}

TEST_F(LearningServiceTest, ForgetAPhraseAndClearAnApplication)
{
    appState.setCurrentBundleID(kMail);
    LearningService& s = make();
    s.setCore(engine);
    settle();
    seed({stablePhrase(1, QStringLiteral("looking forward to hearing from you")),
          stablePhrase(2, QStringLiteral("let me know if you have any questions"))});
    s.recordComposition(composition(QStringLiteral("A composition written in the mail application today.")));
    s.recordComposition(composition(QStringLiteral("Another one written in the notes application."), QStringLiteral("com.example.notes")));
    settleChange();
    (void)s.phraseIndex(kMail);
    settle();
    ASSERT_EQ(s.phraseIndex(kMail).entries().size(), 2u);
    const auto statsBefore = s.stats();

    std::optional<bool> forgot;
    s.forget(1, [&](bool ok) { forgot = ok; });
    settle();
    EXPECT_EQ(forgot, true);
    EXPECT_EQ(s.stats(), statsBefore); // statistics follow the change notice, not the call
    loop.advance(0.5);
    settle();
    EXPECT_NE(s.stats(), statsBefore);
    EXPECT_EQ(s.phraseIndex(kMail).entries().size(), 1u);
    std::optional<std::vector<core::LearnedPhrase>> listed;
    s.phrases(std::nullopt, 1000, [&](std::vector<core::LearnedPhrase> l) { listed = std::move(l); });
    settle();
    ASSERT_TRUE(listed);
    EXPECT_TRUE(std::none_of(listed->begin(), listed->end(), [](const auto& p) { return p.id == 1; }));
    EXPECT_TRUE(std::any_of(listed->begin(), listed->end(), [](const auto& p) { return p.id == 2; }));

    std::optional<std::int64_t> count;
    s.compositionCount(kMail, [&](std::int64_t n) { count = n; });
    settle();
    EXPECT_EQ(count, 1);
    std::optional<bool> cleared;
    s.clear(kMail, [&](bool ok) { cleared = ok; });
    settleChange();
    EXPECT_EQ(cleared, true);
    s.compositionCount(kMail, [&](std::int64_t n) { count = n; });
    settle();
    EXPECT_EQ(count, 0);
    s.compositionCount(QStringLiteral("com.example.notes"), [&](std::int64_t n) { count = n; });
    settle();
    EXPECT_EQ(count, 1);
}

TEST_F(LearningServiceTest, WithoutAStoreOperationsAnswerAtOnce)
{
    settings.setLearningEnabled(false);
    LearningService& s = make();
    std::optional<bool> forgot, cleared;
    std::optional<std::int64_t> count;
    std::optional<std::size_t> listed;
    std::optional<core::RecentContextBlock> block;
    s.forget(1, [&](bool ok) { forgot = ok; });
    s.clear(kMail, [&](bool ok) { cleared = ok; });
    s.compositionCount(kMail, [&](std::int64_t n) { count = n; });
    s.phrases(std::nullopt, 10, [&](std::vector<core::LearnedPhrase> l) { listed = l.size(); });
    s.recentContext(kMail, std::nullopt, QStringLiteral("text"), QString(), [&](const core::RecentContextBlock& b) { block = b; });
    EXPECT_EQ(forgot, false);
    EXPECT_EQ(cleared, false);
    EXPECT_EQ(count, 0);
    EXPECT_EQ(listed, 0u);
    EXPECT_EQ(block, core::RecentContextBlock::empty());
    s.discardMigrationMarker();
}

TEST_F(LearningServiceTest, RecentContextIsOffByDefaultAndDroppedWhenLearningStops)
{
    LearningService& s = make();
    settle();
    for (int i = 0; i < 3; ++i) {
        loop.manualClock().setWallSeconds(wallNow() + 3600);
        s.recordComposition(composition(QStringLiteral("The quarterly budget review covers hiring and travel plans in detail.")));
    }
    settleChange();
    loop.manualClock().setWallSeconds(wallNow() + 3600);

    std::vector<core::RecentContextBlock> blocks;
    auto ask = [&] {
        s.recentContext(kMail, std::nullopt, QStringLiteral("About the quarterly budget review and travel"),
                        QStringLiteral("current"), [&](const core::RecentContextBlock& b) { blocks.push_back(b); });
    };
    ask();
    ASSERT_EQ(blocks.size(), 1u); // switched off by default: answered within the call
    EXPECT_TRUE(blocks.back().isEmpty());

    settings.setLearningRecentContext(true);
    ask();
    EXPECT_EQ(blocks.size(), 1u);
    settle();
    ASSERT_EQ(blocks.size(), 2u);
    EXPECT_FALSE(blocks.back().isEmpty());

    ask();
    settings.setLearningEnabled(false);
    loop.runUntilIdle();
    settle();
    ASSERT_EQ(blocks.size(), 3u);
    EXPECT_TRUE(blocks.back().isEmpty());
}

TEST_F(LearningServiceTest, ClearAllFromAnOpenStoreWithEachOutcome)
{
    appState.setCurrentBundleID(kMail);
    LearningService& s = make();
    s.setCore(engine);
    settle();
    const auto fill = [&] {
        s.recordComposition(composition(QStringLiteral("Let us review the budget numbers together soon.")));
        settleChange();
    };

    // Cleared: the engine loses the lexicon at once; the numbers follow the store's notice.
    fill();
    std::vector<std::optional<QString>> updates;
    s.onSnapshotsUpdated() = [&](const std::optional<QString>& b) { updates.push_back(b); };
    EXPECT_EQ(clear(), LearningStore::ClearOutcome::cleared());
    EXPECT_TRUE(engine->lexicons.back().isEmpty());
    EXPECT_FALSE(updates.empty());
    EXPECT_EQ(updates.front(), kMail);
    loop.advance(0.5);
    settle();
    EXPECT_EQ(s.stats().compositionCount, 0);
    EXPECT_EQ(s.state(), State::available());

    // Files remain: a quarantine copy that cannot be removed.
    fill();
    const QString stuck = QFileInfo(location()).dir().filePath(QStringLiteral("learning.corrupt-13.sqlite/x"));
    ASSERT_TRUE(QDir().mkpath(stuck));
    EXPECT_EQ(clear(), LearningStore::ClearOutcome::failed(Failure::filesRemain));
    QDir(QFileInfo(stuck).path()).removeRecursively();

    // Busy: another connection holds the write lock; the data stays and is served again.
    fill();
    const std::size_t lexiconPushes = engine->lexicons.size();
    onDatabase([](core::SQLiteDatabase& db) { db.exec(QStringLiteral("PRAGMA busy_timeout = 0;")); });
    {
        core::SQLiteDatabase other(location());
        other.exec(QStringLiteral("BEGIN IMMEDIATE;"));
        std::optional<LearningStore::ClearOutcome> outcome;
        s.clearAllLearnedData([&](LearningStore::ClearOutcome o) { outcome = o; });
        s.store()->queue().drain();
        other.exec(QStringLiteral("ROLLBACK;"));
        settle();
        EXPECT_EQ(outcome, LearningStore::ClearOutcome::failed(Failure::storeBusy));
    }
    EXPECT_EQ(s.stats().compositionCount, 1);
    EXPECT_GE(engine->lexicons.size(), lexiconPushes + 2); // emptied, then refreshed
    EXPECT_TRUE(s.hasCachedIndex(kMail));

    // Closed: the service lets go of the store and opens a new one.
    auto closed = s.store();
    closed->close();
    EXPECT_EQ(clear(), LearningStore::ClearOutcome::failed(Failure::storeClosed));
    EXPECT_NE(s.store(), closed);
    EXPECT_EQ(s.state(), State::available());
    EXPECT_EQ(s.stats().compositionCount, 1);
}

TEST_F(LearningServiceTest, ClearAllWithoutAnOpenStore)
{
    // Busy: another copy holds the lock; nothing is erased or reopened.
    {
        auto other = core::testing::openStore(location());
        LearningService& s = make();
        settle();
        ASSERT_TRUE(s.isStoreHeldByAnotherCopy());
        EXPECT_EQ(clear(), LearningStore::ClearOutcome::failed(Failure::storeBusy));
        EXPECT_TRUE(s.unavailableStoreHasFiles());
        EXPECT_EQ(s.unavailableStoreSizeBytes(), LearningStore::diskUsage(location()));
        EXPECT_FALSE(s.store());
        service.reset();
    }
    // Disk not writable: the lock file cannot be taken at all.
    QFile::remove(location() + QStringLiteral(".lock"));
    ASSERT_TRUE(QDir().mkpath(location() + QStringLiteral(".lock")));
    LearningService& s = make();
    settle();
    ASSERT_EQ(s.state().kind, State::Kind::unavailable);
    EXPECT_FALSE(s.isStoreHeldByAnotherCopy());
    EXPECT_EQ(clear(), LearningStore::ClearOutcome::failed(Failure::diskNotWritable));
    EXPECT_EQ(s.state().kind, State::Kind::unavailable);

    // Once the lock can be taken, the files go and a fresh store opens.
    ASSERT_TRUE(QDir(location() + QStringLiteral(".lock")).removeRecursively());
    EXPECT_EQ(clear(), LearningStore::ClearOutcome::cleared());
    EXPECT_EQ(s.state(), State::available());
}

TEST_F(LearningServiceTest, OfferStates)
{
    LearningService& s = make();
    settle();
    const double now = wallNow();
    struct Case {
        const char* name;
        SeedPhrase phrase;
        bool learningOn, recallOn, voiceOn;
        LearningService::OfferState expected;
    };
    using O = LearningService::OfferState;
    const QString recallable = QStringLiteral("looking forward to hearing from you");
    const auto p = [&](const QString& text, std::int64_t count, std::int64_t days, const QString& kind = QStringLiteral("phrase")) {
        SeedPhrase s;
        s.id = 1;
        s.text = text;
        s.count = count;
        s.distinctDays = days;
        s.lastSeen = now - 60;
        s.kind = kind;
        return s;
    };
    const std::vector<Case> cases{
        {"stable", p(recallable, 6, 3), true, true, true, O::offered},
        {"not stable yet", p(recallable, 2, 1), true, true, true, O::learning},
        {"learning off, stable", p(recallable, 6, 3), false, true, true, O::notSuggested},
        {"learning off, unstable", p(recallable, 1, 1), false, true, true, O::learning},
        {"unknown kind", p(recallable, 6, 3, QStringLiteral("unknown")), true, true, true, O::notSuggested},
        {"recall and voice off", p(recallable, 6, 3), true, false, false, O::notSuggested},
        {"voice alone", p(recallable, 6, 3), true, false, true, O::offered},
        {"too short for either", p(QStringLiteral("ok thanks"), 6, 3), true, true, true, O::notSuggested},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        settings.setLearningRecallEnabled(c.recallOn);
        settings.setLearningVoiceEnabled(c.voiceOn);
        settings.setLearningEnabled(c.learningOn);
        settle();
        onDatabase([](core::SQLiteDatabase& db) { db.exec(QStringLiteral("DELETE FROM phrases;")); });
        seed({c.phrase});
        std::vector<core::LearnedPhrase> list;
        s.phrases(std::nullopt, 10, [&](std::vector<core::LearnedPhrase> l) { list = std::move(l); });
        settle();
        ASSERT_EQ(list.size(), 1u);
        EXPECT_EQ(s.offerState(list.front()), c.expected);
    }
}

TEST_F(LearningServiceTest, ObserversHearOnlyRealChangesAndTheOptOutListFollowsOverrides)
{
    LearningService& s = make();
    int coreChanges = 0, stateChanges = 0;
    auto a = s.observe(LearningService::Property::core, [&] { ++coreChanges; });
    auto b = s.observe(LearningService::Property::state, [&] { ++stateChanges; });
    s.setCore(engine);
    s.setCore(engine);
    EXPECT_EQ(coreChanges, 1);
    settle();
    EXPECT_EQ(stateChanges, 1);
    s.openStore();
    s.refreshStateFromStore();
    EXPECT_EQ(stateChanges, 1);
    EXPECT_FALSE(engine->optOuts.empty()); // pushed after the open

    styles.setOverrideToggle(kMail, QStringLiteral("Mail"), WritingConfigStore::ToggleField::disableLearning, false, true);
    settle();
    EXPECT_EQ(engine->optOuts.back(), (QSet<QString>{kMail}));
    EXPECT_TRUE(s.isLearningDisabled(kMail));
    EXPECT_FALSE(s.isLearningDisabled(QStringLiteral("com.example.notes")));
    EXPECT_FALSE(s.isLearningDisabled(std::nullopt));
}

// A quitting program lets the service go while its store still opens on a pool thread, and the loop
// goes right after it: the open's answer must not be posted to a loop that may no longer exist.
TEST_F(LearningServiceTest, WorkFinishingAfterTheServiceIsGonePostsNothingToTheLoop)
{
    make();
    loop.runUntilIdle();
    service.reset();
    ASSERT_TRUE(runJobs());
    EXPECT_EQ(opens, 1);
    EXPECT_EQ(loop.runUntilIdle(), 0);
}

} // namespace
} // namespace qb::app::testing

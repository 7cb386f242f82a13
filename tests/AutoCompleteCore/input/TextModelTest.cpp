#include "AutoCompleteCore/input/TextComparison.h"
#include "AutoCompleteCore/input/TextModel.h"
#include "Base/runtime/ManualMainLoop.h"

#include <gtest/gtest.h>

namespace qb::core {
namespace {

class TextModelTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        TextModel::Environment env;
        env.isTextAuthoritySurface = [this](const std::optional<QString>&) { return authority; };
        env.currentBundleID = [] { return std::optional<QString>(QStringLiteral("app")); };
        env.hasActiveTextField = [] { return true; };
        env.hasEventTap = [] { return true; };
        env.isInsertingSuggestion = [] { return false; };
        env.currentBundleID = [this] { return bundle; };
        env.readCurrentTextField = [this](std::function<void(std::optional<TextFieldInfo>)> then) {
            ++reads;
            if (holdReads) {
                held.push_back(std::move(then));
                return;
            }
            then(fieldNow());
        };
        env.cancelStaleState = [this] { ++cancels; };
        model.setEnvironment(env);
    }

    // A confirmed record: a typed tail of six or more characters adopted mid-typing, then folded
    // in by a snapshot that equals it.
    void confirm(const QString& confirmed, const QString& tail = {})
    {
        model.reset();
        model.pendingTail = confirmed;
        model.observeSnapshot(confirmed, std::nullopt);
        model.observeSnapshot(confirmed, std::nullopt);
        ASSERT_EQ(model.confirmedTextBefore(), confirmed);
        model.pendingTail = tail;
    }

    TextFieldInfo fieldNow() const
    {
        TextFieldInfo info;
        info.bundleID = QStringLiteral("app");
        info.textContent = fieldText;
        info.cursorPosition = fieldText.size();
        return info;
    }

    base::ManualMainLoop loop;
    TextModel model{loop};
    bool authority = true;
    std::optional<QString> bundle = QStringLiteral("app");
    QString fieldText;
    int reads = 0;
    int cancels = 0;
    // Reads answered when the test chooses (a field that answers late).
    bool holdReads = false;
    std::vector<std::function<void(std::optional<TextFieldInfo>)>> held;
};

TEST_F(TextModelTest, LaggingSnapshotTolerancePendingTailConfirmation)
{
    confirm(QStringLiteral("Hello!"), QStringLiteral(" wor"));
    model.observeSnapshot(QStringLiteral("Hello! wo"), std::nullopt);
    EXPECT_EQ(model.pendingTail, QStringLiteral(" wor"));
    model.observeSnapshot(QStringLiteral("Hello! wor"), std::nullopt);
    EXPECT_EQ(model.confirmedTextBefore(), QStringLiteral("Hello! wor"));
    EXPECT_TRUE(model.pendingTail.isEmpty());
}

TEST_F(TextModelTest, ThreeContradictionsInARowInvalidateButLateReadsAreExcused)
{
    confirm(QStringLiteral("Hello!"), QStringLiteral(" w"));
    model.lastRecordedKeystrokeSeq = 10;
    model.observeSnapshot(QStringLiteral("Help"), 12);
    model.observeSnapshot(QStringLiteral("Help"), 9); // late: excused, not counted
    model.observeSnapshot(QStringLiteral("Help"), 12);
    EXPECT_EQ(model.confidence(), TextModel::Confidence::confirmed);
    model.observeSnapshot(QStringLiteral("Help"), 12);
    EXPECT_EQ(model.confidence(), TextModel::Confidence::unknown);
    EXPECT_EQ(cancels, 1);
    EXPECT_TRUE(model.hasPendingTruthProbe());
}

TEST_F(TextModelTest, MidTypingReadNeedsSixCharactersWithAVisibleOne)
{
    struct Case {
        QString tail;
        QString snapshot;
        bool adopts;
    };
    const Case cases[] = {
        {QStringLiteral("quick"), QStringLiteral("The quick"), false},
        {QStringLiteral("quick "), QStringLiteral("The quick "), true},
        {QStringLiteral("      "), QStringLiteral("The       "), false},
    };
    for (const Case& c : cases) {
        model.reset();
        model.pendingTail = c.tail;
        model.observeSnapshot(c.snapshot, std::nullopt);
        EXPECT_EQ(model.confidence() == TextModel::Confidence::confirmed, c.adopts) << qPrintable(c.tail);
        if (c.adopts) {
            EXPECT_EQ(model.confirmedTextBefore(), QStringLiteral("The "));
        }
    }
}

TEST_F(TextModelTest, QuietReadsAreAdoptedProvisionallyAndBackOff)
{
    fieldText = QStringLiteral("Dear Anna, ");
    model.scheduleTruthProbe(true);
    loop.advance(0.35);
    EXPECT_EQ(model.confidence(), TextModel::Confidence::unknown); // first read is only a candidate
    loop.advance(0.35);
    EXPECT_EQ(model.confidence(), TextModel::Confidence::provisional);
    EXPECT_FALSE(model.reconcileCompletion(QStringLiteral("how"), QStringLiteral("Dear Anna, ")));
    model.observeSnapshot(QStringLiteral("Dear Anna, "), std::nullopt);
    EXPECT_EQ(model.confidence(), TextModel::Confidence::confirmed);

    // A field that never settles: 8 runs, then the series stops.
    model.reset();
    reads = 0;
    int tick = 0;
    model.setEnvironment([&] {
        TextModel::Environment env;
        env.isTextAuthoritySurface = [](const std::optional<QString>&) { return true; };
        env.currentBundleID = [] { return std::optional<QString>(QStringLiteral("app")); };
        env.hasActiveTextField = [] { return true; };
        env.hasEventTap = [] { return true; };
        env.readCurrentTextField = [&](std::function<void(std::optional<TextFieldInfo>)> then) {
            ++reads;
            TextFieldInfo info;
            info.bundleID = QStringLiteral("app");
            info.textContent = QString::number(++tick);
            info.cursorPosition = info.textContent->size();
            then(info);
        };
        return env;
    }());
    model.scheduleTruthProbe(true);
    loop.advance(60);
    EXPECT_EQ(reads, 8);
    EXPECT_FALSE(model.hasPendingTruthProbe());
}

TEST_F(TextModelTest, ProbeWaitsWhileTheUserTypes)
{
    fieldText = QStringLiteral("abc");
    model.lastPrintableKeystrokeAt = loop.now() + 0.2; // still typing when the probe runs
    model.scheduleTruthProbe(true);
    loop.advance(0.35);
    EXPECT_EQ(reads, 0);
    EXPECT_EQ(model.truthProbeAttempts(), 1);
}

// The probe's read runs off the main thread. What it answers counts only if nothing it could have
// missed happened while it was out; otherwise the probe reads again, and a reset drops it for good.
TEST_F(TextModelTest, AProbeReadAnsweredAfterTheFieldMovedOnIsNotAdopted)
{
    fieldText = QStringLiteral("Dear Anna, ");
    model.scheduleTruthProbe(true);
    loop.advance(0.35); // the first read makes the candidate
    ASSERT_EQ(model.confidence(), TextModel::Confidence::unknown);

    struct Case {
        const char* name;
        std::function<void()> whileOut;
        bool probesAgain;
    };
    const Case cases[] = {
        {"a printable key", [&] { model.lastPrintableKeystrokeAt = loop.now(); ++model.lastRecordedKeystrokeSeq; }, true},
        {"a forward delete", [&] { model.lastUserEditIntentAt = loop.now(); }, true},
        {"an insertion", [&] { model.recordInsertedText(QStringLiteral("x")); }, true},
        {"another application", [&] { bundle = QStringLiteral("other"); }, true},
        {"a new field", [&] { model.reset(); }, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        bundle = QStringLiteral("app");
        model.reset();
        model.scheduleTruthProbe(true);
        loop.advance(0.35);
        ASSERT_EQ(model.confidence(), TextModel::Confidence::unknown);
        holdReads = true;
        loop.advance(0.35 * 1.6 + 0.001);
        ASSERT_EQ(held.size(), 1u) << "the second read is out";
        EXPECT_TRUE(model.hasPendingTruthProbe());
        c.whileOut();
        holdReads = false;
        auto answer = std::move(held.front());
        held.clear();
        answer(fieldNow()); // the field as the read found it: what the candidate read
        EXPECT_EQ(model.confidence(), TextModel::Confidence::unknown) << "a stale answer was adopted";
        EXPECT_EQ(model.hasPendingTruthProbe(), c.probesAgain);
    }

    // The same answer with nothing in between is adopted.
    bundle = QStringLiteral("app");
    model.reset();
    model.scheduleTruthProbe(true);
    loop.advance(0.35);
    holdReads = true;
    loop.advance(0.35 * 1.6 + 0.001);
    ASSERT_EQ(held.size(), 1u);
    holdReads = false;
    auto answer = std::move(held.front());
    held.clear();
    answer(fieldNow());
    EXPECT_EQ(model.confidence(), TextModel::Confidence::provisional);
}

TEST_F(TextModelTest, ReconcileTrimsDropsAndFoldsApostrophes)
{
    struct Case {
        QString record;
        QString completion;
        QString context;
        std::optional<std::pair<QString, QString>> expected;
    };
    const Case cases[] = {
        {QStringLiteral("Hello wor"), QStringLiteral("rld and more"), QStringLiteral("Hello wo"),
         std::make_pair(QStringLiteral("ld and more"), QStringLiteral("Hello wor"))},
        {QStringLiteral("Hello wor"), QStringLiteral("nderful"), QStringLiteral("Hello wo"), std::nullopt},
        {QStringLiteral("Hello wor"), QStringLiteral("r"), QStringLiteral("Hello wo"), std::nullopt},
        {QStringLiteral("it'"), QStringLiteral("’s fine"), QStringLiteral("it"), std::make_pair(QStringLiteral("s fine"), QStringLiteral("it'"))},
        {QStringLiteral("Same"), QStringLiteral(" text"), QStringLiteral("Same"), std::make_pair(QStringLiteral(" text"), QStringLiteral("Same"))},
    };
    for (const Case& c : cases)
        EXPECT_EQ(TextModel::trimStaleHead(c.completion, c.context, c.record), c.expected) << qPrintable(c.completion);
    model.reset();
    EXPECT_FALSE(model.reconcileCompletion(QStringLiteral("x"), QStringLiteral("y"))); // unverified
}

TEST_F(TextModelTest, InsertedTextAppendsOrDropsTheRecord)
{
    confirm(QStringLiteral("Hello!"));
    model.recordInsertedText(QStringLiteral("a\tb"));
    EXPECT_EQ(model.confirmedTextBefore(), QStringLiteral("Hello!a b"));
    model.recordInsertedText(QStringLiteral("line\nbreak"));
    EXPECT_EQ(model.confidence(), TextModel::Confidence::unknown);
    EXPECT_TRUE(model.hasPendingTruthProbe());
}

TEST_F(TextModelTest, StaleReplaySwallowedTwelveTimesWithoutARecord)
{
    loop.advance(3.5);
    const std::optional<QString> anchor = QStringLiteral("Hello world");
    int swallowed = 0;
    for (int i = 0; i < 12; ++i)
        swallowed += model.shouldSwallowStaleReplay(QStringLiteral("Hello wo"), anchor);
    EXPECT_EQ(swallowed, 12);
    EXPECT_FALSE(model.shouldSwallowStaleReplay(QStringLiteral("Hello wo"), anchor));
    EXPECT_TRUE(model.shouldSwallowStaleReplay(QStringLiteral("Hello wo"), anchor));
    EXPECT_FALSE(model.shouldSwallowStaleReplay(QStringLiteral("Hello xx"), anchor)); // not a truncation
    model.lastUserEditIntentAt = loop.now();
    EXPECT_FALSE(model.shouldSwallowStaleReplay(QStringLiteral("Hello wo"), anchor));
}

TEST_F(TextModelTest, StaleReplayIsOnlyAskedOnTextAuthoritySurfaces)
{
    loop.advance(3.5);
    const std::optional<QString> anchor = QStringLiteral("Hello world");
    // An ordinary field whose user deleted back into the anchor gets a fresh request.
    EXPECT_FALSE(model.requestIsStaleReplay(false, QStringLiteral("Hello wo"), anchor));
    EXPECT_TRUE(model.requestIsStaleReplay(true, QStringLiteral("Hello wo"), anchor));
}

TEST_F(TextModelTest, BackspaceStopsAtALineFeed)
{
    confirm(QStringLiteral("line 1\n"));
    EXPECT_FALSE(model.removeLastTypedCharacter());
    model.pendingTail = QStringLiteral("ab");
    EXPECT_TRUE(model.removeLastTypedCharacter());
    EXPECT_EQ(model.pendingTail, QStringLiteral("a"));
}

TEST(TextComparison, Helpers)
{
    using namespace textcmp;
    EXPECT_EQ(normalizedComparisonText(QStringLiteral("don’t “go”")), QStringLiteral("don't \"go\""));
    EXPECT_TRUE(hasPrefixFoldingApostrophes(QStringLiteral("don’t"), QStringLiteral("don'")));
    EXPECT_FALSE(hasPrefixFoldingApostrophes(QStringLiteral("don’t"), QStringLiteral("don‘")));
    EXPECT_EQ(trailingWhitespaceCount(QStringLiteral("a \t\n")), 3);
    EXPECT_EQ(trailingWhitespaceCount(QStringLiteral("a\r")), 0);
    EXPECT_TRUE(tailsAgree(QStringLiteral("lo world"), QStringLiteral("Hello world  ")));
    EXPECT_TRUE(tailsAgree(QStringLiteral("world\u00A0"), QStringLiteral("world ")));
    EXPECT_FALSE(tailsAgree(QStringLiteral("worlds"), QStringLiteral("Hello world")));
    EXPECT_EQ(unicodeScalarCodes(QStringLiteral("é"), 0), QStringLiteral("U+00E9"));
    EXPECT_EQ(unicodeScalarCodes(QStringLiteral("a"), 1), QStringLiteral("∅"));
}

} // namespace
} // namespace qb::core

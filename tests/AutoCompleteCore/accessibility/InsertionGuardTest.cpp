#include "WatcherFixture.h"

namespace qb::core {
namespace {

using platform::sim::SimApplication;
using platform::sim::SimElement;
using Identity = AccessibilityService::LogicalFieldIdentity;
using Target = AccessibilityService::DivergenceTarget;

const QString kChat = QStringLiteral("com.example.Chat");

class InsertionGuardTest : public test::WatcherFixture {
protected:
    void SetUp() override
    {
        app = &desk.addApplication(kChat, QStringLiteral("Messages"));
        desk.addWindow(*app, QStringLiteral("Messages"), QRectF(100, 100, 600, 400));
        composer = &addField(*app, QStringLiteral("composer"), QRectF(120, 400, 400, 60));
        desk.activate(*app);
        desk.focus(*composer);
        startService();
        shownField = service->lastLogicalFieldIdentity();
        ASSERT_TRUE(shownField);
    }

    // Runs the loop until the outcome comes (at once for the setter route and every refusal).
    InsertionOutcome insertNow(const QString& text, const std::optional<QString>& shownBundle, std::optional<quint64> seq,
                               std::optional<Identity> expected)
    {
        auto outcome = std::make_shared<std::optional<InsertionOutcome>>();
        (void)service->insertText(text, shownBundle, seq, expected, [outcome](const InsertionOutcome& o) { *outcome = o; });
        for (int i = 0; i < 300 && !*outcome; ++i)
            loop.advance(0.01);
        return outcome->value_or(InsertionOutcome{true, true, -1.0});
    }
    InsertionOutcome accept(const QString& text, std::optional<Identity> expected)
    {
        return insertNow(text, kChat, keystrokeSequence, expected);
    }

    SimApplication* app = nullptr;
    SimElement* composer = nullptr;
    std::optional<Identity> shownField;
};

TEST_F(InsertionGuardTest, InsertsIntoTheFieldTheSuggestionWasShownFor)
{
    EXPECT_EQ(accept(QStringLiteral("hello"), shownField), (InsertionOutcome{true, false, std::nullopt}));
    EXPECT_EQ(desk.fieldState(*composer).text, QStringLiteral("hello"));
}

TEST_F(InsertionGuardTest, RefusesWhenAnotherApplicationIsInFront)
{
    SimElement& notes = desk.openField(QStringLiteral("com.example.Notes"), QStringLiteral("Notes"));
    loop.runUntilIdle();
    EXPECT_EQ(accept(QStringLiteral("hello"), shownField), InsertionOutcome::refusal());
    EXPECT_TRUE(desk.fieldState(notes).text.isEmpty());
    EXPECT_TRUE(desk.fieldState(*composer).text.isEmpty());
}

TEST_F(InsertionGuardTest, RefusesWhenFocusMovedToAnotherField)
{
    SimElement& search = addField(*app, QStringLiteral("search"), QRectF(120, 150, 200, 24), QStringLiteral("AXTextField"));
    desk.focus(search);
    loop.runUntilIdle();
    EXPECT_EQ(accept(QStringLiteral("hello"), shownField), InsertionOutcome::refusal());
    EXPECT_TRUE(desk.fieldState(search).text.isEmpty());
}

TEST_F(InsertionGuardTest, RefusesASecureFieldOfTheSameApplication)
{
    // A native password field has no logical identity, so only the secure test stands between
    // the accept and the password.
    SimElement& password = addField(*app, QString(), QRectF(120, 200, 200, 24), QStringLiteral("AXTextField"), true);
    desk.focus(password);
    loop.runUntilIdle();
    EXPECT_EQ(accept(QStringLiteral("hello"), std::nullopt), InsertionOutcome::refusal());
    EXPECT_TRUE(desk.fieldState(password).text.isEmpty());
}

// A field whose kind cannot be read may be a password field: nothing goes in until it can.
TEST_F(InsertionGuardTest, RefusesAFieldWhoseKindCannotBeReadUntilItCan)
{
    for (const QString& attribute : {QStringLiteral("AXRole"), QStringLiteral("AXSubrole")}) {
        SCOPED_TRACE(attribute.toStdString());
        composer->quirks.failingAttributes = {attribute};
        EXPECT_EQ(accept(QStringLiteral("hello"), std::nullopt), InsertionOutcome::refusal());
        EXPECT_TRUE(desk.fieldState(*composer).text.isEmpty());
    }
    composer->quirks.failingAttributes.clear();
    EXPECT_EQ(accept(QStringLiteral("hello"), std::nullopt), (InsertionOutcome{true, false, std::nullopt}));
    EXPECT_EQ(desk.fieldState(*composer).text, QStringLiteral("hello"));
}

// An application busy for a moment (as right after a paste) does not answer what kind of field
// holds the focus: the guard reads again a little later instead of losing the user's accept, for
// each attribute the kind is read from; a keystroke meanwhile still makes the accept stale.
TEST_F(InsertionGuardTest, ReadsAFieldWhoseKindWasBrieflyUnreadableAgainBeforeDeciding)
{
    const QString attributes[] = {QStringLiteral("AXRole"), QStringLiteral("AXSubrole")};
    QString expected;
    for (const QString& attribute : attributes) {
        SCOPED_TRACE(attribute.toStdString());
        composer->quirks.failingAttributes = {attribute};
        std::vector<InsertionOutcome> outcomes;
        (void)service->insertText(QStringLiteral("hello"), kChat, keystrokeSequence, std::nullopt,
                                  [&outcomes](const InsertionOutcome& o) { outcomes.push_back(o); });
        loop.advance(0.1);
        EXPECT_TRUE(outcomes.empty()) << "decided while the field's kind could not be read";
        composer->quirks.failingAttributes.clear(); // the application answers again
        for (int i = 0; i < 300 && outcomes.empty(); ++i)
            loop.advance(0.01);
        ASSERT_EQ(outcomes.size(), 1u);
        EXPECT_EQ(outcomes.front(), (InsertionOutcome{true, false, std::nullopt}));
        expected += QStringLiteral("hello");
        EXPECT_EQ(desk.fieldState(*composer).text, expected);
    }

    composer->quirks.failingAttributes = {QStringLiteral("AXRole")};
    std::vector<InsertionOutcome> outcomes;
    (void)service->insertText(QStringLiteral("hello"), kChat, keystrokeSequence, std::nullopt,
                              [&outcomes](const InsertionOutcome& o) { outcomes.push_back(o); });
    loop.advance(0.1);
    ++keystrokeSequence; // the user typed on while the application was busy
    composer->quirks.failingAttributes.clear();
    for (int i = 0; i < 300 && outcomes.empty(); ++i)
        loop.advance(0.01);
    ASSERT_EQ(outcomes.size(), 1u);
    EXPECT_EQ(outcomes.front(), InsertionOutcome::refusal());
    EXPECT_EQ(desk.fieldState(*composer).text, expected);
}

// A stop (Pause) while the guard waits to read the kind again ends that accept, refused; nothing
// of it goes in after a later start.
TEST_F(InsertionGuardTest, AnAcceptWaitingToReadItsFieldsKindEndsRefusedWhenTheServiceStops)
{
    composer->quirks.failingAttributes = {QStringLiteral("AXRole")};
    std::vector<InsertionOutcome> outcomes;
    (void)service->insertText(QStringLiteral("hello"), kChat, keystrokeSequence, std::nullopt,
                              [&outcomes](const InsertionOutcome& o) { outcomes.push_back(o); });
    loop.advance(0.1);
    ASSERT_TRUE(outcomes.empty());
    service->stop();
    composer->quirks.failingAttributes.clear();
    service->start();
    for (int i = 0; i < 300; ++i)
        loop.advance(0.01);
    ASSERT_EQ(outcomes.size(), 1u);
    EXPECT_EQ(outcomes.front(), InsertionOutcome::refusal());
    EXPECT_TRUE(desk.fieldState(*composer).text.isEmpty());
}

TEST_F(InsertionGuardTest, RefusesAStaleAccept)
{
    const quint64 atPress = keystrokeSequence;
    ++keystrokeSequence; // the user typed on after pressing accept
    EXPECT_EQ(insertNow(QStringLiteral("hello"), kChat, atPress, shownField), InsertionOutcome::refusal());
    EXPECT_TRUE(desk.fieldState(*composer).text.isEmpty());
}

TEST_F(InsertionGuardTest, WithoutBundleScopeTheWatchedPidDecides)
{
    desk.openField(QStringLiteral("com.example.Notes"), QStringLiteral("Notes"));
    // No activation delivered yet: the watcher still watches the chat application.
    EXPECT_EQ(insertNow(QStringLiteral("hello"), std::nullopt, std::nullopt, std::nullopt), InsertionOutcome::refusal());
}

TEST(DivergenceTargetTest, ComparesPidRoleDomIdentifierAndHorizontalGeometry)
{
    Identity id;
    id.pid = 5;
    id.role = QStringLiteral("AXTextArea");
    id.domIdentifier = QStringLiteral("composer");
    id.textAreaX = 100;
    id.textAreaWidth = 300;
    auto target = [](std::optional<qint32> pid, AttributeEvidence<QString> dom, QRectF bounds) {
        Target t;
        t.pid = pid;
        t.role = QStringLiteral("AXTextArea");
        t.domIdentifier = std::move(dom);
        t.bounds = bounds;
        return t;
    };
    const auto present = AttributeEvidence<QString>::present(QStringLiteral("composer"));
    EXPECT_FALSE(Target::diverges(id, target(5, present, QRectF(100, 0, 300, 40))));
    EXPECT_FALSE(Target::diverges(id, target(5, present, QRectF(100, 0, 300, 80)))) << "taller is the same field";
    EXPECT_TRUE(Target::diverges(id, target(5, present, QRectF(100, 0, 303, 40))));
    EXPECT_TRUE(Target::diverges(id, target(6, present, QRectF(100, 0, 300, 40))));
    EXPECT_FALSE(Target::diverges(id, target(std::nullopt, present, QRectF(100, 0, 300, 40)))) << "element-blind";
    EXPECT_TRUE(Target::diverges(id, target(5, AttributeEvidence<QString>::absent(), QRectF(100, 0, 300, 40))));
    EXPECT_FALSE(Target::diverges(id, target(5, AttributeEvidence<QString>::unreadable(), QRectF(100, 0, 300, 40))));
    EXPECT_FALSE(Target::diverges(std::nullopt, target(6, present, QRectF())));
    // A frame of no width on either side (a browser's field while it lays it out) tells nothing.
    EXPECT_FALSE(Target::diverges(id, target(5, present, QRectF(20, 0, 1, 40))));
    auto unlaidOut = id;
    unlaidOut.textAreaX = -2;
    unlaidOut.textAreaWidth = 1;
    EXPECT_FALSE(Target::diverges(unlaidOut, target(5, present, QRectF(20, 0, 608, 40))));
    EXPECT_TRUE(Target::diverges(unlaidOut, target(6, present, QRectF(20, 0, 608, 40)))) << "the process still counts";
}

} // namespace
} // namespace qb::core

namespace qb::core {
namespace {

TEST_F(InsertionGuardTest, HelperOwnedFieldIsTrustedOnlyThroughTheFrontmostApplication)
{
    // A web-content helper process without a bundle identity owns the focused field, which sits
    // where the shown field was.
    SimApplication& helper = desk.addApplication(QString(), QStringLiteral("Helper"));
    desk.addWindow(helper, QStringLiteral("content"), QRectF(100, 100, 600, 400));
    SimElement& hosted = addField(helper, QStringLiteral("composer"), QRectF(120, 400, 400, 60));
    app->focused = &hosted;
    const auto outcome = accept(QStringLiteral("hello"), shownField);
    EXPECT_EQ(outcome, (InsertionOutcome{true, true, std::nullopt})) << "element-blind: pasted, not set";
    loop.runUntilIdle();
    EXPECT_EQ(desk.fieldState(hosted).text, QStringLiteral("hello"));
}

} // namespace
} // namespace qb::core

namespace qb::core {
namespace {

// The guard's reads of the focused element and the insertion's own reads run on the reader lane:
// an accept into an application that has not answered them waits for the answers, not the main
// thread; a second accept meanwhile is refused as one in flight; the text goes in once they come.
class InsertionGuardLaneTest : public test::WatcherFixture {
protected:
    void SetUp() override
    {
        holdReads(true);
        openComposer();
        startService();
        shownField = service->lastLogicalFieldIdentity();
        ASSERT_TRUE(shownField);
        answerInPlace = false;
    }
    std::optional<AccessibilityService::LogicalFieldIdentity> shownField;
};

TEST_F(InsertionGuardLaneTest, AnAcceptWaitsForItsReadsOffTheMainThread)
{
    std::vector<InsertionOutcome> outcomes, second;
    const QString chat = QStringLiteral("com.example.Chat");
    service->insertText(QStringLiteral("hello"), chat, keystrokeSequence, shownField,
                        [&outcomes](const InsertionOutcome& o) { outcomes.push_back(o); });
    loop.runUntilIdle();
    EXPECT_TRUE(outcomes.empty()) << "decided without the target's reads";
    EXPECT_FALSE(reads.empty());

    service->insertText(QStringLiteral(" again"), chat, keystrokeSequence, shownField,
                        [&second](const InsertionOutcome& o) { second.push_back(o); });
    EXPECT_EQ(second, std::vector<InsertionOutcome>{InsertionOutcome::refusal()});

    for (int i = 0; i < 100 && outcomes.empty(); ++i) {
        answerAll();
        loop.advance(0.01);
    }
    ASSERT_EQ(outcomes.size(), 1u);
    EXPECT_TRUE(outcomes.front().success);
    EXPECT_EQ(desk.fieldState(*composer).text, QStringLiteral("hello"));
}

} // namespace
} // namespace qb::core

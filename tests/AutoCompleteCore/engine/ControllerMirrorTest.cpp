// Bubble style: the field mirror shows only with a suggestion for the focused field and follows the
// field, one request per field state, and nothing of a suppressed application is ever mirrored.
#include "ControllerScenarioFixture.h"

using namespace qb::core;
using namespace qb::core::testing;

namespace {

class MirrorScenario : public ControllerScenario {
protected:
    void SetUp() override
    {
        openNotes(QStringLiteral("Dear Sam,"));
        start(OverlayMode::bubble);
        ASSERT_EQ(controller->overlayStyle(), OverlayStyle::bubble);
    }

    TextFieldInfo snapshot() { return *service->currentTextFieldInfo(); }
    // The field as it now is, delivered as a text change.
    void deliver() { controller->textChanged(snapshot()); }
    std::size_t requestCount() const { return source->requests.size(); }
};

// Reads handed to the reader lane wait while `holdReads` (an application that does not answer).
class MirrorWithHeldLane : public MirrorScenario {
protected:
    MirrorWithHeldLane() { queueReads(); }
    ~MirrorWithHeldLane() override { service.reset(); }
};

} // namespace

TEST_F(MirrorScenario, OneRequestPerFieldStateWhateverTheVolatileContextDoes)
{
    const auto atFocus = requestCount();

    desk.setText(*field, QStringLiteral("Dear Sam, I"), qb::platform::TextRange{11, 0});
    loop.runUntilIdle();
    EXPECT_TRUE(controller->isFieldMirrorRequestArmed());
    loop.advance(0.2);
    ASSERT_EQ(requestCount(), atFocus + 1);
    EXPECT_TRUE(lastRequest().preEncoded);
    EXPECT_EQ(lastRequest().textBefore, QStringLiteral("Dear Sam, I"));

    // The same state again, with only the volatile window-context hashes moved: no second request.
    windowContext.revision.windowContextHash = 7;
    windowContext.revision.contextTermsHash = 8;
    deliver();
    loop.advance(0.2);
    EXPECT_EQ(requestCount(), atFocus + 1);

    // A change of the stable context is a new state.
    windowContext.revision.stableContextHash = 9;
    deliver();
    loop.advance(0.2);
    EXPECT_EQ(requestCount(), atFocus + 2);

    // The field moves on while a gate blocks, then comes back: the key was cleared, so it is asked again.
    controller->suggestionController().acceptanceCooldownUntil = loop.now() + 10;
    desk.setText(*field, QStringLiteral("Dear Sam, I h"), qb::platform::TextRange{13, 0});
    loop.advance(0.2);
    EXPECT_EQ(requestCount(), atFocus + 2);
    EXPECT_FALSE(controller->lastFieldMirrorRequestKey().has_value());
    controller->suggestionController().acceptanceCooldownUntil.reset();
    desk.setText(*field, QStringLiteral("Dear Sam, I"), qb::platform::TextRange{11, 0});
    loop.advance(0.2);
    EXPECT_EQ(requestCount(), atFocus + 3);
}

TEST_F(MirrorScenario, AResultReplacesTheGhostInsideTheVisibleMirror)
{
    desk.setText(*field, QStringLiteral("Dear Sam, I"), qb::platform::TextRange{11, 0});
    loop.advance(0.2);
    lastRequest().completion(QStringLiteral(" hope"), std::nullopt);
    EXPECT_EQ(mirrorSink.ghost, QStringLiteral(" hope"));
    EXPECT_EQ(state(), PresentationState::shown(OverlayStyle::bubble));

    // Typing through it keeps the rest in the mirror and asks nothing.
    const auto before = requestCount();
    desk.setText(*field, QStringLiteral("Dear Sam, I ho"), qb::platform::TextRange{14, 0});
    loop.advance(0.2);
    EXPECT_EQ(mirrorSink.shows.back().ghost, QStringLiteral("pe"));
    EXPECT_EQ(requestCount(), before);
    EXPECT_EQ(source->typeThroughMatches, 1);
}

TEST_F(MirrorScenario, AWindowMoveInASuppressedApplicationMirrorsNothing)
{
    suppressed = {QStringLiteral("com.example.Vault")};
    controller->suppressedBundleIDs = suppressed;
    qb::platform::sim::SimFieldSpec spec;
    spec.text = QStringLiteral("correct horse battery");
    auto& vault = desk.openField(QStringLiteral("com.example.Vault"), QStringLiteral("Vault"), spec);
    desk.setSelection(vault, {21, 0});
    service->switchToApp(desk.applicationOf(vault).info); // as the engine does on activation
    loop.advance(0.5);
    ASSERT_FALSE(controller->hasActiveTextField());
    mirrorSink.shows.clear();

    auto& window = *desk.applicationOf(vault).windows.front();
    desk.moveWindow(window, window.frame.translated(40, 30));
    loop.advance(1.0); // past the re-anchoring retry
    for (const auto& shown : mirrorSink.shows)
        EXPECT_FALSE(shown.before.contains(QStringLiteral("horse"))) << "the suppressed field was mirrored";
    EXPECT_TRUE(mirrorSink.shows.empty());
}

TEST_F(MirrorScenario, AnUnplaceableMirrorIsReanchoredOnceMore)
{
    // Moves that cannot place the mirror retry once after 0.35 s; a newer move replaces the retry.
    // The mirror follows with its suggestion.
    desk.setText(*field, QStringLiteral("Dear Sam, I"), qb::platform::TextRange{11, 0});
    loop.advance(0.2);
    lastRequest().completion(QStringLiteral(" hope"), std::nullopt);
    ASSERT_TRUE(mirrorSink.visible);
    auto& window = *desk.applicationOf(*field).windows.front();
    mirrorSink.shows.clear();
    desk.moveWindow(window, window.frame.translated(10, 0));
    loop.runUntilIdle();
    const auto first = mirrorSink.shows.size();
    ASSERT_GE(first, 1u);
    loop.advance(0.2);
    desk.moveWindow(window, window.frame.translated(10, 0));
    loop.runUntilIdle();
    const auto second = mirrorSink.shows.size();
    loop.advance(0.3); // 0.5 s after the first move: its retry was replaced
    EXPECT_EQ(mirrorSink.shows.size(), second);
    loop.advance(0.1);
    EXPECT_EQ(mirrorSink.shows.size(), second + 1);
    EXPECT_EQ(mirrorSink.shows.back().ghost, QStringLiteral(" hope"));
}

// A window move re-anchors the mirror from a read on the reader lane: while the lane is busy (earlier
// work waits for the application) the main loop goes on, and an answer asked before a key is not
// mirrored over what the key brings; the retry reads the field again.
TEST_F(MirrorWithHeldLane, AWindowMoveDoesNotHoldTheLoopAndAnAnswerFromBeforeAKeyIsNotMirrored)
{
    desk.setText(*field, QStringLiteral("Dear Sam, I"), qb::platform::TextRange{11, 0});
    loop.advance(0.2);
    lastRequest().completion(QStringLiteral(" hope"), std::nullopt);
    ASSERT_TRUE(mirrorSink.visible);
    auto& window = *desk.applicationOf(*field).windows.front();
    mirrorSink.shows.clear();

    holdReads = true;
    service->updateTextFieldInfoBuilder([](TextFieldInfoBuilder&) {}); // work the lane has not done yet
    ASSERT_TRUE(returnsWhileTheLaneHolds([&] {
        desk.moveWindow(window, window.frame.translated(10, 0));
        loop.runUntilIdle();
    })) << "the re-anchoring waited for the reader lane";
    ASSERT_GT(held.size(), 1u) << "the re-anchoring's read is out";
    EXPECT_TRUE(mirrorSink.shows.empty());

    tapGate->recordKeystroke(true, KeyClass::characterKey, loop.now());
    answerHeldReads();
    EXPECT_TRUE(mirrorSink.shows.empty()) << "an answer asked before the key was mirrored";
    loop.advance(0.35);
    ASSERT_EQ(mirrorSink.shows.size(), 1u);
    EXPECT_EQ(mirrorSink.shows.back().ghost, QStringLiteral(" hope"));
}

// The focus moves from a field with an inline suggestion to a field of the same window whose caret
// cannot be read (so its suggestions go to the bubble). Until a suggestion for the new field comes,
// nothing is on screen and nothing counts as shown (the key tap would take the accept key for it);
// the suggestion for it then shows in the bubble over its text.
TEST_F(ControllerScenario, TheBubbleShowsOnlyWithASuggestionForTheFieldTheFocusMovedTo)
{
    auto& first = openNotes(QStringLiteral("Dear Sam,"));
    start(OverlayMode::auto_);
    loop.advance(0.2);
    ASSERT_EQ(controller->overlayStyle(), OverlayStyle::inline_);
    lastRequest().completion(QStringLiteral(" I hope"), std::nullopt);
    ASSERT_EQ(ghostText(), QStringLiteral(" I hope"));
    ASSERT_TRUE(controller->isGhostVisible());

    qb::platform::sim::SimFieldSpec spec;
    spec.text = QStringLiteral("Hello");
    spec.frame = first.frame->translated(0, first.frame->height() + 20);
    spec.quirks.noBoundsForRange = true;
    auto& second = desk.addTextField(*desk.applicationOf(first).windows.front(), spec);
    desk.setSelection(second, {5, 0});
    const auto requestsBefore = source->requests.size();
    desk.focus(second);
    loop.runUntilIdle();
    loop.advance(0.05);
    ASSERT_EQ(controller->overlayStyle(), OverlayStyle::bubble);
    EXPECT_TRUE(ghostText().isEmpty());
    EXPECT_FALSE(mirrorSink.visible) << "a bubble with no suggestion in it";
    for (const auto& shown : mirrorSink.shows)
        EXPECT_FALSE(shown.ghost.isEmpty()) << "the mirror showed \"" << shown.before.toStdString() << "\" with no suggestion";
    EXPECT_FALSE(controller->isGhostVisible());

    loop.advance(0.3);
    ASSERT_GT(source->requests.size(), requestsBefore);
    EXPECT_EQ(lastRequest().textBefore, QStringLiteral("Hello"));
    lastRequest().completion(QStringLiteral(" there"), std::nullopt);
    EXPECT_TRUE(mirrorSink.visible);
    ASSERT_FALSE(mirrorSink.shows.empty());
    EXPECT_EQ(mirrorSink.shows.back().before, QStringLiteral("Hello"));
    EXPECT_EQ(mirrorSink.ghost, QStringLiteral(" there"));
    EXPECT_TRUE(controller->isGhostVisible());
}

TEST(FieldMirrorSplit, CapsBothSidesOfTheCaret)
{
    QString text;
    for (int i = 0; i < 3000; ++i)
        text += QChar(u'a' + i % 26);
    const auto split = AppDelegate::splitAtCaret(text, 2000);
    ASSERT_TRUE(split);
    EXPECT_EQ(split->first, text.mid(500, 1500));
    EXPECT_EQ(split->second, text.mid(2000, 400));
    const auto beyond = AppDelegate::splitAtCaret(text, 3001);
    ASSERT_TRUE(beyond);
    EXPECT_EQ(beyond->first, text.right(1500));
    EXPECT_EQ(beyond->second, QString());
    EXPECT_FALSE(AppDelegate::splitAtCaret(QString(), 0));
    EXPECT_FALSE(AppDelegate::splitAtCaret(std::nullopt, 0));
}

// An application that gives its characters only their line's top (no height) leaves the caret
// with none: the bubble is told the caret's line as tall as a line of the field's face, so it
// keeps off the line being typed on rather than treating it as a line of no height.
TEST_F(MirrorScenario, AHeightlessCaretIsGivenALineOfTheFieldsFaceForTheBubble)
{
    desk.setText(*field, QStringLiteral("Dear Sam, I"), qb::platform::TextRange{11, 0});
    loop.advance(0.2);
    lastRequest().completion(QStringLiteral(" hope"), std::nullopt);
    ASSERT_EQ(mirrorSink.ghost, QStringLiteral(" hope"));

    // The field read again as such an application reports it.
    TextFieldInfo heightless = snapshot();
    ASSERT_TRUE(heightless.cursorBounds && heightless.fontInfo);
    heightless.cursorBounds->setHeight(0);
    mirrorSink.caret.reset();
    controller->textChanged(heightless);
    loop.runUntilIdle();
    ASSERT_TRUE(mirrorSink.caret.has_value()) << "the bubble was not shown again";
    EXPECT_EQ(mirrorSink.caret->top(), heightless.cursorBounds->top());
    // The field reports 13 pt: its line is at least that tall and not two lines tall.
    EXPECT_GE(mirrorSink.caret->height(), 13);
    EXPECT_LE(mirrorSink.caret->height(), 26);
}

// A caret estimated from its line number is not where the application draws the line: the bubble
// is not told it as the caret's line (it would sit beside the estimate, over the real line). It is
// told the line last placed in the field while the text says the caret is still on it, and nothing
// in another field.
TEST_F(MirrorScenario, AnEstimatedCaretIsNotTheBubblesCaretLine)
{
    desk.setText(*field, QStringLiteral("Dear Sam, I"), qb::platform::TextRange{11, 0});
    loop.advance(0.2);
    lastRequest().completion(QStringLiteral(" hope"), std::nullopt);
    ASSERT_EQ(mirrorSink.ghost, QStringLiteral(" hope"));
    ASSERT_TRUE(mirrorSink.caret) << "a read caret is told to the bubble";
    const QRectF placed = *mirrorSink.caret;

    TextFieldInfo estimated = snapshot();
    ASSERT_TRUE(estimated.cursorBounds && estimated.textAreaBounds);
    estimated.cursorBounds = estimated.cursorBounds->translated(0, 40);
    estimated.cursorBoundsSource = CursorBoundsSource::lineNumberEstimate;
    std::size_t shows = mirrorSink.shows.size();
    controller->textChanged(estimated);
    loop.runUntilIdle();
    ASSERT_GT(mirrorSink.shows.size(), shows) << "the bubble was not shown again";
    ASSERT_TRUE(mirrorSink.caret) << "the line last placed on the caret's line was not kept";
    EXPECT_EQ(*mirrorSink.caret, placed) << "the estimate was told as the caret's line";

    // The same estimate in another field of the application: no line of its own was placed.
    estimated.textAreaBounds = estimated.textAreaBounds->translated(0, 120);
    shows = mirrorSink.shows.size();
    controller->textChanged(estimated);
    loop.runUntilIdle();
    ASSERT_GT(mirrorSink.shows.size(), shows) << "the bubble was not shown again";
    EXPECT_FALSE(mirrorSink.caret) << "a caret's line was told for a field where none was placed";
}

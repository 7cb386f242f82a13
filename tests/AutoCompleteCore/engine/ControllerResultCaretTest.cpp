// Where a result goes up when the caret in hand is older than the text it continues: the request
// snapshot's caret after the user typed on, the last ghost's caret standing in for an unbelieved
// or missing one. The ghost is drawn only at a caret read with the text it continues (a fresh
// read, or its late answer), never at an older one.
#include "AutoCompleteCore/accessibility/AppDetector.h"
#include "AutoCompleteCore/input/KeyTap.h"
#include "ControllerScenarioFixture.h"

using namespace qb::core;
using namespace qb::core::testing;

namespace {

// A field whose text the engine types (the typed keys are the engine's truth of the text), with
// the engine's key tap over it and reads the test answers when it chooses.
class ResultCaret : public ControllerScenario {
protected:
    ResultCaret() { queueReads(); }
    ~ResultCaret() override { service.reset(); }

    void startTyped(const QString& text)
    {
        qb::platform::sim::SimFieldSpec spec;
        spec.text = text;
        field = &desk.openField(QStringLiteral("ch.protonmail.desktop"), QStringLiteral("Mail"), spec);
        desk.setSelection(*field, {text.size(), 0});
        start();
        controller->eventTapInstalled = true;
        KeyTapEnvironment env;
        env.taps = &desk.eventTaps();
        env.loop = &loop;
        env.typedUnicodeBundleIDs = AppDetector::shared().typedUnicodeInsertionBundleIDs;
        env.ghostVisible = [this] { return controller && controller->isGhostVisible(); };
        tap = KeyTap::create(tapGate, env, controller->keyHandlers(), false);
        tap->installEventTap();
        controller->onVisibleSuggestionChanged = [this](const std::optional<QString>&) { tap->refreshConsumableKeys(); };
    }

    // The caret the ghost on screen was placed at; none while no ghost is up.
    std::optional<QRectF> ghostCaret() const
    {
        return inlineManager.isVisible() ? coordinator.lastShownCursorBounds : std::nullopt;
    }

    // A request made at "Dear Sam, I hope", then " you" typed while the model works and the
    // field's reads are out (a busy machine): the carets of the request and of the typed text.
    std::pair<QRectF, QRectF> typeOnWhileTheModelWorks()
    {
        startTyped(QStringLiteral("Dear Sam,"));
        type(QStringLiteral(" I hope"));
        loop.advance(1);
        loop.runUntilIdle();
        EXPECT_EQ(controller->textModel().confidence(), TextModel::Confidence::confirmed);
        EXPECT_FALSE(source->requests.empty()) << "no suggestion was asked for";
        EXPECT_EQ(lastRequest().textBefore, QStringLiteral("Dear Sam, I hope"));
        const QRectF requestCaret = desk.caretRect(*field);
        holdReads = true;
        type(QStringLiteral(" you"));
        EXPECT_EQ(desk.fieldState(*field).text, QStringLiteral("Dear Sam, I hope you"));
        const QRectF typedCaret = desk.caretRect(*field);
        EXPECT_GT(typedCaret.x(), requestCaret.x() + 10);
        return {requestCaret, typedCaret};
    }

    // The field answers no caret (neither its character bounds nor its line number) while `on`.
    void answerNoCaret(bool on)
    {
        for (const auto& a : {QStringLiteral("AXBoundsForRange"), QStringLiteral("AXInsertionPointLineNumber")}) {
            if (on)
                field->quirks.failingAttributes.insert(a);
            else
                field->quirks.failingAttributes.remove(a);
        }
    }

    std::shared_ptr<KeyTap> tap;
};

// The request is made at "Dear Sam, I hope"; " you" is typed while the model works and the field's
// reads are out (a busy machine). The result is trimmed to what follows " you": it must not go up
// at the request's caret, where " you" now stands, but at the caret after " you" once a read of
// the caret answers.
TEST_F(ResultCaret, AResultForTextTypedSinceItsRequestIsNeverDrawnAtTheRequestsCaret)
{
    const auto [requestCaret, typedCaret] = typeOnWhileTheModelWorks();
    ASSERT_FALSE(HasFailure());

    lastRequest().completion(QStringLiteral(" you are well"), std::nullopt);
    loop.runUntilIdle();
    EXPECT_NE(ghostCaret(), requestCaret) << "the ghost went up where the typed text began";
    EXPECT_EQ(controller->suggestionController().currentSuggestionText(), QStringLiteral(" are well"));

    // The caret read the result asked for answers; the reads of the field's text are still out.
    ASSERT_FALSE(held.empty());
    auto caretRead = std::move(held.back());
    held.pop_back();
    caretRead();
    loop.runUntilIdle();
    ASSERT_EQ(ghostText(), QStringLiteral(" are well")) << "the caret's answer did not bring the ghost up";
    ASSERT_TRUE(ghostCaret());
    EXPECT_NEAR(ghostCaret()->x(), typedCaret.x(), 0.5);
    EXPECT_NEAR(ghostCaret()->y(), typedCaret.y(), 0.5);
}

// The caret read the result waits for ends without an answer (the field reported no caret while
// it ran). The wait is bounded: the caret is read again and the result goes up where the typed
// text ends, never at the request's caret and never lost.
TEST_F(ResultCaret, AResultWhoseCaretReadEndsWithoutAnAnswerIsShownAtTheCaretReadAfterIt)
{
    const auto [requestCaret, typedCaret] = typeOnWhileTheModelWorks();
    ASSERT_FALSE(HasFailure());
    lastRequest().completion(QStringLiteral(" you are well"), std::nullopt);
    loop.runUntilIdle();
    ASSERT_FALSE(inlineManager.isVisible());
    ASSERT_FALSE(held.empty());
    auto caretRead = std::move(held.back());
    held.pop_back();
    answerNoCaret(true);
    caretRead();
    loop.runUntilIdle();
    answerNoCaret(false);
    holdReads = false; // reads asked from now on answer at once; the field's earlier ones stay out
    EXPECT_FALSE(inlineManager.isVisible() && ghostCaret() == requestCaret);

    loop.advance(2);
    loop.runUntilIdle();
    EXPECT_EQ(controller->suggestionController().currentSuggestionText(), QStringLiteral(" are well"));
    ASSERT_EQ(ghostText(), QStringLiteral(" are well")) << "the suggestion never went up";
    ASSERT_TRUE(ghostCaret());
    EXPECT_NEAR(ghostCaret()->x(), typedCaret.x(), 0.5);
    EXPECT_NEAR(ghostCaret()->y(), typedCaret.y(), 0.5);
}

// A field that answers no caret for the typed text at all: the result is not drawn inline at an
// older caret, and not dropped either: the bubble shows it by the field, with the field's text as
// it is now.
TEST_F(ResultCaret, AResultWithNoCaretReadForItsTextGoesUpInTheBubble)
{
    typeOnWhileTheModelWorks();
    ASSERT_FALSE(HasFailure());
    answerNoCaret(true);
    holdReads = false;
    lastRequest().completion(QStringLiteral(" you are well"), std::nullopt);
    loop.runUntilIdle();
    loop.advance(2);
    loop.runUntilIdle();
    EXPECT_FALSE(inlineManager.isVisible()) << "drawn inline without a caret read for its text";
    EXPECT_EQ(controller->suggestionController().currentSuggestionText(), QStringLiteral(" are well"));
    EXPECT_TRUE(mirrorSink.visible) << "the suggestion was dropped";
    EXPECT_EQ(mirrorSink.ghost, QStringLiteral(" are well"));
    ASSERT_FALSE(mirrorSink.shows.empty());
    EXPECT_EQ(mirrorSink.shows.back().before, QStringLiteral("Dear Sam, I hope you"));
}

// Nothing typed since the request: the request's caret was read with the text the result
// continues, so the result goes up there at once, with the field's caret read still out.
TEST_F(ResultCaret, AResultForTheRequestsOwnTextGoesUpAtOnceAtTheRequestsCaret)
{
    startTyped(QStringLiteral("Dear Sam,"));
    type(QStringLiteral(" I hope"));
    loop.advance(1);
    loop.runUntilIdle();
    ASSERT_FALSE(source->requests.empty());
    const QRectF requestCaret = desk.caretRect(*field);
    holdReads = true;
    lastRequest().completion(QStringLiteral(" you are well"), std::nullopt);
    loop.runUntilIdle();
    ASSERT_FALSE(held.empty()) << "no read of the caret was out";
    ASSERT_EQ(ghostText(), QStringLiteral(" you are well"));
    ASSERT_TRUE(ghostCaret());
    EXPECT_NEAR(ghostCaret()->x(), requestCaret.x(), 0.5);
    EXPECT_NEAR(ghostCaret()->y(), requestCaret.y(), 0.5);
}

// A caret whose height jumps beyond a zoom's is not believed until it repeats; the caret the last
// ghost was drawn at is no stand-in for it either, being where the text stood before the keys
// typed since.
TEST_F(ResultCaret, AnUnbelievedCaretIsNotReplacedByTheLastGhostsCaret)
{
    startTyped(QStringLiteral("Dear Sam,"));
    type(QStringLiteral(" I hope"));
    loop.advance(1);
    ASSERT_FALSE(source->requests.empty());
    lastRequest().completion(QStringLiteral(" you are well"), std::nullopt);
    loop.runUntilIdle();
    ASSERT_EQ(ghostText(), QStringLiteral(" you are well"));
    const auto lastGhostCaret = ghostCaret();
    ASSERT_TRUE(lastGhostCaret);

    field->font.size = 60; // the field answers carets almost four times as tall from now on
    type(QStringLiteral(" w"));
    loop.runUntilIdle();
    ASSERT_EQ(lastRequest().textBefore, QStringLiteral("Dear Sam, I hope w"));
    lastRequest().completion(QStringLiteral("ish you well"), std::nullopt);
    loop.runUntilIdle();
    EXPECT_FALSE(inlineManager.isVisible() && coordinator.lastShownCursorBounds == lastGhostCaret)
        << "drawn at the last ghost's caret, before the typed text";
}

} // namespace

namespace {

class RegenerationCaret : public ControllerScenario {};

// A key that does not follow the suggestion on screen replaces it at once. When the field then
// answers no caret, the replacement goes up only at a caret read for the text as it is now (here
// none, so it does not go up), never at the one the replaced suggestion was drawn at.
TEST_F(RegenerationCaret, AReplacementIsNeverDrawnAtTheReplacedSuggestionsCaret)
{
    openNotes(QStringLiteral("Dear Sam,"));
    start();
    type(QStringLiteral(" I"));
    loop.advance(1);
    ASSERT_FALSE(source->requests.empty());
    lastRequest().completion(QStringLiteral(" hope and trust"), std::nullopt);
    loop.runUntilIdle();
    ASSERT_EQ(ghostText(), QStringLiteral(" hope and trust"));
    const auto replacedCaret = coordinator.lastShownCursorBounds;
    ASSERT_TRUE(replacedCaret);

    // From here on the field answers no caret: neither its character bounds nor its line number.
    field->quirks.failingAttributes << QStringLiteral("AXBoundsForRange") << QStringLiteral("AXInsertionPointLineNumber");
    const auto before = source->requests.size();
    type(QStringLiteral(" w"));
    loop.runUntilIdle();
    if (source->requests.size() > before) {
        lastRequest().completion(QStringLiteral("ish you well"), std::nullopt);
        loop.runUntilIdle();
    }
    EXPECT_FALSE(inlineManager.isVisible() && coordinator.lastShownCursorBounds == replacedCaret)
        << "the replacement was drawn at the replaced suggestion's caret, before the typed letter";
}

} // namespace

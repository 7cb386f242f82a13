// Where a suggestion goes when the caret or the field cannot hold a ghost: the bubble (auto mode)
// or nothing, never a ghost drawn over other text or off the field's only line.
#include "ControllerScenarioFixture.h"

#include <functional>

using namespace qb::core;
using namespace qb::core::testing;
using qb::platform::sim::SimFieldQuirks;
using qb::platform::sim::SimFieldSpec;

namespace {

struct CaretCase {
    const char* name;
    std::function<void(SimFieldQuirks&)> quirk;
    bool inlineExpected;
};

void PrintTo(const CaretCase& c, std::ostream* os) { *os << c.name; }

class CaretTrust : public ControllerScenario, public ::testing::WithParamInterface<CaretCase> {};

// The user writes on into the second line of a notes field; the application measures the caret
// truly, or reports every character at the first line's height, or gives no character bounds at
// all (the caret is then estimated from line numbers). The field was focused on its first line.
TEST_P(CaretTrust, ACaretThatCannotBePlacedSendsTheSuggestionToTheBubble)
{
    SimFieldSpec spec;
    spec.text = QStringLiteral("Dear Sam,");
    GetParam().quirk(spec.quirks);
    field = &desk.openField(QStringLiteral("com.example.Notes"), QStringLiteral("Notes"), spec);
    desk.setSelection(*field, {spec.text.size(), 0});
    start();
    type(QStringLiteral("\nThank you for"));
    loop.advance(0.5);
    ASSERT_FALSE(source->requests.empty()) << "no suggestion was asked for";
    lastRequest().completion(QStringLiteral(" the flowers"), std::nullopt);
    loop.runUntilIdle();

    if (GetParam().inlineExpected) {
        EXPECT_EQ(ghostText(), QStringLiteral(" the flowers"));
        EXPECT_EQ(state(), PresentationState::shown(OverlayStyle::inline_));
    } else {
        EXPECT_FALSE(inlineManager.isVisible()) << "a ghost was drawn at a caret that cannot be placed";
        EXPECT_TRUE(mirrorSink.visible);
        EXPECT_EQ(mirrorSink.ghost, QStringLiteral(" the flowers"));
        ASSERT_FALSE(mirrorSink.shows.empty());
        EXPECT_EQ(mirrorSink.shows.back().before, QStringLiteral("Dear Sam,\nThank you for"));
        EXPECT_EQ(state(), PresentationState::shown(OverlayStyle::bubble));
    }
}

INSTANTIATE_TEST_SUITE_P(
    Carets, CaretTrust,
    ::testing::Values(CaretCase{"measured", [](SimFieldQuirks&) {}, true},
                      CaretCase{"every line at the first line's height", [](SimFieldQuirks& q) { q.boundsAtFirstLine = true; }, false},
                      CaretCase{"estimated from line numbers", [](SimFieldQuirks& q) { q.noBoundsForRange = true; }, false}),
    [](const auto& info) { return std::string(info.param.inlineExpected ? "Inline" : "Bubble") + std::to_string(info.index); });

struct FitCase {
    const char* name;
    QString role;
    QString suggestion;
    OverlayMode mode;
    enum class Where { inline_, bubble, nowhere } expected;
};

void PrintTo(const FitCase& c, std::ostream* os) { *os << c.name; }

// A one-line chat input 200 pt wide holding "Ask me", the caret at its end.
class OneLineChatScenario : public ControllerScenario {
protected:
    void openChat(const QString& role = QStringLiteral("AXTextField"))
    {
        SimFieldSpec spec;
        spec.role = role;
        spec.text = QStringLiteral("Ask me");
        spec.frame = QRectF(120, 160, 200, 24);
        spec.placeholder = QStringLiteral("Message"); // a chat input, not a form field
        field = &desk.openField(QStringLiteral("com.example.Chat"), QStringLiteral("Chat"), spec);
        desk.setSelection(*field, {spec.text.size(), 0});
    }
};

class OneLineFit : public OneLineChatScenario, public ::testing::WithParamInterface<FitCase> {};

// A 200-pt field with a short text: a short ghost fits its line, a long one would wrap onto a
// second line that a one-line field never shows.
TEST_P(OneLineFit, AGhostThatLeavesTheOnlyLineIsNeverShownInline)
{
    const FitCase& c = GetParam();
    openChat(c.role);
    start(c.mode);
    type(QStringLiteral(" ab"));
    loop.advance(0.5);
    ASSERT_FALSE(source->requests.empty());
    lastRequest().completion(c.suggestion, std::nullopt);
    loop.runUntilIdle();

    const auto flags = visibility.flags();
    switch (c.expected) {
    case FitCase::Where::inline_:
        EXPECT_EQ(ghostText(), c.suggestion);
        EXPECT_TRUE(flags.inlineVisible);
        break;
    case FitCase::Where::bubble:
        EXPECT_FALSE(inlineManager.isVisible());
        EXPECT_FALSE(flags.inlineVisible);
        EXPECT_EQ(mirrorSink.ghost, c.suggestion);
        EXPECT_EQ(state(), PresentationState::shown(OverlayStyle::bubble));
        break;
    case FitCase::Where::nowhere:
        // Nothing on screen, so the accept key is not taken and nothing unseen can be inserted.
        EXPECT_FALSE(inlineManager.isVisible());
        EXPECT_FALSE(flags.inlineVisible);
        EXPECT_FALSE(flags.bubbleVisible);
        EXPECT_TRUE(mirrorSink.ghost.isEmpty());
        EXPECT_NE(state(), PresentationState::shown(OverlayStyle::inline_));
        break;
    }
}

const QString kLong = QStringLiteral("cd for the nearest coffee shop that is still open late tonight");

// The bubble of a ghost too long for a one-line field is laid over the field as read again: that
// read goes to the reader lane and the show waits for nothing. An answer that comes later puts the
// bubble up then; a read that fails (a busy browser) takes the field as the request saw it instead
// of holding the suggestion back.
class UnfitGhostRead : public OneLineChatScenario, public ::testing::WithParamInterface<bool> {};

TEST_P(UnfitGhostRead, TheBubbleComesWhenTheFieldAnswers)
{
    const bool readFails = GetParam();
    openChat();
    queueReads();
    start(OverlayMode::auto_);
    type(QStringLiteral(" ab"));
    loop.advance(0.5);
    ASSERT_FALSE(source->requests.empty());
    holdReads = true;
    lastRequest().completion(kLong, std::nullopt);
    loop.runUntilIdle();
    ASSERT_FALSE(held.empty()) << "the bubble's field read did not go to the lane";
    EXPECT_FALSE(inlineManager.isVisible());
    EXPECT_TRUE(mirrorSink.ghost.isEmpty());

    // The held reads run now (failing, where asked); their answers reach the loop after.
    field->quirks.textNeedsManualAccessibility = readFails;
    holdReads = false;
    for (auto jobs = std::exchange(held, {}); auto& job : jobs)
        job();
    field->quirks.textNeedsManualAccessibility = false;
    loop.runUntilIdle();
    EXPECT_FALSE(inlineManager.isVisible());
    EXPECT_EQ(mirrorSink.ghost, kLong);
    EXPECT_EQ(state(), PresentationState::shown(OverlayStyle::bubble));
}

INSTANTIATE_TEST_SUITE_P(Reads, UnfitGhostRead, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "ReadFails" : "ReadAnswers"; });

// A ghost that went up whole on a one-line field's line and then stops fitting it (the final
// result is longer than the partial shown, or the field narrows under it) leaves the line for the
// bubble, whole; it is never wrapped onto a second line below the field.
struct OutgrowCase {
    const char* name;
    QString shown; // fits the line when it goes up
    enum class Change { longerFinal, fieldNarrows } change;
    QString expected; // the suggestion the bubble then shows
};

void PrintTo(const OutgrowCase& c, std::ostream* os) { *os << c.name; }

class OneLineOutgrown : public OneLineChatScenario, public ::testing::WithParamInterface<OutgrowCase> {};

TEST_P(OneLineOutgrown, AGhostThatStopsFittingTheOnlyLineMovesToTheBubble)
{
    const OutgrowCase& c = GetParam();
    openChat();
    start(OverlayMode::auto_);
    type(QStringLiteral(" ab"));
    loop.advance(0.5);
    ASSERT_FALSE(source->requests.empty());
    lastRequest().partial(c.shown);
    loop.runUntilIdle();
    ASSERT_TRUE(inlineManager.isVisible()) << "the ghost did not go up on the field's line";
    ASSERT_EQ(ghostText(), c.shown);

    switch (c.change) {
    case OutgrowCase::Change::longerFinal:
        lastRequest().completion(kLong, std::nullopt);
        break;
    case OutgrowCase::Change::fieldNarrows:
        field->frame = QRectF(120, 160, 110, 24);
        controller->positionInvalidated();
        break;
    }
    loop.runUntilIdle();
    const GhostTextView* view = inlineManager.viewController()->ghostTextView();
    EXPECT_FALSE(inlineManager.isVisible() && view->lineCount() > 1) << "the ghost wraps below the one-line field";
    EXPECT_FALSE(inlineManager.isVisible()) << "the ghost stayed inline, cut: " << ghostText().toStdString();
    EXPECT_FALSE(visibility.flags().inlineVisible);
    EXPECT_EQ(mirrorSink.ghost, c.expected);
    EXPECT_EQ(state(), PresentationState::shown(OverlayStyle::bubble));
}

INSTANTIATE_TEST_SUITE_P(
    Changes, OneLineOutgrown,
    ::testing::Values(OutgrowCase{"the final result is longer than the partial shown", QStringLiteral("cd"),
                                  OutgrowCase::Change::longerFinal, kLong},
                      OutgrowCase{"the field narrows under the ghost", QStringLiteral("cd for tea"),
                                  OutgrowCase::Change::fieldNarrows, QStringLiteral("cd for tea")}),
    [](const auto& info) { return "Case" + std::to_string(info.index); });

INSTANTIATE_TEST_SUITE_P(
    Fields, OneLineFit,
    ::testing::Values(FitCase{"short ghost, one-line field", QStringLiteral("AXTextField"), QStringLiteral("cd"), OverlayMode::auto_, FitCase::Where::inline_},
                      FitCase{"long ghost, one-line field", QStringLiteral("AXTextField"), kLong, OverlayMode::auto_, FitCase::Where::bubble},
                      FitCase{"long ghost, one-line field, inline mode", QStringLiteral("AXTextField"), kLong, OverlayMode::inline_, FitCase::Where::nowhere},
                      FitCase{"long ghost, text area wraps", QStringLiteral("AXTextArea"), kLong, OverlayMode::auto_, FitCase::Where::inline_}),
    [](const auto& info) { return "Case" + std::to_string(info.index); });

} // namespace

// The ghost and a caret read that answers after the show stopped waiting for it: the show goes up
// at the caret it has, and the late answer moves it to the caret the field reports, unless the
// field moved on while the read was out.
#include "ControllerScenarioFixture.h"
#include "Platform/EventTap.h"

using namespace qb::core;
using namespace qb::core::testing;

namespace {

struct LateCase {
    const char* name;
    // What happens while the caret read is out.
    std::function<void(TapGate&)> meanwhile;
    bool moves;
};

void PrintTo(const LateCase& c, std::ostream* os) { *os << c.name; }

class LateCaret : public ControllerScenario, public ::testing::WithParamInterface<LateCase> {
protected:
    LateCaret() { queueReads(); }
    ~LateCaret() override
    {
        service.reset(); // before the reads it may have left unanswered
    }

    double ghostIndent() const { return inlineManager.viewController()->ghostTextView()->currentFirstLineIndent; }
};

// Right takes " I"; the rest goes up at the caret of the field's snapshot, while the caret read the
// show asked for is still out. The application's caret has moved on from the snapshot's by then
// (its text shifted 14 pt, as a caret that lags behind the text it reports).
TEST_P(LateCaret, ALateCaretMovesTheRestOfTheSuggestionUnlessTheFieldMovedOn)
{
    openNotes(QStringLiteral("Dear Sam,"));
    start();
    lastRequest().completion(QStringLiteral(" I hope and trust"), std::nullopt);
    ASSERT_EQ(ghostText(), QStringLiteral(" I hope and trust"));

    controller->keyHandlers()->handleAcceptWord(qb::platform::keycode::rightArrow, 0, tapGate->keystrokeSeq());
    loop.advance(0.01); // the field's change is read
    ASSERT_EQ(desk.fieldState(*field).text, QStringLiteral("Dear Sam, I "));
    holdReads = true;
    field->quirks.textInset += 14;
    loop.advance(0.1);
    ASSERT_EQ(ghostText(), QStringLiteral("hope and trust"));
    ASSERT_EQ(held.size(), 1u) << "the show asked for the caret";
    const double shown = ghostIndent();

    GetParam().meanwhile(*tapGate);
    auto read = std::move(held.front());
    held.clear();
    read();
    loop.runUntilIdle();
    EXPECT_EQ(ghostText(), QStringLiteral("hope and trust"));
    EXPECT_NEAR(ghostIndent(), GetParam().moves ? shown + 14 : shown, 0.5);
    if (!GetParam().moves) {
        // The caret is read once more for the field as it is now, and that answer places the ghost.
        ASSERT_EQ(held.size(), 1u);
        held.front()();
        loop.runUntilIdle();
        EXPECT_NEAR(ghostIndent(), shown + 14, 0.5);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Answers, LateCaret,
    ::testing::Values(LateCase{"the field as it was", [](TapGate&) {}, true},
                      LateCase{"a click since the read went out", [](TapGate& g) { g.recordPointerPress(); }, false}),
    [](const auto& info) { return std::string(info.param.moves ? "Moves" : "Stays") + std::to_string(info.index); });

// The ghost went up at a caret the field read; the caret read it asked for answers late with a
// caret worked out from the line number (the field no longer answers a character's box). That is
// where the caret probably is, no better than where the ghost stands: it stays.
class LateEstimatedCaret : public ControllerScenario {
protected:
    LateEstimatedCaret() { queueReads(); }
    ~LateEstimatedCaret() override { service.reset(); }
};

TEST_F(LateEstimatedCaret, LeavesTheGhostWhereAReadCaretPutIt)
{
    openNotes(QStringLiteral("Dear Sam,"));
    start();
    holdReads = true;
    lastRequest().completion(QStringLiteral(" I hope and trust"), std::nullopt);
    loop.runUntilIdle();
    ASSERT_EQ(ghostText(), QStringLiteral(" I hope and trust"));
    ASSERT_EQ(held.size(), 1u) << "the show asked for the caret";
    const auto placed = inlineManager.overlayWindow()->panelFrame();
    ASSERT_TRUE(placed);

    field->quirks.noBoundsForRange = true;
    field->quirks.textInset += 14;
    auto read = std::move(held.front());
    held.clear();
    read();
    loop.runUntilIdle();
    EXPECT_EQ(ghostText(), QStringLiteral(" I hope and trust"));
    EXPECT_EQ(inlineManager.overlayWindow()->panelFrame(), placed);
}

} // namespace

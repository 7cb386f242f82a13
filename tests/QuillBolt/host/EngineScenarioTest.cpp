// What the user meets, through the engine as the program composes it on the simulated desktop:
// a ghost goes with its field's focus, word accepts in bubble and inline style, the bubble's
// mirror drops results the field has moved past, and the cover test over a bubble.
#include "EngineScenarioFixture.h"

#include <algorithm>

namespace qb::app::testing {
namespace {

using platform::sim::SimElement;
using platform::sim::SimFieldSpec;

// Tab after focus moved from a field with a ghost to one whose caret cannot be read: the ghost
// went with the first field, so the key reaches the second.
TEST_F(EngineScenario, FocusMovesToAFieldWithoutACaretTheGhostGoesAndTabReachesTheNewField)
{
    launch();
    SimElement& first = openNotes();
    SimFieldSpec spec;
    spec.frame = QRectF(140, 380, 520, 160);
    spec.text = QStringLiteral("Hello there");
    spec.quirks.failingAttributes = {QStringLiteral("AXBoundsForRange"), QStringLiteral("AXInsertionPointLineNumber")};
    SimElement& second = scene.desk.addTextField(*notesWindow, spec);
    scene.desk.setSelection(second, {spec.text.size(), 0});
    scene.loop.runUntilIdle();

    ASSERT_TRUE(suggest(QStringLiteral("Dear Sam, I"), QStringLiteral(" hope you are well")));
    ASSERT_TRUE(inlineGhostVisible());
    ASSERT_TRUE(tapSeesGhost());

    scene.desk.focus(second);
    settle();
    const auto info = engine().accessibilityService()->currentTextFieldInfo();
    ASSERT_TRUE(info && controller().hasActiveTextField());
    ASSERT_TRUE(controller().decisionEngine().shouldShowOverlay(*info).eligible)
        << "the second field must be one the engine would suggest in, but for its caret";
    ASSERT_FALSE(controller().ghostCaretRect(*info)) << "the second field's caret must be unreadable for this scenario";
    EXPECT_FALSE(inlineGhostVisible());
    EXPECT_FALSE(tapSeesGhost());

    press(kTab);
    EXPECT_EQ(fieldText(second), QStringLiteral("Hello there\t"));
    EXPECT_EQ(fieldText(first), QStringLiteral("Dear Sam, I"));
}

// In bubble style each → takes the next word, however many in a row.
TEST_F(EngineScenario, BubbleStyleTakesOneWordPerPressThreeTimesInARow)
{
    EngineCreation creation;
    creation.overlayMode = core::OverlayMode::bubble;
    launch(creation);
    openNotes();
    ASSERT_TRUE(suggest(QStringLiteral("Dear Sam, I"), QStringLiteral(" hope you are well")));
    ASSERT_EQ(controller().overlayStyle(), core::OverlayStyle::bubble);
    ASSERT_TRUE(bubbleGhostVisible());

    for (const char* expected : {"Dear Sam, I hope ", "Dear Sam, I hope you ", "Dear Sam, I hope you are "}) {
        press(kRight);
        EXPECT_EQ(fieldText(), QString::fromLatin1(expected));
    }
}

// Inline style with "insert a space after accepted words" on: each word lands with its space.
TEST_F(EngineScenario, InlineWordAcceptsLandEachWithItsSpace)
{
    EngineCreation creation;
    creation.insertsSpaceAfterAcceptedWord = true;
    launch(creation);
    openNotes();
    ASSERT_TRUE(suggest(QStringLiteral("Dear Sam, I"), QStringLiteral(" hope you are well")));
    ASSERT_TRUE(inlineGhostVisible());

    press(kRight);
    EXPECT_EQ(fieldText(), QStringLiteral("Dear Sam, I hope "));
    press(kRight);
    EXPECT_EQ(fieldText(), QStringLiteral("Dear Sam, I hope you "));
}

// The bubble mirror never shows a result for text the field has moved past: the caret moved,
// a selection was made, or the caret moved while the request was still armed.
TEST_F(EngineScenario, BubbleMirrorDropsResultsTheFieldHasMovedPast)
{
    EngineCreation creation;
    creation.overlayMode = core::OverlayMode::bubble;
    launch(creation);
    SimElement& field = openNotes();
    const QString typed = QStringLiteral("Dear Sam, I");
    type(typed);

    struct Case {
        const char* name;
        platform::TextRange moveTo;
        bool beforeTheRequestFires;
    } cases[] = {
        {"caret two characters left", {typed.size() - 2, 0}, false},
        {"a selection", {5, 3}, false},
        {"caret moved while the request was armed", {typed.size() - 2, 0}, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        scene.desk.setSelection(field, {typed.size(), 0});
        settle(0.05);
        const std::size_t before = script->requests.size();
        if (c.beforeTheRequestFires) {
            scene.desk.setSelection(field, c.moveTo);
            auto* request = pendingRequest();
            // Nothing fires for the text before the move; were it fired, its answer must not show.
            if (request && script->requests.size() > before)
                answer(*request, QStringLiteral(" hope you are well"));
        } else {
            auto* request = pendingRequest();
            ASSERT_TRUE(request && script->requests.size() > before);
            EXPECT_EQ(request->textBefore, typed);
            scene.desk.setSelection(field, c.moveTo);
            settle(0.05);
            answer(*request, QStringLiteral(" hope you are well"));
        }
        EXPECT_FALSE(bubbleGhostVisible());
        EXPECT_TRUE(suggestion().isEmpty());
        const QString text = fieldText();
        press(kRight);
        EXPECT_EQ(fieldText(), text) << "→ only moves the caret";
    }
}

// The window list as the window server would give it: an overlay panel of this process above the
// notes window, at its frame (bottom-left origin). The desktop's own windows are numbered far from
// the toolkit's so the panel's number names only it. Returns the panel's frame, top-left.
QRectF listPanel(platform::sim::SimulatedDesktop& desk, platform::sim::SimWindow& notes, const QWidget& panel,
                 const QRectF& frame)
{
    notes.number = 900001;
    const double screenHeight = desk.workspace().screens().front().frame.height();
    const QRectF topLeft(frame.x(), screenHeight - frame.y() - frame.height(), frame.width(), frame.height());
    auto& own = desk.addOwnApplication(QStringLiteral("QuillBolt"));
    desk.addWindow(own, QStringLiteral("panel"), topLeft).number = qint64(panel.internalWinId());
    return topLeft;
}

// A bubble mostly covered by another window refuses the accept: the press was meant for what is in
// front, and reaches the application. Uncovered, the bubble accepts.
TEST_F(EngineScenario, ACoveredBubbleRefusesTheAccept)
{
    EngineCreation creation;
    creation.overlayMode = core::OverlayMode::bubble;
    creation.insertsSpaceAfterAcceptedWord = false;
    launch(creation);
    openNotes();
    ASSERT_TRUE(suggest(QStringLiteral("Dear Sam, I"), QStringLiteral(" hope you are well")));
    ASSERT_TRUE(bubbleGhostVisible());
    auto* bubble = engine().bubbleOverlay().window();
    ASSERT_TRUE(bubble && bubble->isPanelVisible());
    const QRectF panel = listPanel(scene.desk, *notesWindow, *bubble, bubble->panelFrame());
    // A palette of the notes application, in front of everything.
    auto& palette = scene.desk.addWindow(*notesApp, QStringLiteral("palette"), panel.adjusted(-10, -10, 10, 10));
    palette.number = 900002;
    scene.loop.runUntilIdle();

    press(kTab);
    EXPECT_EQ(fieldText(), QStringLiteral("Dear Sam, I\t")) << "the press did not reach the application once";

    // The palette slides mostly off the bubble (the window list has it at once; the notes window
    // itself did not move, so nothing repositions the bubble).
    palette.frame = panel.translated(0, panel.height() * 0.8);
    settle(1.5); // past the tap's guard against a repeated accept key
    ASSERT_TRUE(suggest(QStringLiteral("I"), QStringLiteral(" hope you are well")));
    ASSERT_TRUE(bubbleGhostVisible());
    press(kTab);
    EXPECT_EQ(fieldText(), QStringLiteral("Dear Sam, I\tI hope you are well"));
}

// The inline ghost's band is its first line and a half (the whole panel without a line height):
// a window over just under half of that band lets the accept through; over more than half of the
// panel, with no line height known, it does not.
TEST_F(EngineScenario, TheInlineCoverTestMeasuresTheGhostsBand)
{
    EngineCreation creation;
    creation.insertsSpaceAfterAcceptedWord = false;
    launch(creation);
    openNotes();
    ASSERT_TRUE(suggest(QStringLiteral("Dear"), QStringLiteral(" Sam")));
    ASSERT_TRUE(tapSeesGhost()) << suggestion().toStdString();
    auto* inlinePanel = engine().inlineOverlay().overlayWindow();
    ASSERT_TRUE(inlinePanel && inlinePanel->panelFrame());
    const QRectF panel = listPanel(scene.desk, *notesWindow, *inlinePanel, *inlinePanel->panelFrame());
    const double lineHeight = engine().inlineOverlay().currentLineHeight;
    ASSERT_GT(panel.height(), lineHeight + 2) << "the panel must be taller than one line for this scenario";
    const double band = std::min(panel.height(), 1.5 * lineHeight);
    auto& palette = scene.desk.addWindow(*notesApp, QStringLiteral("palette"),
                                         QRectF(panel.x() - 10, panel.y() - 50, panel.width() + 20, 50 + band / 2 - 0.5));
    palette.number = 900002;
    scene.loop.runUntilIdle();
    ASSERT_TRUE(tapSeesGhost()) << suggestion().toStdString();
    press(kTab);
    EXPECT_EQ(fieldText(), QStringLiteral("Dear Sam"));

    ASSERT_TRUE(suggest(QStringLiteral(","), QStringLiteral(" I")));
    ASSERT_TRUE(inlinePanel->isPanelVisible());
    scene.desk.moveWindow(palette, QRectF(panel.x() - 10, panel.y() - 50, panel.width() + 20, 50 + panel.height() * 0.6));
    engine().inlineOverlay().currentLineHeight = 0;
    scene.loop.runUntilIdle();
    press(kTab);
    // Refused: the press reaches the application instead.
    EXPECT_EQ(fieldText(), QStringLiteral("Dear Sam,\t"));
}

} // namespace
} // namespace qb::app::testing

#include "AutoCompleteCore/overlay/BubbleOverlayWindow.h"
#include "AutoCompleteCore/overlay/BubblePlacement.h"
#include "AutoCompleteCore/overlay/OverlayVisibilityMirror.h"
#include "Base/log/Logger.h"
#include "Base/runtime/ManualMainLoop.h"
#include "Platform/fakes/FakeOverlayWindowing.h"

#include <gtest/gtest.h>

#include <cmath>
#include <mutex>
#include <string>

using namespace qb::core;
using qb::platform::ScreenInfo;
namespace bp = qb::core::bubble;

namespace {

// Global top-left points, as the workspace reports screens: a 1440 x 900 main screen with a
// 25 pt menu bar, and a 1920 x 1080 screen to its right.
const ScreenInfo kMain{QRectF(0, 0, 1440, 900), QRectF(0, 25, 1440, 875), 2};
const ScreenInfo kRight{QRectF(1440, 0, 1920, 1080), QRectF(1440, 0, 1920, 1080), 1};

// Only the screens matter to the panel.
struct ScreensWorkspace final : qb::platform::Workspace {
    std::vector<ScreenInfo> list;
    int currentProcessId() const override { return 1; }
    std::optional<qb::platform::RunningApplication> frontmostApplication() const override { return std::nullopt; }
    std::optional<qb::platform::RunningApplication> runningApplication(int) const override { return std::nullopt; }
    std::vector<qb::platform::RunningApplication> runningApplications(const QString&) const override { return {}; }
    qb::base::Subscription observeActivation(std::function<void(const qb::platform::RunningApplication&)>) override
    {
        return {};
    }
    std::vector<qb::platform::WindowInfo> onScreenWindows(std::optional<qint64>) const override { return {}; }
    int screenSaverWindowLevel() const override { return 1000; }
    std::vector<ScreenInfo> screens() const override { return list; }
};

} // namespace

TEST(BubblePlacement, PlacesAboveOrBelowAndKeepsInsideTheVisibleFrame)
{
    struct Case {
        const char* name;
        QRectF area;
        QSizeF size;
        std::optional<QRectF> window;
        bool above;
        QRectF frame; // window coordinates
    };
    const Case cases[] = {
        // Bubble bottom at AX 496, 4 pt above the field; spaceAbove 451.
        {"room above", QRectF(100, 500, 600, 40), QSizeF(600, 120), std::nullopt, true, QRectF(84, 388, 600, 120)},
        // spaceAbove 11, spaceBelow 776: bubble top at AX 104, 4 pt below the field.
        {"near the top goes below", QRectF(100, 60, 600, 40), QSizeF(600, 120), std::nullopt, false, QRectF(84, 692, 600, 120)},
        // Neither fits (11 above, 16 below): the larger side, the whole bubble pushed 20 pt inside
        // the visible frame over the field, never cut to the room.
        {"tall field, more room below", QRectF(100, 60, 600, 800), QSizeF(600, 232), std::nullopt, false, QRectF(84, 4, 600, 232)},
        {"tall field, a tie goes above", QRectF(100, 60, 600, 805), QSizeF(600, 232), std::nullopt, true, QRectF(84, 639, 600, 232)},
        // Content shorter than the minimum keeps its own height.
        {"small content", QRectF(100, 500, 600, 40), QSizeF(600, 70), std::nullopt, true, QRectF(84, 388, 600, 70)},
        // Wider than the visible frame: the panel, shadow margin included, as wide as it.
        {"wider than the screen", QRectF(-20, 500, 1480, 40), QSizeF(1480, 120), std::nullopt, true, QRectF(0, 388, 1440, 120)},
        // Near an edge the panel, shadow margin included, is pulled back onto the visible frame.
        {"right edge", QRectF(1200, 500, 200, 40), QSizeF(600, 120), std::nullopt, true, QRectF(840, 388, 600, 120)},
        {"left edge", QRectF(1, 500, 600, 40), QSizeF(600, 120), std::nullopt, true, QRectF(0, 388, 600, 120)},
        // 24 pt outside the focused window still counts as inside; a 2 pt window is ignored.
        {"touching the window's slack", QRectF(100, 376, 600, 40), QSizeF(600, 120), QRectF(100, 400, 800, 300), true,
         QRectF(84, 512, 600, 120)},
        {"degenerate window ignored", QRectF(100, 500, 600, 40), QSizeF(600, 120), QRectF(0, 0, 2, 400), true,
         QRectF(84, 388, 600, 120)},
    };
    for (const Case& c : cases) {
        const bp::PlacementResult r = bp::placeMirror(c.area, c.size, c.window, {kMain});
        ASSERT_TRUE(r.placement) << c.name;
        EXPECT_EQ(r.placement->above, c.above) << c.name;
        EXPECT_EQ(r.placement->frame, c.frame) << c.name;
        EXPECT_EQ(r.placement->visibleFrame, QRectF(0, 0, 1440, 875)) << c.name;
        EXPECT_EQ(r.placement->anchorTop, c.area.top()) << c.name;
        EXPECT_EQ(r.placement->anchorBottom, c.area.bottom()) << c.name;
    }
    const auto worked = bp::placeMirror(QRectF(100, 500, 600, 40), QSizeF(600, 120), std::nullopt, {kMain}).placement;
    EXPECT_EQ(worked->visibleTop, 25);
    EXPECT_EQ(worked->visibleBottom, 900);
    EXPECT_EQ(worked->needed, 88);
    EXPECT_EQ(worked->spaceAbove, 451);
}

// The bubble is whole on the visible frame, and where it can be it keeps off the window's chrome
// (the window outside the field): an editor's text area under its toolbar has it next to the
// caret's line inside the field instead of over the toolbar.
TEST(BubblePlacement, AWholeBubbleKeepsOffTheWindowsChromeWhereItCan)
{
    const QRectF window(100, 25, 1000, 860);  // accessibility y 25..885
    const QRectF editor(100, 300, 1000, 500); // a 275 pt menu and toolbar above it
    struct Case {
        const char* name;
        QRectF area;
        std::optional<QRectF> window;
        std::optional<QRectF> caret;
        QSizeF size;
        bool above;
        QRectF frame; // window coordinates
    };
    const Case cases[] = {
        // Above the editor fits but covers the toolbar; below it there is no room: 4 pt below
        // the caret's line (accessibility y 421..621, inside the editor).
        {"below the caret's line", editor, window, QRectF(150, 400, 2, 17), QSizeF(600, 232), false, QRectF(84, 263, 600, 232)},
        // The caret's line near the editor's bottom: 4 pt above it (556..756).
        {"above the caret's line", editor, window, QRectF(150, 760, 2, 17), QSizeF(600, 232), true, QRectF(84, 128, 600, 232)},
        // No caret, no room below the field or the window, a window shorter than the screen: just
        // above the window (accessibility y 56..256, its top at 260), off its menu and toolbar.
        {"no caret, room above the window", QRectF(100, 389, 700, 400), QRectF(100, 260, 700, 560), std::nullopt,
         QSizeF(600, 232), true, QRectF(84, 628, 600, 232)},
        // A one-line field in a page: every place covers some of the page; the first that fits.
        {"one-line field", QRectF(100, 500, 600, 40), QRectF(0, 25, 1440, 875), QRectF(150, 505, 2, 17), QSizeF(600, 120), true,
         QRectF(84, 388, 600, 120)},
    };
    for (const Case& c : cases) {
        const bp::PlacementResult r = bp::placeMirror(c.area, c.size, c.window, {kMain}, c.caret);
        ASSERT_TRUE(r.placement) << c.name;
        EXPECT_EQ(r.placement->above, c.above) << c.name;
        EXPECT_EQ(r.placement->frame, c.frame) << c.name;
        EXPECT_EQ(r.placement->bubbleHeight, c.size.height() - 32) << c.name << ": the bubble was cut";
        // Whole on the visible frame (window coordinates 0..875, 4 pt panel margin to its edges).
        EXPECT_GE(r.placement->frame.top(), 4) << c.name;
        EXPECT_LE(r.placement->frame.bottom(), 871) << c.name;
    }
    // Without the caret's line (none, or one that is not in the field), the only whole bubble
    // that fits is over the toolbar, and none fits outside the window: nothing is placed, neither
    // over the toolbar nor over the words being typed.
    for (const std::optional<QRectF>& caret : {std::optional<QRectF>(), std::optional<QRectF>(QRectF(150, 860, 2, 17))})
        EXPECT_EQ(bp::placeMirror(editor, QSizeF(600, 232), window, {kMain}, caret).refusal, bp::PlacementRefusal::noRoomOffTheChrome);
}

// A known caret's line is never covered: where no whole bubble fits beside it, the bubble is cut
// to the room next to the line (inside the field where there is room), and growing in place keeps
// to that room.
TEST(BubblePlacement, TheCaretsLineIsNeverCovered)
{
    const QRectF screenWide(0, 25, 1440, 875); // a window as large as the visible frame
    struct Case {
        const char* name;
        QRectF area;
        QRectF caret;
        QSizeF size;
        bool above;
        double top;    // the bubble's, accessibility y
        double height; // the bubble's
    };
    const Case cases[] = {
        // An editor filling the screen, content taller than the room on either side of the line:
        // below it, down to 20 pt above the visible frame's bottom (not pushed over the line).
        {"more room below", QRectF(0, 60, 1440, 840), QRectF(300, 400, 2, 17), QSizeF(600, 532), false, 421, 459},
        {"more room above", QRectF(0, 60, 1440, 840), QRectF(300, 500, 2, 17), QSizeF(600, 532), true, 60, 436},
        // An editor under a menu and toolbar (accessibility y 25..300) with a status bar under it
        // (650..725): every whole bubble covers one of them; cut to the room below the line inside
        // the field, not over the toolbar.
        {"inside the field", QRectF(0, 300, 1440, 350), QRectF(300, 450, 2, 17), QSizeF(600, 232), false, 471, 179},
    };
    for (const Case& c : cases) {
        const QRectF window = c.name == std::string("inside the field") ? QRectF(0, 25, 1440, 700) : screenWide;
        const bp::PlacementResult r = bp::placeMirror(c.area, c.size, window, {kMain}, c.caret);
        ASSERT_TRUE(r.placement) << c.name;
        const bp::MirrorPlacement& p = *r.placement;
        // The bubble as drawn, in accessibility coordinates.
        const double top = 900 - p.frame.bottom() + 16;
        EXPECT_EQ(p.above, c.above) << c.name;
        EXPECT_EQ(top, c.top) << c.name;
        EXPECT_EQ(p.bubbleHeight, c.height) << c.name;
        EXPECT_EQ(p.frame.height(), c.height + 32) << c.name;
        EXPECT_TRUE(top >= c.caret.bottom() || top + p.bubbleHeight <= c.caret.top()) << c.name << ": covers the caret's line";
        // Growing in place keeps off the line too.
        ASSERT_TRUE(p.room) << c.name;
        const QRectF grown = bp::resizedInPlace(p.frame, QSizeF(600, 900), p.above, p.visibleFrame, p.room);
        const double grownTop = 900 - grown.bottom() + 16, grownBottom = 900 - grown.top() - 16;
        EXPECT_TRUE(grownTop >= c.caret.bottom() || grownBottom <= c.caret.top()) << c.name << ": grown over the caret's line";
    }
}

// In a browser the window above the page (tabs, address bar, toolbar) is chrome, the page beside
// the field is not: the bubble goes beside the field inside the page, whole where it fits there,
// cut to the room there where it does not, and grows no further than the page.
TEST(BubblePlacement, InABrowsersPageTheBubbleKeepsOffTheBrowsersBars)
{
    const QRectF window(0, 25, 1000, 800); // accessibility y 25..825
    const QRectF page(0, 168, 1000, 657);  // the page under 143 pt of the browser's bars
    struct Case {
        const char* name;
        QRectF area;
        std::optional<QRectF> caret;
        bool above;
        double top;    // the bubble's, accessibility y
        double height; // the bubble's
    };
    const Case cases[] = {
        // Above the field the bubble would reach over the bars; below it, in the page, it fits.
        {"no caret", QRectF(24, 188, 600, 160), std::nullopt, false, 352, 130},
        {"caret on the field's last line", QRectF(24, 188, 600, 160), QRectF(300, 328, 2, 19), false, 352, 130},
        {"caret on the field's first line", QRectF(24, 188, 600, 160), QRectF(300, 190, 2, 19), false, 352, 130},
        // A field filling the page but for 28 pt above and 61 pt below it: no caret to go beside,
        // so the bubble is cut to the page's room below the field.
        {"no whole bubble fits in the page", QRectF(24, 200, 600, 560), std::nullopt, false, 764, 61},
    };
    for (const Case& c : cases) {
        const bp::PlacementResult r = bp::placeMirror(c.area, QSizeF(600, 162), window, {kMain}, c.caret, page);
        ASSERT_TRUE(r.placement) << c.name;
        const bp::MirrorPlacement& p = *r.placement;
        const double top = 900 - p.frame.bottom() + 16; // the bubble as drawn, accessibility y
        EXPECT_EQ(p.above, c.above) << c.name;
        EXPECT_EQ(top, c.top) << c.name;
        EXPECT_EQ(p.bubbleHeight, c.height) << c.name;
        EXPECT_GE(top, page.top()) << c.name << ": over the browser's bars";
        if (c.caret) {
            EXPECT_TRUE(top >= c.caret->bottom() || top + p.bubbleHeight <= c.caret->top()) << c.name << ": covers the caret's line";
        }
        // Growing in place stays inside the page.
        ASSERT_TRUE(p.room) << c.name;
        const QRectF grown = bp::resizedInPlace(p.frame, QSizeF(600, 900), p.above, p.visibleFrame, p.room);
        EXPECT_GE(900 - grown.bottom() + 16, page.top()) << c.name << ": grown over the browser's bars";
        EXPECT_LE(900 - grown.top() - 16, page.bottom()) << c.name << ": grown out of the page";
    }
}

// The panel's height is its content's: a change of a whole point is written, while moves and width
// changes of up to 2 pt are not (a panel written a point or two short cuts the mirror's last line).
TEST(BubblePlacement, EveryWholePointOfHeightIsWrittenButSmallMovesAreNot)
{
    const QRectF current(84, 388, 600, 120);
    struct Case {
        const char* name;
        QRectF next;
        bool written;
    };
    const Case cases[] = {
        {"the same", current, false},
        {"2 pt taller", QRectF(84, 388, 600, 122), true},
        {"1 pt shorter", QRectF(84, 388, 600, 119), true},
        {"a fraction taller", QRectF(84, 388, 600, 120.3), false},
        {"moved 2 pt", QRectF(86, 386, 600, 120), false},
        {"moved 3 pt", QRectF(84, 391, 600, 120), true},
        {"2 pt wider", QRectF(84, 388, 602, 120), false},
        {"3 pt wider", QRectF(84, 388, 603, 120), true},
    };
    for (const Case& c : cases)
        EXPECT_EQ(bp::worthWriting(c.next, current), c.written) << c.name;
}

TEST(BubblePlacement, RefusesFailedReadsAndDegenerateOrStrayAnchors)
{
    struct Case {
        const char* name;
        QRectF area;
        std::optional<QRectF> window;
        std::vector<ScreenInfo> screens;
        bp::PlacementRefusal refusal;
    };
    const Case cases[] = {
        {"x at the limit", QRectF(100000, 500, 600, 40), std::nullopt, {kMain}, bp::PlacementRefusal::invalidCoordinates},
        {"y not a number", QRectF(100, NAN, 600, 40), std::nullopt, {kMain}, bp::PlacementRefusal::invalidCoordinates},
        {"no screen", QRectF(100, 500, 600, 40), std::nullopt, {}, bp::PlacementRefusal::noScreen},
        {"2 pt wide placeholder", QRectF(100, 500, 2, 40), std::nullopt, {kMain}, bp::PlacementRefusal::anchorRejected},
        {"2 pt tall", QRectF(100, 500, 600, 2), std::nullopt, {kMain}, bp::PlacementRefusal::anchorRejected},
        {"30 pt above the window", QRectF(100, 370, 600, 40), QRectF(100, 400, 800, 300), {kMain},
         bp::PlacementRefusal::anchorRejected},
        {"on no screen", QRectF(-130, 300, 100, 40), std::nullopt, {kMain}, bp::PlacementRefusal::anchorRejected},
        {"width not a number", QRectF(100, 500, NAN, 40), std::nullopt, {kMain}, bp::PlacementRefusal::anchorRejected},
    };
    for (const Case& c : cases) {
        const bp::PlacementResult r = bp::placeMirror(c.area, QSizeF(600, 120), c.window, c.screens);
        EXPECT_FALSE(r.placement) << c.name;
        EXPECT_EQ(r.refusal, c.refusal) << c.name;
    }
}

TEST(BubblePlacement, ResizeInPlaceGrowsAwayFromTheFieldAndStaysWhole)
{
    const QRectF vf(0, 0, 1440, 875);
    struct Case {
        const char* name;
        QRectF current;
        QSizeF size;
        bool above;
        std::optional<QRectF> visible;
        QRectF frame;
    };
    const Case cases[] = {
        {"above: bottom edge stays", QRectF(84, 388, 600, 120), QSizeF(600, 200), true, vf, QRectF(84, 388, 600, 200)},
        // Growing past the visible frame moves the whole bubble back onto it, over the field.
        {"above: moved down onto the frame", QRectF(84, 800, 600, 60), QSizeF(600, 200), true, vf, QRectF(84, 671, 600, 200)},
        {"below: top edge stays", QRectF(84, 692, 600, 120), QSizeF(500, 200), false, vf, QRectF(84, 612, 500, 200)},
        {"below: moved up onto the frame", QRectF(84, 10, 600, 120), QSizeF(600, 300), false, vf, QRectF(84, 4, 600, 300)},
        {"taller than the frame: cut to it", QRectF(84, 10, 600, 120), QSizeF(600, 1000), false, vf, QRectF(84, 4, 600, 867)},
        {"no visible frame: unclamped", QRectF(0, 0, 400, 60), QSizeF(600, 500), true, std::nullopt, QRectF(0, 0, 600, 500)},
    };
    for (const Case& c : cases)
        EXPECT_EQ(bp::resizedInPlace(c.current, c.size, c.above, c.visible), c.frame) << c.name;
}

TEST(BubblePlacement, FieldMoves)
{
    struct Case {
        QRectF area;
        std::optional<double> top, bottom;
        bp::FieldMove move;
    };
    const Case cases[] = {
        {QRectF(0, 500, 600, 40), std::nullopt, 540, bp::FieldMove::place},
        {QRectF(0, 501, 600, 40), 500, 540, bp::FieldMove::stayPut},
        {QRectF(0, 502, 600, 40), 500, 540, bp::FieldMove::stayPut},
        {QRectF(0, 503, 600, 40), 500, 540, bp::FieldMove::place},
        {QRectF(0, 550, 600, 40), 500, 540, bp::FieldMove::place},
        {QRectF(0, 800, 600, 40), 500, 540, bp::FieldMove::place},              // far, but short
        {QRectF(0, 800, 600, 480), 500, 980, bp::FieldMove::place},             // 480 tall still follows
        {QRectF(0, 800, 600, 600), 500, 1100, bp::FieldMove::leftInPlace},      // tall and jumped 300
        {QRectF(0, 500, 600, 601), 500, 980, bp::FieldMove::leftInPlace},       // bottom jumped 121
        {QRectF(0, 500, 600, 600), 500, 980, bp::FieldMove::place},             // bottom moved 120
    };
    for (const Case& c : cases)
        EXPECT_EQ(bp::classifyFieldMove(c.area, c.top, c.bottom), c.move) << c.area.y() << " " << c.area.height();
}

namespace {

struct BubbleWindowFixture : ::testing::Test {
    qb::base::ManualMainLoop loop;
    qb::platform::FakeOverlayWindowing windowing;
    OverlayVisibilityMirror mirror;
    ScreensWorkspace workspace;
    BubbleOverlayWindow window{loop, windowing, mirror};

    void SetUp() override
    {
        workspace.list = {kMain, kRight};
        window.useWorkspace(workspace);
        window.setAttribute(Qt::WA_DontShowOnScreen);
    }
};

} // namespace

TEST_F(BubbleWindowFixture, ScreenIsChosenByOverlapThroughTheWorkspace)
{
    struct Case {
        const char* name;
        QRectF area;
        QRectF frame;
    };
    // The x clamp shows which visible frame was used: on the main screen a 400 pt panel cannot
    // start right of 1040; on the right screen it cannot start left of 1440.
    const Case cases[] = {
        {"mostly on the right screen", QRectF(1420, 300, 400, 40), QRectF(1440, 588, 400, 120)},
        {"equal overlaps: the screen listed first", QRectF(1420, 300, 40, 40), QRectF(1040, 588, 400, 120)},
        {"mostly on the main screen", QRectF(1300, 300, 160, 40), QRectF(1040, 588, 400, 120)},
    };
    for (const Case& c : cases) {
        ASSERT_TRUE(window.positionMirror(c.area, QSizeF(400, 120), std::nullopt)) << c.name;
        EXPECT_EQ(window.panelFrame(), c.frame) << c.name;
    }
    // The toolkit gets the same frame in top-left coordinates.
    EXPECT_EQ(window.geometry(), QRect(1040, 900 - 588 - 120, 400, 120));
    EXPECT_EQ(window.frameGlobal(), QRectF(1040, 192, 400, 120));

    // Screens are read at every placement.
    workspace.list.clear();
    EXPECT_FALSE(window.positionMirror(QRectF(100, 500, 600, 40), QSizeF(600, 120), std::nullopt));
}

TEST_F(BubbleWindowFixture, RefusalsKeepTheLastPlacementAndJitterWritesNothing)
{
    ASSERT_TRUE(window.positionMirror(QRectF(100, 500, 600, 40), QSizeF(600, 120), std::nullopt));
    const int writes = window.frameWrites();
    EXPECT_TRUE(window.positionMirror(QRectF(100, 500, 600, 40), QSizeF(600, 120), std::nullopt));
    EXPECT_TRUE(window.positionMirror(QRectF(101.5, 501.5, 600, 40), QSizeF(601, 120), std::nullopt));
    EXPECT_EQ(window.frameWrites(), writes);
    EXPECT_EQ(window.anchoredFieldTopAX(), 501.5); // recorded all the same
    ASSERT_TRUE(window.positionMirror(QRectF(100, 500, 600, 40), QSizeF(600, 120), std::nullopt));

    EXPECT_FALSE(window.positionMirror(QRectF(100, 60, 2, 40), QSizeF(600, 120), std::nullopt));
    EXPECT_EQ(window.panelFrame(), QRectF(84, 388, 600, 120));
    EXPECT_TRUE(window.isPositionedAbove());
    EXPECT_EQ(window.anchoredFieldTopAX(), 500);
    EXPECT_EQ(window.anchoredFieldBottomAX(), 540);
    EXPECT_EQ(window.positionedVisibleFrame(), QRectF(0, 0, 1440, 875));

    // A changed text with the field moved by 1 pt: resized in place only; by 50 pt: placed again.
    EXPECT_FALSE(window.repositionIfMoved(QRectF(100, 501, 600, 40), QSizeF(600, 200), std::nullopt));
    EXPECT_EQ(window.panelFrame(), QRectF(84, 388, 600, 200));
    EXPECT_TRUE(window.repositionIfMoved(QRectF(100, 550, 600, 40), QSizeF(600, 120), std::nullopt));
    EXPECT_EQ(window.panelFrame(), QRectF(84, 338, 600, 120));
    EXPECT_EQ(window.anchoredFieldTopAX(), 550);
    // A refused placement of a moved field falls back to a resize in place.
    EXPECT_FALSE(window.repositionIfMoved(QRectF(100, 600, 2, 40), QSizeF(600, 150), std::nullopt));
    EXPECT_EQ(window.panelFrame(), QRectF(84, 338, 600, 150));
    // A content 2 pt taller reaches the toolkit: the mirror is not cut below its last line.
    window.resizeInPlace(QSizeF(600, 152));
    EXPECT_EQ(window.geometry().height(), 152);
}

TEST_F(BubbleWindowFixture, FadesRunOnTheMainLoopAndAShowOvertakesAFadeOut)
{
    ASSERT_TRUE(window.positionMirror(QRectF(100, 500, 600, 40), QSizeF(600, 120), std::nullopt));
    window.showAnimated();
    EXPECT_TRUE(window.isPanelVisible());
    EXPECT_EQ(window.alpha(), 0);
    loop.advance(0.07);
    EXPECT_EQ(window.alpha(), 1);
    EXPECT_EQ(windowing.configured, 1);

    mirror.setBubbleVisible(true);
    bool completed = false;
    window.hideAnimated([&] { completed = true; });
    loop.advance(0.03);
    EXPECT_TRUE(window.isAnimatingOut());
    window.showAnimated(); // within the fade: stays, at full alpha
    EXPECT_EQ(window.alpha(), 1);
    loop.advance(0.2);
    EXPECT_FALSE(completed);
    EXPECT_TRUE(window.isPanelVisible());
    EXPECT_TRUE(mirror.flags().bubbleVisible);

    window.hideAnimated([&] { completed = true; });
    loop.advance(0.07);
    EXPECT_TRUE(completed);
    EXPECT_FALSE(window.isPanelVisible());
    EXPECT_FALSE(mirror.flags().bubbleVisible);

    bool immediate = false;
    window.hideAnimated([&] { immediate = true; }); // not visible: at once
    EXPECT_TRUE(immediate);
}

TEST_F(BubbleWindowFixture, WithoutCompositingThePanelIsShapedToTheBubble)
{
    windowing.compositing = false;
    ASSERT_TRUE(window.positionMirror(QRectF(100, 500, 600, 40), QSizeF(600, 120), std::nullopt));
    window.showAnimated();
    ASSERT_GE(windowing.shapeCalls, 1);
    const QRect shape = windowing.lastShape.boundingRect();
    EXPECT_EQ(shape.left(), 16); // the shadow margin is cut away
    EXPECT_EQ(shape.top(), 16);
    EXPECT_LE(shape.right(), 600 - 16);
    EXPECT_LE(shape.bottom(), 120 - 16);
}

namespace {

std::mutex g_placementLogMutex;
std::string g_placementLog;

void capturePlacementLog(const QByteArray& utf8)
{
    std::lock_guard lock(g_placementLogMutex);
    g_placementLog += utf8.toStdString();
}

} // namespace

TEST_F(BubbleWindowFixture, DiagnosticLinesOnlyWithTheSwitch)
{
    using qb::base::Logger;
    Logger::setSinkForTesting(&capturePlacementLog);
    ASSERT_TRUE(window.positionMirror(QRectF(100, 500, 600, 40), QSizeF(600, 120), std::nullopt));
    ASSERT_FALSE(window.positionMirror(QRectF(100, 500, 2, 40), QSizeF(600, 120), std::nullopt));
    Logger::debugEnabled = true;
    ASSERT_TRUE(window.positionMirror(QRectF(100.7, 500.9, 600, 40), QSizeF(600, 120), std::nullopt));
    ASSERT_FALSE(window.positionMirror(QRectF(100, 370, 600, 40), QSizeF(600, 120), QRectF(100, 400, 800, 300)));
    Logger::debugEnabled = false;
    Logger::setSinkForTesting(nullptr);
    std::lock_guard lock(g_placementLogMutex);
    EXPECT_EQ(g_placementLog.find("[BUBBLE] mirror position="), g_placementLog.rfind("[BUBBLE] mirror position="));
    EXPECT_NE(g_placementLog.find("[BUBBLE] mirror position=above spaceAbove=451 spaceBelow=335 content=88\u2192""88 x=84 "
                                  "textArea=(x:100 y:500 w:600 h:40) visibleAX=(top:25 bottom:900)"),
              std::string::npos)
        << g_placementLog;
    EXPECT_NE(g_placementLog.find("[BUBBLE] mirror anchor REJECTED field=(y:370 h:40) window=(y:400 h:300) \u2014 pinning "
                                  "current frame"),
              std::string::npos)
        << g_placementLog;
    EXPECT_EQ(g_placementLog.find("REJECTED field=(y:500"), std::string::npos);
}

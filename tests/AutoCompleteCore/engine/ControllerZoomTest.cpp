// Zoom refresh: the ghost goes at a zoom chord, the layout is waited for, paddings are corrected
// and a suggestion is asked for at the settled caret.
#include "ControllerScenarioFixture.h"

using namespace qb::core;
using namespace qb::core::testing;

namespace {

constexpr std::int64_t kZoomIn = 24;
constexpr std::int64_t kZoomOut = 27;
constexpr std::int64_t kZoomReset = 29;

class ZoomScenario : public ControllerScenario {
protected:
    void SetUp() override
    {
        openNotes(QStringLiteral("Dear Sam,"));
        start();
        lastRequest().completion(QStringLiteral(" I hope"), std::nullopt);
        ASSERT_EQ(ghostText(), QStringLiteral(" I hope"));
    }
    LogLines log;
};

// Reads handed to the reader lane wait while `holdReads` (an application that does not answer).
class ZoomWithHeldLane : public ZoomScenario {
protected:
    ZoomWithHeldLane() { queueReads(); }
    ~ZoomWithHeldLane() override { service.reset(); }
};

} // namespace

TEST_F(ZoomScenario, ChordHidesThenRegeneratesAtTheSettledCaret)
{
    const size_t requests = source->requests.size();
    controller->handleZoomShortcut(kZoomIn);
    EXPECT_EQ(state(), PresentationState::hidden(HideReason::zoomShortcut));
    EXPECT_TRUE(controller->suggestionController().currentSuggestionText().isEmpty());
    EXPECT_TRUE(controller->isZoomRefreshPending());

    // First check records the layout, the second finds it unchanged and settles.
    loop.advance(0.14);
    EXPECT_EQ(source->requests.size(), requests);
    loop.advance(0.14);
    EXPECT_FALSE(controller->isZoomRefreshPending());
    ASSERT_EQ(source->requests.size(), requests + 1);
    EXPECT_EQ(lastRequest().textBefore, QStringLiteral("Dear Sam,"));
    EXPECT_TRUE(log.contains(QStringLiteral("[ZOOM] Layout settled - regenerating overlay")));
    EXPECT_EQ(controller->pendingZoomChordRatio(), 1.0);
}

TEST_F(ZoomScenario, ChordsExtendOneSessionAndMultiplyTheRatio)
{
    struct Case {
        std::vector<std::int64_t> chords;
        double ratio;
    };
    const Case cases[] = {
        {{kZoomIn, kZoomIn, kZoomOut}, 1.2},
        {{kZoomIn, kZoomOut}, 1.0},
        {{kZoomOut}, 1 / 1.2},
        {{kZoomIn, kZoomReset}, 1.2}, // the reset flag is kept beside the ratio
    };
    for (const Case& c : cases) {
        for (auto chord : c.chords)
            controller->handleZoomShortcut(chord);
        EXPECT_NEAR(controller->pendingZoomChordRatio(), c.ratio, 1e-9);
        controller->cancelPendingWork(); // ends the session
        EXPECT_FALSE(controller->isZoomRefreshPending());
        EXPECT_EQ(controller->pendingZoomChordRatio(), 1.0);
    }
    EXPECT_EQ(log.count(QStringLiteral("[ZOOM] Detected zoom-in shortcut - starting")), 3);
    EXPECT_EQ(log.count(QStringLiteral("shortcut - extending zoom refresh session")), 4);
}

TEST_F(ZoomScenario, SettlingDropsTheApplicationsCachedPaddings)
{
    paddingStore.storeMeasured(QStringLiteral("Notes"), std::nullopt, 33);
    controller->handleZoomShortcut(kZoomIn);
    loop.advance(0.6);
    // The stale value is gone; what is cached now was measured at the zoomed field.
    EXPECT_NE(paddingStore.cachedPadding(QStringLiteral("Notes"), std::nullopt), std::optional<double>(33));
}

TEST_F(ZoomScenario, ANoisyLayoutSettlesAtTheFourthCheckAndAChordWithNothingShownIsIgnored)
{
    controller->handleZoomShortcut(kZoomIn);
    for (int i = 0; i < 3; ++i) {
        field->font.size += 2; // the text grows between every two checks
        loop.advance(0.14);
    }
    EXPECT_TRUE(log.contains(QStringLiteral("[ZOOM] Waiting for layout to settle (3/3)")));
    loop.advance(0.14);
    EXPECT_FALSE(controller->isZoomRefreshPending());

    controller->focusLost();
    loop.advance(5);
    const int lines = log.count(QStringLiteral("[ZOOM]"));
    controller->handleZoomShortcut(kZoomOut);
    EXPECT_FALSE(controller->isZoomRefreshPending());
    EXPECT_EQ(log.count(QStringLiteral("[ZOOM]")), lines);
}

TEST(ZoomLayoutSignature, EqualForEqualLayoutsAndMovesWithTheLayout)
{
    TextFieldInfo a;
    a.applicationName = QStringLiteral("Notes");
    a.textContent = QStringLiteral("Hello");
    a.cursorPosition = 5;
    a.cursorBounds = QRectF(100.4, 50, 2, 16);
    a.textAreaBounds = QRectF(90, 40, 400, 200);
    a.fontInfo = FontInfo{};
    a.fontInfo->pointSize = 13;
    EXPECT_EQ(AppDelegate::zoomLayoutSignature(a), QStringLiteral("Notes|5|5|100|50|16|90|40|400|200|13.0|0.0"));
    TextFieldInfo b = a;
    b.cursorBounds = QRectF(100.2, 50, 2, 16); // the same whole point
    EXPECT_EQ(AppDelegate::zoomLayoutSignature(a), AppDelegate::zoomLayoutSignature(b));
    b.fontInfo->pointSize = 15.6;
    EXPECT_NE(AppDelegate::zoomLayoutSignature(a), AppDelegate::zoomLayoutSignature(b));
    b = a;
    b.cursorBounds.reset();
    b.textLeftPadding = 4;
    EXPECT_EQ(AppDelegate::zoomLayoutSignature(b), QStringLiteral("Notes|5|5|0|0|0|90|40|400|200|13.0|4.0"));
}

// The settle checks read the field on the reader lane. While the lane is busy (earlier work handed
// to it waits for the application), a check hands its read over and the main loop goes on; an
// answer that comes after a key was typed is not the settled layout.
TEST_F(ZoomWithHeldLane, SettleReadsDoNotHoldTheLoopAndAnAnswerFromBeforeAKeyDoesNotSettle)
{
    controller->handleZoomShortcut(kZoomIn);
    loop.advance(0.14); // the first check records the layout
    ASSERT_TRUE(log.contains(QStringLiteral("[ZOOM] Waiting for layout to settle (1/3)")));
    const size_t requests = source->requests.size();

    holdReads = true;
    service->updateTextFieldInfoBuilder([](TextFieldInfoBuilder&) {}); // work the lane has not done yet
    ASSERT_EQ(held.size(), 1u);
    bool otherWorkRan = false;
    const qb::base::Timer otherWork = loop.after(0.1, [&] { otherWorkRan = true; });
    ASSERT_TRUE(returnsWhileTheLaneHolds([&] { loop.advance(0.14); }))
        << "the settle check waited for the reader lane";
    EXPECT_TRUE(otherWorkRan);
    ASSERT_GT(held.size(), 1u) << "the settle check's read is out";
    EXPECT_TRUE(controller->isZoomRefreshPending());

    // A key while the read is out: the field the read finds may already show it, but what it
    // answers is no layout the zoom settled at before the key.
    tapGate->recordKeystroke(true, KeyClass::characterKey, loop.now());
    answerHeldReads();
    EXPECT_EQ(source->requests.size(), requests) << "an answer asked before the key settled the zoom";
    EXPECT_TRUE(controller->isZoomRefreshPending());

    // The next check reads again, and settles.
    loop.advance(0.14);
    EXPECT_FALSE(controller->isZoomRefreshPending());
    ASSERT_EQ(source->requests.size(), requests + 1);
    EXPECT_EQ(lastRequest().textBefore, QStringLiteral("Dear Sam,"));
}

// The show step's gates and the ghost following its field.
#include "ControllerScenarioFixture.h"

using namespace qb::core;
using namespace qb::core::testing;

namespace {

class ShowScenario : public ControllerScenario {
protected:
    void SetUp() override
    {
        openNotes(QStringLiteral("Dear Sam,"));
        start();
        lastRequest().completion(QStringLiteral(" I hope"), std::nullopt);
        ASSERT_EQ(ghostText(), QStringLiteral(" I hope"));
        info = *service->currentTextFieldInfo();
    }

    std::optional<bool> show(QRectF caret)
    {
        return controller->showOverlay(info.textAreaBounds, info.fontInfo, info.applicationName, info.bundleID, caret,
                                       info.textLeftPadding, false, false);
    }

    TextFieldInfo info;
};

// Reads handed to the reader lane wait while `holdReads` (an application that does not answer).
class ShowWithHeldLane : public ShowScenario {
protected:
    ShowWithHeldLane() { queueReads(); }
    ~ShowWithHeldLane() override { service.reset(); }

    // A show whose snapshot carried no padding, in an Electron application: the show reads it.
    void showWithoutPadding()
    {
        controller->showOverlay(info.textAreaBounds, info.fontInfo, info.applicationName, info.bundleID,
                                *info.cursorBounds, std::nullopt, true, false);
    }
};

} // namespace

TEST_F(ShowScenario, TheShowAnswersWhetherTheSuggestionIsOnScreen)
{
    const QRectF caret = *info.cursorBounds;
    EXPECT_EQ(show(caret), false);

    controller->suggestionController().acceptanceCooldownUntil = loop.now() + 1;
    coordinator.setState(PresentationState::hidden(HideReason::dismiss));
    EXPECT_EQ(show(caret), std::nullopt);
    EXPECT_EQ(state(), PresentationState::hidden(HideReason::dismiss)); // the cooldown touches nothing
    controller->suggestionController().acceptanceCooldownUntil.reset();

    EXPECT_EQ(show(caret.translated(10000 - caret.x(), 0)), std::nullopt); // a failed read
    EXPECT_EQ(state(), PresentationState::shown(OverlayStyle::inline_));
    EXPECT_EQ(show(caret.translated(9999.5 - caret.x(), 0)), false);

    controller->setOverlayStyle(OverlayStyle::hidden);
    coordinator.setState(PresentationState::hidden(HideReason::dismiss));
    EXPECT_EQ(show(caret), true);
    EXPECT_EQ(state(), PresentationState::hidden(HideReason::dismiss));

    controller->setOverlayStyle(OverlayStyle::bubble); // no mirror on screen to carry the ghost
    EXPECT_EQ(show(caret), std::nullopt);
    EXPECT_EQ(state(), PresentationState::shown(OverlayStyle::bubble));
}

TEST_F(ShowScenario, AWindowMoveCarriesTheGhostOrDropsItWhenNothingCanBeRead)
{
    auto& window = *desk.applicationOf(*field).windows.front();
    const QRectF moved = window.frame.translated(40, 30);
    desk.moveWindow(window, moved);
    loop.runUntilIdle();
    EXPECT_TRUE(inlineManager.isVisible());
    EXPECT_EQ(ghostText(), QStringLiteral(" I hope"));
    EXPECT_EQ(controller->lastWindowBounds(), moved);
    EXPECT_EQ(inlineManager.currentTextAreaBounds, field->frame);

    // A pending keystroke request would be made for the old position: it is dropped.
    controller->effectiveDebounceDelayDefault = controller->effectiveDebounceDelayMidWord = 0.3;
    controller->hideNow(HideReason::dismiss);
    controller->suggestionController().dismissSuggestion();
    type(QStringLiteral("x"));
    ASSERT_TRUE(controller->isDebounceArmed());
    desk.moveWindow(window, moved.translated(0, 50));
    loop.runUntilIdle();
    EXPECT_FALSE(controller->isDebounceArmed());
    EXPECT_FALSE(controller->pendingShowInfo());
    EXPECT_EQ(state(), PresentationState::hidden(HideReason::positionUnreadable));
}

TEST_F(ShowScenario, AnAcceptThroughTheKeyHandlersLandsInTheFieldAndAsksForTheNext)
{
    controller->keyHandlers()->handleAcceptAll(48, 0, tapGate->keystrokeSeq());
    loop.runUntilIdle();
    EXPECT_EQ(desk.fieldState(*field).text, QStringLiteral("Dear Sam, I hope ")); // a full accept adds the space
    EXPECT_FALSE(inlineManager.isVisible());
    ASSERT_TRUE(controller->keyHandlers()->lastInsertEchoSignature.has_value());
    EXPECT_TRUE(controller->isPostAcceptRetriggerPending());

    const auto before = source->requests.size();
    loop.advance(0.5);
    ASSERT_GT(source->requests.size(), before);
    EXPECT_EQ(source->requests[before].textBefore, QStringLiteral("Dear Sam, I hope "));
    EXPECT_FALSE(source->requests[before].preEncoded); // the retrigger, not a keystroke's debounce
}

// A show's padding read and the caret and frame read again after the window moved go to the
// reader lane: while it holds, neither path makes the main thread wait for it or read the
// application itself. Their answers come later: one asked for before a key leaves the ghost as it
// is, one asked for with no key since moves it.
TEST_F(ShowWithHeldLane, PaddingAndPlacementReadsDoNotHoldTheLoopAndAnAnswerFromBeforeAKeyIsNotUsed)
{
    const GhostTextView& view = *inlineManager.viewController()->ghostTextView();
    const OverlayWindow& panel = *inlineManager.overlayWindow();
    const double padding = view.currentHeadIndent;
    const auto placed = panel.panelFrame();
    ASSERT_TRUE(placed);

    const auto holdTheLane = [&] {
        holdReads = true;
        service->updateTextFieldInfoBuilder([](TextFieldInfoBuilder&) {}); // work the lane has not done yet
        ASSERT_FALSE(held.empty());
    };
    holdTheLane();
    desk.applicationOf(*field).readLatency = 0.05; // a read of the application costs the main thread time
    const double before = loop.now();
    ASSERT_TRUE(returnsWhileTheLaneHolds([&] {
        showWithoutPadding();
        controller->positionInvalidated();
    })) << "a show or a window move waited for the reader lane";
    EXPECT_EQ(loop.now(), before) << "the main thread read the application";
    EXPECT_TRUE(inlineManager.isVisible());

    // The field's padding grows and it moves without a word; a key comes before the reads answer.
    field->quirks.textInset += 10;
    paddingStore.removeApp(QStringLiteral("Notes")); // read anew, not taken from what was measured
    field->frame = field->frame->translated(0, 40);
    tapGate->recordKeystroke(true, KeyClass::characterKey, loop.now());
    answerHeldReads();
    EXPECT_TRUE(inlineManager.isVisible());
    EXPECT_DOUBLE_EQ(view.currentHeadIndent, padding) << "a padding read from before the key was used";
    EXPECT_EQ(panel.panelFrame(), placed) << "a placement read from before the key was used";

    // The same with no key between: the answers move the ghost.
    holdTheLane();
    showWithoutPadding();
    controller->positionInvalidated();
    answerHeldReads();
    EXPECT_TRUE(inlineManager.isVisible());
    EXPECT_NEAR(view.currentHeadIndent, padding + 10, 0.5);
    ASSERT_TRUE(panel.panelFrame());
    EXPECT_NEAR(std::abs(panel.panelFrame()->y() - placed->y()), 40, 0.5);
}

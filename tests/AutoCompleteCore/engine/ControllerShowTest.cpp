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

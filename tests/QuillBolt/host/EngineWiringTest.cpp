// The engine as the program composes it leaves no callback of the suggestion controller, the
// typing model or the key handlers' host at its default unless this file says why; what the
// factory itself composes (the process-wide objects, the user default, the inspector) holds.
#include "EngineScenarioFixture.h"

#include "AutoCompleteCore/context/ContextInspectorManager.h"
#include "AutoCompleteCore/engine/AppDelegate.h"

#include <algorithm>

#include <map>
#include <string>
#include <type_traits>

namespace qb::app::testing {
namespace {

using core::AppDelegate;
using core::KeyHandlerHost;
using core::SuggestionController;
using core::TextModel;

// A callback list grew: add the new one to the table below (installed, or left default with a
// reason). std::function has one size whatever its signature.
constexpr std::size_t kFunctionSize = sizeof(std::function<void()>);
static_assert(sizeof(SuggestionController::Callbacks) == 13 * kFunctionSize, "list the new suggestion-controller callback");
static_assert(sizeof(TextModel::Environment) == 8 * kFunctionSize, "list the new typing-model callback");

// Callbacks the production wiring leaves at their default on purpose, and why. Empty today.
const std::map<std::string, const char*> kLeftDefault = {};

// Whether the controller itself declares a defaulted hook of the key handlers' host: a member
// it only inherits names the base class's member.
#define DECLARED_BY_CONTROLLER(name) \
    (!std::is_same_v<decltype(&AppDelegate::name), decltype(&KeyHandlerHost::name)>)

TEST_F(EngineScenario, EveryCallbackIsInstalledOrLeftDefaultForAStatedReason)
{
    launch();
    const SuggestionController& suggestions = controller().suggestionController();
    const auto& cb = suggestions.callbacks();
    const auto& env = controller().textModel().environment();
    const std::pair<const char*, bool> installed[] = {
        {"SuggestionController.insertText", bool(cb.insertText)},
        {"SuggestionController.hideAllOverlays", bool(cb.hideAllOverlays)},
        {"SuggestionController.hideAllOverlaysAnimated", bool(cb.hideAllOverlaysAnimated)},
        {"SuggestionController.graduateBubbleOnAccept", bool(cb.graduateBubbleOnAccept)},
        {"SuggestionController.wordAcceptSkipsContinuation", bool(cb.wordAcceptSkipsContinuation)},
        {"SuggestionController.isAnyOverlayVisible", bool(cb.isAnyOverlayVisible)},
        {"SuggestionController.isFieldBlinkPending", bool(cb.isFieldBlinkPending)},
        {"SuggestionController.abandonsWordByWordReshow", bool(cb.abandonsWordByWordReshow)},
        {"SuggestionController.capturedAnchorTrusted", bool(cb.capturedAnchorTrusted)},
        {"SuggestionController.surfaceKeepsTrailingPasteSpace", bool(cb.surfaceKeepsTrailingPasteSpace)},
        {"SuggestionController.insertRouteTypesText", bool(cb.insertRouteTypesText)},
        {"SuggestionController.userInputSeq", bool(cb.userInputSeq)},
        {"SuggestionController.shownGhostCaret", bool(cb.shownGhostCaret)},
        {"SuggestionController.onInsertionLatchChange", bool(suggestions.onInsertionLatchChange)},
        {"TextModel.isTextAuthoritySurface", bool(env.isTextAuthoritySurface)},
        {"TextModel.currentBundleID", bool(env.currentBundleID)},
        {"TextModel.hasActiveTextField", bool(env.hasActiveTextField)},
        {"TextModel.hasEventTap", bool(env.hasEventTap)},
        {"TextModel.isInsertingSuggestion", bool(env.isInsertingSuggestion)},
        {"TextModel.readCurrentTextField", bool(env.readCurrentTextField)},
        {"TextModel.consumePendingKeystrokeReshow", bool(env.consumePendingKeystrokeReshow)},
        {"TextModel.cancelStaleState", bool(env.cancelStaleState)},
        {"KeyHandlerHost.observedFieldTailIsPredicted", DECLARED_BY_CONTROLLER(observedFieldTailIsPredicted)},
        {"KeyHandlerHost.clearPredictedFieldTail", DECLARED_BY_CONTROLLER(clearPredictedFieldTail)},
        {"KeyHandlerHost.countAcceptedMetric", DECLARED_BY_CONTROLLER(countAcceptedMetric)},
        {"KeyHandlerHost.countDismissedMetric", DECLARED_BY_CONTROLLER(countDismissedMetric)},
        {"KeyHandlerHost.forgetShownCaret", DECLARED_BY_CONTROLLER(forgetShownCaret)},
        {"KeyHandlerHost.handleZoomShortcut", DECLARED_BY_CONTROLLER(handleZoomShortcut)},
        {"KeyHandlerHost.noteFieldMirrorKeystroke", DECLARED_BY_CONTROLLER(noteFieldMirrorKeystroke)},
    };
    for (const auto& [name, isInstalled] : installed)
        EXPECT_TRUE(isInstalled || kLeftDefault.count(name)) << name << " is left at its default without a reason";
    for (const auto& [name, reason] : kLeftDefault)
        EXPECT_TRUE(std::none_of(std::begin(installed), std::end(installed),
                                 [&](const auto& row) { return row.first == name && row.second; }))
            << name << " is installed after all; drop it from the list of defaults";
}

// The ghost may be placed at a captured caret only where the controller itself would place it:
// in inline style a line box mid-line is not a caret.
TEST_F(EngineScenario, ACapturedAnchorIsTrustedAsTheControllerTrustsACaret)
{
    launch();
    openNotes();
    ASSERT_EQ(controller().overlayStyle(), core::OverlayStyle::inline_);
    const auto& trusted = controller().suggestionController().callbacks().capturedAnchorTrusted;
    const struct {
        const char* name;
        core::CursorBoundsSource source;
        qsizetype caret;
        bool trusted;
    } cases[] = {
        {"a caret", core::CursorBoundsSource::textMarkerCaret, 1, true},
        {"a line box mid-line", core::CursorBoundsSource::textMarkerLineBox, 1, false},
        {"a line box at a line start", core::CursorBoundsSource::textMarkerLineBox, 2, true},
    };
    for (const auto& c : cases) {
        core::TextFieldInfo info;
        info.textContent = QStringLiteral("a\nb");
        info.cursorPosition = c.caret;
        info.cursorBounds = QRectF(10, 10, 2, 16);
        info.cursorBoundsSource = c.source;
        EXPECT_EQ(trusted(info), c.trusted) << c.name;
    }
}

// The typing model's request to forget stale state reaches the controller: what was armed goes.
TEST_F(EngineScenario, TheTypingModelsInvalidationCancelsPendingWork)
{
    launch();
    openNotes();
    type(QStringLiteral("Dear Sam"));
    ASSERT_TRUE(controller().isDebounceArmed());
    const auto generation = controller().displayGenerationId();
    controller().textModel().invalidate(QStringLiteral("test"));
    EXPECT_FALSE(controller().isDebounceArmed());
    EXPECT_GT(controller().displayGenerationId(), generation);
}

// The process keeps its overlay objects across engines: what the first engine's panels and
// padding store hold is what the next engine uses. Each engine reads the slow-surface default.
TEST_F(EngineScenario, ACoreRestartKeepsTheProcessWideObjectsAndReadsTheUserDefaultAgain)
{
    core::Engine& first = launch();
    core::PresentationCoordinator* coordinator = &first.presentation();
    core::OverlayManager* inlinePanel = &first.inlineOverlay();
    core::BubbleOverlayManager* bubblePanel = &first.bubbleOverlay();
    EXPECT_FALSE(controller().latchAuthorityDisabled());

    bool drained = false;
    handle->shutdown([&drained] { drained = true; });
    ASSERT_TRUE(scene.loop.runUntil([&] { return drained; }, 5));
    latchDisabled = true;
    auto second = std::static_pointer_cast<CoreEngineHandle>(factory(EngineCreation{}));
    EXPECT_EQ(&second->engine().presentation(), coordinator);
    EXPECT_EQ(&second->engine().inlineOverlay(), inlinePanel);
    EXPECT_EQ(&second->engine().bubbleOverlay(), bubblePanel);
    EXPECT_TRUE(second->engine().controller().latchAuthorityDisabled());
    ASSERT_TRUE(coordinator->hopToMain) << "scroll and drag hides run on a later turn of the main loop";
    // The old controller is gone; the coordinator's hooks are the new one's.
    handle.reset();
    scene.engine.reset();
    scene.loop.runUntilIdle();
    coordinator->hide(core::HideReason::focusLost, false);
    EXPECT_EQ(coordinator->state(), core::PresentationState::hidden(core::HideReason::focusLost));
    second.reset();
    scene.loop.runUntilIdle();
}

// The creation's inspector switch composes the process's context inspector, and the drain turns it
// off again.
TEST_F(EngineScenario, TheInspectorSwitchComposesTheContextInspector)
{
    EngineCreation creation;
    creation.contextInspectorEnabled = true;
    launch(creation);
    EXPECT_TRUE(core::ContextInspectorManager::shared().isEnabled());
    bool drained = false;
    handle->shutdown([&drained] { drained = true; });
    ASSERT_TRUE(scene.loop.runUntil([&] { return drained; }, 5));
    EXPECT_FALSE(core::ContextInspectorManager::shared().isEnabled());
}

} // namespace
} // namespace qb::app::testing

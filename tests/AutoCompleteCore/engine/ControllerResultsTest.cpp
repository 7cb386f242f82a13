// Requests and their results on the simulated desktop: which results reach the screen, in which
// order, and what an abstention leaves behind.
#include "ControllerScenarioFixture.h"

using namespace qb::core;
using namespace qb::core::testing;

namespace {

const PresentationState shownInline = PresentationState::shown(OverlayStyle::inline_);

} // namespace

TEST_F(ControllerScenario, ResultsOfAnOlderGenerationNeverReachTheScreen)
{
    openNotes(QStringLiteral("Dear Sam,"));
    start();
    ASSERT_EQ(source->requests.size(), 1u); // a newly focused field is asked at once
    auto stale = source->requests[0];
    EXPECT_EQ(stale.textBefore, QStringLiteral("Dear Sam,"));
    EXPECT_FALSE(stale.preEncoded);

    const auto staleGeneration = controller->displayGenerationId();
    type(QStringLiteral(" I")); // typing starts a new generation
    loop.advance(0.2);
    ASSERT_EQ(source->requests.size(), 2u);
    EXPECT_TRUE(lastRequest().preEncoded); // the debounced request uses the pre-encoded prompt
    EXPECT_EQ(lastRequest().textBefore, QStringLiteral("Dear Sam, I"));

    LogLines log;
    stale.partial(QStringLiteral(" hope"));
    stale.completion(QStringLiteral(" hope you"), std::nullopt);
    EXPECT_EQ(ghostText(), QString());
    EXPECT_EQ(controller->suggestionController().currentSuggestionText(), QString());
    EXPECT_TRUE(log.contains(QStringLiteral("[GEN] Completed result dropped: display generation moved %1→%2")
                                 .arg(staleGeneration)
                                 .arg(controller->displayGenerationId())));

    lastRequest().completion(QStringLiteral(" hope you"), std::nullopt);
    EXPECT_EQ(ghostText(), QStringLiteral(" hope you"));
    EXPECT_EQ(state(), shownInline);
    EXPECT_EQ(controller->suggestionController().suggestionAnchorText, QStringLiteral("Dear Sam, I"));
}

TEST_F(ControllerScenario, APartialShowsAtOnceAndTheFinalReplacesItInPlace)
{
    openNotes(QStringLiteral("Dear Sam,"));
    start();
    auto request = lastRequest();
    request.partial(QStringLiteral(" I hope"));
    EXPECT_EQ(ghostText(), QStringLiteral(" I hope"));
    EXPECT_EQ(state(), shownInline);
    const auto frame = inlineManager.overlayWindow()->panelFrame();

    request.completion(QStringLiteral(" I hope you are well"), std::nullopt);
    EXPECT_EQ(ghostText(), QStringLiteral(" I hope you are well"));
    EXPECT_EQ(inlineManager.overlayWindow()->panelFrame(), frame);
    EXPECT_EQ(controller->suggestionController().currentSuggestionText(), QStringLiteral(" I hope you are well"));
}

TEST_F(ControllerScenario, AnAbstentionKeepsAPlausiblePartialOnlyForTheKeptReasons)
{
    struct Case {
        const char* name;
        std::optional<QString> partial;
        QString reason;
        std::optional<HideReason> hidden; // none: the partial stays
    };
    const Case cases[] = {
        {"kept reason", QStringLiteral(" I hope you"), QStringLiteral("low-confidence-threshold"), std::nullopt},
        {"other reason", QStringLiteral(" I hope you"), QStringLiteral("sentence-boundary"), HideReason::abstainAfterPartial},
        {"bracketed partial", QStringLiteral(" (I hope"), QStringLiteral("trailing-word-fragment"),
         HideReason::abstainAfterPartial},
        {"nothing shown", std::nullopt, QStringLiteral("low-confidence-threshold"), HideReason::abstainFinal},
    };
    openNotes(QStringLiteral("Dear Sam,"));
    start();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto request = lastRequest();
        if (c.partial)
            request.partial(*c.partial);
        request.completion(std::nullopt, c.reason);
        if (c.hidden) {
            EXPECT_EQ(state(), PresentationState::hidden(*c.hidden));
            EXPECT_EQ(controller->suggestionController().currentSuggestionText(), QString());
            EXPECT_FALSE(inlineManager.isVisible());
        } else {
            EXPECT_EQ(state(), shownInline);
            EXPECT_EQ(ghostText(), *c.partial);
        }
        // The next case starts from a fresh request: a keystroke that does not continue the ghost.
        const auto before = source->requests.size();
        type(QStringLiteral("x"));
        loop.advance(0.2);
        ASSERT_GT(source->requests.size(), before);
    }
}

TEST_F(ControllerScenario, TypingOverAVisibleGhostReplacesItWithoutTheDebounce)
{
    openNotes(QStringLiteral("Dear Sam,"));
    start();
    lastRequest().completion(QStringLiteral(" I hope"), std::nullopt);
    ASSERT_EQ(ghostText(), QStringLiteral(" I hope"));

    type(QStringLiteral(" I")); // typed through: the rest stays, nothing is asked
    EXPECT_EQ(ghostText(), QStringLiteral(" hope"));
    EXPECT_EQ(source->requests.size(), 1u);
    EXPECT_EQ(source->typeThroughMatches, 2);

    type(QStringLiteral("x")); // leaves the suggestion: regenerated at once
    EXPECT_EQ(state(), PresentationState::hidden(HideReason::regenerate));
    ASSERT_EQ(source->requests.size(), 2u);
    EXPECT_FALSE(lastRequest().preEncoded);
    EXPECT_EQ(lastRequest().textBefore, QStringLiteral("Dear Sam, Ix"));
}

TEST_F(ControllerScenario, AFocusChangeDropsTheArmedDebounceOfThePreviousField)
{
    openNotes(QStringLiteral("Dear Sam,"));
    start();
    // A slow cadence, so that the service reports the new focus before the debounce is due.
    controller->effectiveDebounceDelayDefault = controller->effectiveDebounceDelayMidWord = 1.0;
    type(QStringLiteral(" I"));
    ASSERT_TRUE(controller->isDebounceArmed());

    qb::platform::sim::SimFieldSpec spec;
    spec.text = QStringLiteral("Subject");
    auto& other = desk.openField(QStringLiteral("com.example.Mail"), QStringLiteral("Mail"), spec);
    desk.setSelection(other, {7, 0});
    loop.advance(0.5);
    ASSERT_EQ(lastRequest().textBefore, QStringLiteral("Subject")); // the new field was asked at once
    EXPECT_FALSE(controller->isDebounceArmed());
    EXPECT_FALSE(controller->pendingShowInfo().has_value());

    loop.advance(1.0);
    for (const auto& r : source->requests)
        EXPECT_NE(r.textBefore, QStringLiteral("Dear Sam, I")) << "a request for the field that lost focus";
    EXPECT_EQ(lastRequest().textBefore, QStringLiteral("Subject"));
}

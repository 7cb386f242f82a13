// Requests the controller makes on its own: after an accepted insertion settles, after a reload
// on demand, and when the window context changes.
#include "ControllerScenarioFixture.h"
#include "Platform/EventTap.h"

using namespace qb::core;
using namespace qb::core::testing;

namespace {

class RetriggerScenario : public ControllerScenario {
protected:
    void SetUp() override
    {
        openNotes(QStringLiteral("Dear Sam, I hope "));
        start();
        lastRequest().completion(std::nullopt, QStringLiteral("low-context")); // the focus request
        baseline = source->requests.size();
    }

    // A typed insertion that stays in flight: the keyboard is held by another grab, and the run's
    // wait for it is held in the pacing gate until the test ends the burst.
    void startTypedBurst()
    {
        desk.setKeyboardGrabbed(true);
        const auto registration = typed.insert(QStringLiteral("abc def"), field->pid, std::nullopt, false,
                                                std::nullopt, [] { return false; });
        ASSERT_TRUE(registration.success);
        pacing.waitForEntered(1);
        ASSERT_GT(typed.inFlight(), 0);
    }
    void endTypedBurst()
    {
        typed.cancel(); // nothing of the run is typed: only its end matters here
        desk.setKeyboardGrabbed(false);
        pacing.openAll();
        typed.drain();
    }
    std::size_t newRequests() const { return source->requests.size() - baseline; }

    std::size_t baseline = 0;
};

} // namespace

TEST_F(RetriggerScenario, PostAcceptAsksOnceAfterTheDelayUnlessTheTextEndsASentence)
{
    LogLines log;
    controller->schedulePostAcceptRetrigger(QStringLiteral("you are well!  "));
    EXPECT_TRUE(log.contains(QStringLiteral("[KEY] Post-accept retrigger skipped at sentence boundary")));
    EXPECT_FALSE(controller->isPostAcceptRetriggerPending());

    controller->schedulePostAcceptRetrigger(QStringLiteral("you "));
    loop.advance(0.11);
    EXPECT_EQ(newRequests(), 0u);
    loop.advance(0.02);
    ASSERT_EQ(newRequests(), 1u);
    EXPECT_FALSE(lastRequest().preEncoded); // the full route
    EXPECT_EQ(lastRequest().textBefore, QStringLiteral("Dear Sam, I hope "));
}

TEST_F(RetriggerScenario, PostAcceptWaitsForTypingToSettleAndGivesUpAfterTwentyRetries)
{
    LogLines log;
    startTypedBurst();
    controller->schedulePostAcceptRetrigger(QStringLiteral("you "));
    loop.advance(0.12 + 19 * 0.05); // attempts 0..19 found typing in flight
    EXPECT_EQ(newRequests(), 0u);
    EXPECT_FALSE(log.contains(QStringLiteral("abandoned")));
    loop.advance(0.05); // attempt 20
    EXPECT_TRUE(log.contains(QStringLiteral("[KEY] Post-accept retrigger abandoned (insertion never settled)")));
    loop.advance(1.0);
    EXPECT_EQ(newRequests(), 0u);
}

TEST_F(RetriggerScenario, PostAcceptRequestsOnceTypingHasSettled)
{
    startTypedBurst();
    controller->schedulePostAcceptRetrigger(QStringLiteral("you "));
    loop.advance(0.12 + 3 * 0.05);
    EXPECT_EQ(newRequests(), 0u);
    endTypedBurst(); // the burst ends now: the next tries at least 0.05 s later may ask
    loop.advance(0.04);
    EXPECT_EQ(newRequests(), 0u);
    loop.advance(0.07);
    EXPECT_EQ(newRequests(), 1u);
}

TEST_F(RetriggerScenario, TypingBeforeTheRetriggerRunsCancelsIt)
{
    LogLines log;
    controller->schedulePostAcceptRetrigger(QStringLiteral("you "));
    type(QStringLiteral("y"));
    loop.advance(0.5);
    EXPECT_FALSE(log.contains(QStringLiteral("Post-accept retrigger requesting next completion")));
    ASSERT_EQ(newRequests(), 1u);
    EXPECT_TRUE(lastRequest().preEncoded); // only the keystroke's own debounced request
}

TEST_F(RetriggerScenario, ADemandReloadLandingAsksOnlyWhenNothingElseCovers)
{
    LogLines log;
    controller->armDemandReloadRetrigger();
    type(QStringLiteral("y")); // a keystroke request is pending
    controller->demandReloadLanded(true);
    EXPECT_TRUE(log.contains(QStringLiteral("with a keystroke request pending")));
    loop.advance(0.6); // the debounce asks (and the service's poll may deliver the change once more)
    const auto afterKeystroke = newRequests();

    controller->armDemandReloadRetrigger();
    controller->demandReloadLanded(false); // a failed load never asks
    controller->demandReloadLanded(true);  // nor does a landing that was not armed
    loop.advance(0.5);
    EXPECT_EQ(newRequests(), afterKeystroke);

    controller->armDemandReloadRetrigger();
    controller->demandReloadLanded(true);
    EXPECT_TRUE(log.contains(QStringLiteral("[LIFECYCLE] Demand reload landed with a field focused — requesting one completion")));
    loop.advance(0.13);
    EXPECT_EQ(newRequests(), afterKeystroke + 1);
    EXPECT_FALSE(lastRequest().preEncoded);
}

// --- window-context changes --------------------------------------------------------------------

namespace {

WindowContextSource::ContextStateChange change(qint32 pid, WindowContextSource::DeltaSeverity severity, bool semantic)
{
    WindowContextSource::ContextStateChange c;
    c.pid = pid;
    c.deltaSeverity = severity;
    c.semanticChanged = semantic;
    return c;
}

} // namespace

TEST_F(RetriggerScenario, WindowContextChangesRespectTheQuietTimeAndTheHysteresis)
{
    using S = WindowContextSource::DeltaSeverity;
    LogLines log;
    const qint32 pid = field->pid;
    type(QStringLiteral("y"));
    loop.advance(0.2);
    lastRequest().completion(QStringLiteral("ou are"), std::nullopt);
    ASSERT_EQ(ghostText(), QStringLiteral("ou are"));

    type(QStringLiteral("o")); // typed through; the keystroke was just now
    ASSERT_EQ(ghostText(), QStringLiteral("u are"));
    const auto shownRequests = newRequests();
    loop.advance(0.05);
    controller->handleContextStateChange(change(pid, S::major, true));
    EXPECT_EQ(newRequests(), shownRequests) << "regenerated within the quiet time after a keystroke";
    EXPECT_EQ(source->discards, 1); // the speculative next suggestion is stale all the same

    loop.advance(0.05);
    controller->handleContextStateChange(change(pid, S::major, true));
    EXPECT_EQ(ghostText(), QStringLiteral("u are")); // shown until the new result replaces it
    ASSERT_EQ(newRequests(), shownRequests + 1);
    EXPECT_EQ(controller->backgroundRefreshLLMEvents(), 1);

    loop.advance(0.1);
    controller->handleContextStateChange(change(pid, S::moderate, false));
    EXPECT_TRUE(log.contains(QStringLiteral("[WINDOW-CTX] Skipping moderate refresh (hysteresis)")));
    controller->handleContextStateChange(change(pid, S::minor, false));
    EXPECT_EQ(source->discards, 3); // minor changes never touch it
    EXPECT_EQ(controller->backgroundRefreshLLMEvents(), 1);
    EXPECT_EQ(newRequests(), shownRequests + 1);
}

// The first reading of the window comes after its suggestion is on screen (the walk of a busy
// application is slow): it tells what was there already and the suggestion stays. A real change of
// the window's meaning after that replaces it.
TEST_F(RetriggerScenario, TheFirstReadingOfAWindowKeepsTheSuggestionOnScreen)
{
    using S = WindowContextSource::DeltaSeverity;
    LogLines log;
    const qint32 pid = field->pid;
    type(QStringLiteral("y"));
    loop.advance(0.2);
    lastRequest().completion(QStringLiteral("ou are"), std::nullopt);
    ASSERT_EQ(ghostText(), QStringLiteral("ou are"));
    const auto shownRequests = newRequests();
    loop.advance(1);
    auto first = change(pid, S::major, true);
    first.windowTitle = field->window->title;
    controller->handleContextStateChange(first);
    EXPECT_EQ(ghostText(), QStringLiteral("ou are"));
    EXPECT_EQ(newRequests(), shownRequests);
    EXPECT_TRUE(log.contains(QStringLiteral("[WINDOW-CTX] First reading of this window — keeping the suggestion on screen")));

    loop.advance(1);
    controller->handleContextStateChange(first); // the same window, its meaning changed
    EXPECT_EQ(ghostText(), QStringLiteral("ou are")); // shown until the new result replaces it
    EXPECT_EQ(newRequests(), shownRequests + 1);
}

// The key tap took Tab for the suggestion on screen, and before the accept reaches the main thread
// the window's context changes (a title gaining "*" as the user types): the suggestion the press is
// for stays and lands, instead of the Tab being taken for nothing.
TEST_F(RetriggerScenario, AContextChangeDoesNotReplaceTheSuggestionAnAcceptPressIsTaking)
{
    using S = WindowContextSource::DeltaSeverity;
    type(QStringLiteral("y"));
    loop.advance(0.2);
    lastRequest().completion(QStringLiteral("ou are"), std::nullopt);
    ASSERT_EQ(ghostText(), QStringLiteral("ou are"));
    loop.advance(0.3);
    const auto requests = newRequests();
    tapGate->countConsumedAcceptPress(loop.now()); // on the tap thread: the press is taken
    controller->handleContextStateChange(change(field->pid, S::major, true));
    EXPECT_EQ(ghostText(), QStringLiteral("ou are"));
    EXPECT_EQ(newRequests(), requests);
    controller->keyHandlers()->handleAcceptAll(48, 0, tapGate->keystrokeSeq());
    loop.runUntilIdle();
    EXPECT_TRUE(desk.fieldState(*field).text.endsWith(QStringLiteral("you are "))) << desk.fieldState(*field).text.toStdString();

    // Long after a press, a change regenerates the suggestion on screen as before.
    type(QStringLiteral("x"));
    loop.advance(0.2);
    lastRequest().completion(QStringLiteral(" and"), std::nullopt);
    loop.advance(1.0);
    const auto shown = newRequests();
    controller->handleContextStateChange(change(field->pid, S::major, true));
    EXPECT_EQ(newRequests(), shown + 1);
}

// A context change regenerates the suggestion on screen, and the user's Escape, taken for the
// suggestion that was shown, reaches the main thread after it: what the regeneration brings back
// is dropped, the dismissal holds.
TEST_F(RetriggerScenario, ADismissalOvertakingARegenerationKeepsTheFieldClear)
{
    using S = WindowContextSource::DeltaSeverity;
    controller->handleContextStateChange(change(field->pid, S::major, false)); // the window read before
    type(QStringLiteral("y"));
    loop.advance(0.2);
    lastRequest().completion(QStringLiteral("ou are"), std::nullopt);
    ASSERT_EQ(ghostText(), QStringLiteral("ou are"));
    loop.advance(1.0);
    const auto requests = newRequests();
    controller->handleContextStateChange(change(field->pid, S::major, true));
    ASSERT_EQ(newRequests(), requests + 1);
    controller->keyHandlers()->handleDismiss();
    lastRequest().completion(QStringLiteral("ou were"), std::nullopt);
    loop.advance(10.0);
    EXPECT_FALSE(inlineManager.isVisible());
    EXPECT_EQ(newRequests(), requests + 1);
}

// A change of the window's context while a suggestion is on screen asks for a new one behind it.
// The suggestion stays, with the accept key armed for it, until a final result that passes every
// check replaces it in place; a partial is never drawn, and a result that does not come, comes
// empty or comes after the user moved on leaves what is shown as it is.
namespace {

struct RegenerationCase {
    const char* name;
    std::optional<QString> partial;
    std::optional<QString> final;
    std::optional<QString> reason;
    QString typedMeanwhile; // the user's own keystrokes before the result comes
    QString expectedGhost;
};

void PrintTo(const RegenerationCase& c, std::ostream* os)
{
    *os << c.name;
}

class RegenerationBehindTheSuggestion : public RetriggerScenario,
                                        public ::testing::WithParamInterface<RegenerationCase> {};

} // namespace

TEST_P(RegenerationBehindTheSuggestion, ReplacesTheShownSuggestionOnlyWithAFinalResult)
{
    using S = WindowContextSource::DeltaSeverity;
    const RegenerationCase& c = GetParam();
    controller->handleContextStateChange(change(field->pid, S::major, false)); // the window read before
    type(QStringLiteral("y"));
    loop.advance(0.2);
    lastRequest().completion(QStringLiteral("ou are"), std::nullopt);
    ASSERT_EQ(ghostText(), QStringLiteral("ou are"));
    loop.advance(1.0);
    std::vector<std::optional<QString>> visibleChanges;
    controller->onVisibleSuggestionChanged = [&](const std::optional<QString>& b) { visibleChanges.push_back(b); };

    const auto requests = newRequests();
    controller->handleContextStateChange(change(field->pid, S::major, true));
    ASSERT_EQ(newRequests(), requests + 1);
    auto regeneration = source->requests.back();
    EXPECT_EQ(ghostText(), QStringLiteral("ou are"));
    if (!c.typedMeanwhile.isEmpty())
        type(c.typedMeanwhile);
    if (c.partial) {
        regeneration.partial(*c.partial);
        EXPECT_NE(ghostText(), *c.partial) << "a partial of the regeneration was drawn";
    }
    regeneration.completion(c.final, c.reason);
    loop.runUntilIdle();

    EXPECT_EQ(ghostText(), c.expectedGhost);
    EXPECT_EQ(controller->suggestionController().currentSuggestionText(), c.expectedGhost);
    for (const auto& b : visibleChanges)
        EXPECT_TRUE(b.has_value()) << "the suggestion left the screen (and the accept key) during the regeneration";
}

INSTANTIATE_TEST_SUITE_P(
    Outcomes, RegenerationBehindTheSuggestion,
    ::testing::Values(
        RegenerationCase{"FinalResult", QStringLiteral("ou w"), QStringLiteral("ou were"), std::nullopt, {},
                         QStringLiteral("ou were")},
        RegenerationCase{"Abstention", std::nullopt, std::nullopt, QStringLiteral("low-context"), {},
                         QStringLiteral("ou are")},
        RegenerationCase{"RejectedAfterAPartial", QStringLiteral("ou exc"), std::nullopt,
                         QStringLiteral("rejected"), {}, QStringLiteral("ou are")},
        RegenerationCase{"EmptyResult", std::nullopt, QString(), std::nullopt, {}, QStringLiteral("ou are")},
        RegenerationCase{"UserTypedThroughMeanwhile", std::nullopt, QStringLiteral("ou were"), std::nullopt,
                         QStringLiteral("o"), QStringLiteral("u are")}),
    [](const ::testing::TestParamInfo<RegenerationCase>& info) { return std::string(info.param.name); });

TEST_F(RetriggerScenario, AWaitingRequestIsReEncodedOnEveryContextChange)
{
    using S = WindowContextSource::DeltaSeverity;
    const qint32 pid = field->pid;
    controller->effectiveDebounceDelayDefault = controller->effectiveDebounceDelayMidWord = 0.3;
    type(QStringLiteral("y"));
    ASSERT_TRUE(controller->pendingShowInfo());
    const auto encodes = source->preEncodes.size();
    controller->handleContextStateChange(change(pid, S::moderate, false));
    loop.advance(0.1);
    controller->handleContextStateChange(change(pid, S::moderate, false)); // inside the hysteresis: still refreshed
    EXPECT_EQ(source->preEncodes.size(), encodes + 2);
    EXPECT_EQ(controller->backgroundRefreshLLMEvents(), 2);
    loop.advance(0.29);
    EXPECT_EQ(newRequests(), 0u); // the debounce restarted with the second refresh
    loop.advance(0.02);
    EXPECT_EQ(newRequests(), 1u);

    controller->handleContextStateChange(change(pid + 1, S::major, true)); // another process: ignored
    EXPECT_EQ(controller->backgroundRefreshLLMEvents(), 2);
}

// Right took a word, and the window's context changes while that word is still on its way (the
// field answers late): the rest of the suggestion comes back on screen once the word has landed,
// and no request is made to replace it.
namespace {

class WordOnItsWay : public ControllerScenario {
protected:
    WordOnItsWay() { queueReads(); }
    ~WordOnItsWay() override
    {
        service.reset(); // before the reads it may have left unanswered
    }
};

} // namespace

TEST_F(WordOnItsWay, AContextChangeDoesNotReplaceTheRestOfTheSuggestion)
{
    using S = WindowContextSource::DeltaSeverity;
    openNotes(QStringLiteral("Dear Sam,"));
    start();
    controller->handleContextStateChange(change(field->pid, S::major, false)); // the window read before
    lastRequest().completion(QStringLiteral(" I hope and trust"), std::nullopt);
    ASSERT_EQ(ghostText(), QStringLiteral(" I hope and trust"));
    const auto requests = source->requests.size();

    holdReads = true;
    controller->keyHandlers()->handleAcceptWord(qb::platform::keycode::rightArrow, 0, tapGate->keystrokeSeq());
    loop.advance(1.0); // long after the press; the word's insertion waits for the field
    controller->handleContextStateChange(change(field->pid, S::major, true));
    answerHeldReads();
    loop.advance(0.5);
    answerHeldReads();
    EXPECT_EQ(desk.fieldState(*field).text, QStringLiteral("Dear Sam, I "));
    EXPECT_EQ(ghostText(), QStringLiteral("hope and trust"));
    EXPECT_EQ(source->requests.size(), requests);

    // Once the word has landed, a change regenerates the rest on screen as any suggestion.
    loop.advance(1.0);
    controller->handleContextStateChange(change(field->pid, S::major, true));
    EXPECT_EQ(source->requests.size(), requests + 1);
}

// The user types a letter and presses Escape at once: the read of the letter began before the
// dismissal and answers after it, showing more text than the controller had seen. The suggestion
// stays away: neither that read nor a later one of the same text asks for one; the field's text
// changing again afterwards ends the hold.
TEST_F(RetriggerScenario, AReadBegunBeforeTheDismissalDoesNotBringTheSuggestionBack)
{
    type(QStringLiteral("y"));
    loop.advance(0.2);
    lastRequest().completion(QStringLiteral("ou are"), std::nullopt);
    ASSERT_EQ(ghostText(), QStringLiteral("ou are"));
    const auto requests = newRequests();

    // The read of the "o" the user types next, begun now: it answers after the Escape.
    auto early = service->currentTextFieldInfo();
    ASSERT_TRUE(early && early->readStartedAt && early->textContent && early->cursorPosition);
    early->textContent = *early->textContent + QStringLiteral("o");
    early->cursorPosition = *early->cursorPosition + 1;
    early->selectedRange = TextRange{*early->cursorPosition, 0};
    loop.advance(0.05);
    controller->keyHandlers()->handleDismiss();
    loop.advance(0.05);
    controller->textChanged(*early);
    loop.advance(1.0);
    EXPECT_EQ(newRequests(), requests) << "a read from before the Escape brought the suggestion back";
    desk.setText(*field, *early->textContent, qb::platform::TextRange{*early->cursorPosition, 0}); // read again, after it
    loop.advance(1.0);
    EXPECT_FALSE(inlineManager.isVisible());
    EXPECT_EQ(newRequests(), requests) << "a later read of the same text ended the hold";

    type(QStringLiteral("u"));
    loop.advance(1.0);
    EXPECT_GT(newRequests(), requests) << "the hold outlived a change of the field";
}

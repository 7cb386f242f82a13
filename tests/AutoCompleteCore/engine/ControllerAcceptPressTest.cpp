// An accept press on the simulated desktop, through the real key tap: the suggestion the user saw
// when pressing is the one accepted, once, and what lands in the field is counted and learned.
#include "ControllerLearningFixture.h"

using namespace qb::core;
using namespace qb::core::testing;

namespace {

class AcceptPressScenario : public LearningScenario {
protected:
    void SetUp() override
    {
        startLearning();
        // As the engine does: the tap may take the shortcut keys only while a suggestion shows.
        controller->onVisibleSuggestionChanged = [this](const std::optional<QString>&) { tap->refreshConsumableKeys(); };
        controller->recordUsageSink = [this](UsageEventKind kind, const QString& text, const std::optional<QString>&,
                                             const QString&) { usage.emplace_back(kind, text); };
    }

    void showSuggestion(const QString& typed, const QString& suggestion)
    {
        type(typed);
        loop.advance(1);
        ASSERT_FALSE(source->requests.empty());
        lastRequest().completion(suggestion, std::nullopt);
        ASSERT_EQ(ghostText(), suggestion);
        loop.runUntilIdle();
    }

    static WindowContextSource::ContextStateChange majorSemanticChange(qint32 pid)
    {
        WindowContextSource::ContextStateChange c;
        c.pid = pid;
        c.deltaSeverity = WindowContextSource::DeltaSeverity::major;
        c.semanticChanged = true;
        return c;
    }

    // The Tab presses the engine posted to the application (a press it gave back).
    int tabsPosted()
    {
        int n = 0;
        for (const auto& e : desk.deliveredKeyEvents())
            n += e.type == qb::platform::EventType::keyDown && e.keyCode == qb::platform::keycode::tab
                && e.sourceUserData == qb::platform::synthesizedEventSourceTag;
        return n;
    }

    std::vector<std::pair<UsageEventKind, QString>> usage;
};

} // namespace

// The tap took the Tab for the ghost on screen; the main thread gets to the accept only 0.6 s later,
// and a major change of the window's context arrives first. The change must not take the
// suggestion away from the press: it lands once, and no tab character reaches the field.
TEST_F(AcceptPressScenario, AContextChangeBeforeTheAcceptRunsLeavesTheShownSuggestionToThePress)
{
    showSuggestion(QStringLiteral("Good morning"), QStringLiteral(" everyone"));
    const auto requests = source->requests.size();

    desk.pressKey(qb::platform::keycode::tab); // taken by the tap; its accept is posted to the main loop
    loop.manualClock().advance(0.6);       // the main thread is busy meanwhile
    controller->handleContextStateChange(majorSemanticChange(field->pid));
    EXPECT_EQ(ghostText(), QStringLiteral(" everyone"));
    EXPECT_EQ(source->requests.size(), requests);

    loop.runUntilIdle();
    EXPECT_TRUE(fieldText().startsWith(QStringLiteral("Good morning everyone"))) << fieldText().toStdString();
    EXPECT_FALSE(fieldText().contains(QLatin1Char('\t')));
    EXPECT_EQ(provider.eventKinds(), (std::vector{LearningEventKind::acceptFull}));
    ASSERT_EQ(usage.size(), 1u);
    EXPECT_EQ(usage[0].first, UsageEventKind::fullAccept);

    // Once the press has been delivered, a later change regenerates a suggestion on screen again.
    type(QStringLiteral("and"));
    loop.advance(1);
    lastRequest().completion(QStringLiteral(" you"), std::nullopt);
    ASSERT_EQ(ghostText(), QStringLiteral(" you"));
    loop.advance(1);
    const auto shown = source->requests.size();
    controller->handleContextStateChange(majorSemanticChange(field->pid));
    EXPECT_EQ(source->requests.size(), shown + 1);
}

// The window's context changes while a ghost is on screen (a paragraph leaving the field, say) and
// the user presses Tab on that ghost before the new suggestion is ready: the ghost and the key stay
// with the suggestion the user sees, so the press inserts it, and what the regeneration brings
// afterwards is dropped.
TEST_F(AcceptPressScenario, ATabDuringAContextRegenerationInsertsTheSuggestionOnScreen)
{
    auto windowRead = majorSemanticChange(field->pid);
    windowRead.semanticChanged = false;
    controller->handleContextStateChange(windowRead); // the window read before
    showSuggestion(QStringLiteral("Good morning"), QStringLiteral(" everyone"));
    loop.advance(1);
    const auto requests = source->requests.size();
    controller->handleContextStateChange(majorSemanticChange(field->pid));
    ASSERT_EQ(source->requests.size(), requests + 1);
    const std::size_t regeneration = requests;
    EXPECT_EQ(ghostText(), QStringLiteral(" everyone"));

    desk.pressKey(qb::platform::keycode::tab);
    loop.runUntilIdle();
    EXPECT_TRUE(fieldText().startsWith(QStringLiteral("Good morning everyone"))) << fieldText().toStdString();
    EXPECT_FALSE(fieldText().contains(QLatin1Char('\t')));
    EXPECT_EQ(provider.eventKinds(), (std::vector{LearningEventKind::acceptFull}));

    const QString landed = fieldText();
    source->requests[regeneration].completion(QStringLiteral(" all"), std::nullopt);
    loop.runUntilIdle();
    EXPECT_NE(ghostText(), QStringLiteral(" all"));
    EXPECT_EQ(fieldText(), landed);
}

// The application reports no focused element over accessibility (its bridge answers nothing),
// so the setter route has no element and the text goes in by the paste, which lands. The outcome
// is what the field shows: success, counted once and learned.
TEST_F(AcceptPressScenario, ATabWhoseTextThePasteLandsIsASuccessCountedAndLearned)
{
    showSuggestion(QStringLiteral("See you"), QStringLiteral(" tomorrow"));
    desk.applicationOf(*field).reportsFocusedElement = false;
    LogLines log;
    desk.pressKey(qb::platform::keycode::tab);
    loop.runUntilIdle();
    EXPECT_TRUE(fieldText().startsWith(QStringLiteral("See you tomorrow"))) << fieldText().toStdString();
    EXPECT_TRUE(log.contains(QStringLiteral("[INSERT] FAILED: No focused element")));
    EXPECT_TRUE(log.contains(QStringLiteral("[INSERT] Paste confirmed by the field's read-back")));
    EXPECT_EQ(log.count(QStringLiteral("acceptInsertFailed")), 0);
    EXPECT_EQ(provider.eventKinds(), (std::vector{LearningEventKind::acceptFull}));
    ASSERT_EQ(usage.size(), 1u);
    EXPECT_EQ(usage[0].first, UsageEventKind::fullAccept);
    EXPECT_EQ(provider.events[0].textInserted, fieldText().mid(7));
}

// The user presses → twice while the first word is still on its way to the field (the paste route
// waits for the field's read-back). The tap took both presses for the suggestion on screen: the
// second waits its turn and then takes the next word, so the field ends with both words, each once.
TEST_F(AcceptPressScenario, AnAcceptPressedWhileTheWordBeforeIsOnItsWayActsWhenThatWordHasLanded)
{
    showSuggestion(QStringLiteral("See you"), QStringLiteral(" at noon today"));
    desk.applicationOf(*field).reportsFocusedElement = false; // the paste route: its outcome comes later
    LogLines log;
    // Both presses reach the tap before the main thread has handled the first.
    desk.pressKey(qb::platform::keycode::rightArrow);
    desk.pressKey(qb::platform::keycode::rightArrow);
    loop.runUntilIdle();
    loop.advance(1);
    EXPECT_EQ(fieldText().trimmed().toStdString(), "See you at noon");
    EXPECT_TRUE(log.contains(QStringLiteral("[ACCEPT] Queued press taken up")));
    EXPECT_EQ(log.count(QStringLiteral("Dropped")), 0);
}

// The same two quick presses on a field whose reads turn slow while the first word is on its way:
// the field is taken for a slow one in the middle of the user's acceptance. The acceptance keeps
// its suggestion, so the waiting press still takes the next word instead of reaching the field.
TEST_F(AcceptPressScenario, AFieldTakenForASlowOneBetweenTwoQuickPressesStillGetsBothWords)
{
    showSuggestion(QStringLiteral("See you"), QStringLiteral(" at noon today"));
    // Two slow reads as the user types into the suggestion: one more makes the field a slow one.
    field->quirks.readLatency = 0.06;
    type(QStringLiteral(" a"));
    loop.runUntilIdle();
    ASSERT_EQ(ghostText(), QStringLiteral("t noon today"));
    desk.applicationOf(*field).reportsFocusedElement = false;
    LogLines log;
    desk.pressKey(qb::platform::keycode::rightArrow);
    desk.pressKey(qb::platform::keycode::rightArrow);
    loop.runUntilIdle();
    loop.advance(1);
    ASSERT_TRUE(log.contains(QStringLiteral("[SLOW-LATCH] field classified slow"))) << "the field never turned slow";
    EXPECT_EQ(fieldText().trimmed().toStdString(), "See you at noon");
    EXPECT_EQ(log.count(QStringLiteral("handed back")), 0);
}

// The tap took the Tab for the ghost on screen, but the guard finds the focused field is not one
// the suggestion may go into (here it has become a password field) and turns the insertion away
// before anything is sent. The press was the user's key for the application: it reaches the
// application once, and nothing is inserted, counted or learned.
TEST_F(AcceptPressScenario, ATabTheGuardTurnsAwayBeforeSendingReachesTheApplication)
{
    showSuggestion(QStringLiteral("My pin is"), QStringLiteral(" below"));
    field->role = QStringLiteral("AXTextField");
    field->subrole = QStringLiteral("AXSecureTextField");
    field->secure = true;
    LogLines log;
    desk.pressKey(qb::platform::keycode::tab);
    loop.runUntilIdle();
    EXPECT_TRUE(log.contains(QStringLiteral("[INSERT] Aborted: focused field is secure")));
    EXPECT_FALSE(fieldText().contains(QStringLiteral("below"))) << fieldText().toStdString();
    EXPECT_EQ(tabsPosted(), 1) << "the press was neither acted on nor delivered";
    EXPECT_TRUE(provider.eventKinds().empty());
    EXPECT_TRUE(usage.empty());
}

// The focused field's kind cannot be read when the Tab comes (the application busy) and stays so
// through the guard's reads again: the insertion is turned away after the press was taken, before
// anything was sent. The press then goes back to the application, once; nothing is inserted,
// counted or learned.
TEST_F(AcceptPressScenario, ATabTurnedAwayAfterItWasTakenReachesTheApplication)
{
    showSuggestion(QStringLiteral("See you"), QStringLiteral(" tomorrow"));
    field->quirks.failingAttributes = {QStringLiteral("AXRole")};
    LogLines log;
    desk.pressKey(qb::platform::keycode::tab);
    loop.runUntilIdle();
    ASSERT_TRUE(log.contains(QStringLiteral("reading it again"))) << "the insertion was decided at once";
    EXPECT_EQ(tabsPosted(), 0) << "given back before the insertion was turned away";
    loop.advance(3);
    EXPECT_TRUE(log.contains(QStringLiteral("[INSERT] Aborted: focused field is secure or its kind could not be read")));
    EXPECT_FALSE(fieldText().contains(QStringLiteral("tomorrow"))) << fieldText().toStdString();
    EXPECT_EQ(tabsPosted(), 1) << "the press was neither acted on nor delivered";
    EXPECT_TRUE(provider.eventKinds().empty());
    EXPECT_TRUE(usage.empty());
}

// Whole key paths on the simulated desktop: a key press goes through the installed tap, the
// decision is posted to the main loop, the handlers act, and the field shows the result.
#include "KeyScenarioFixture.h"

#include <algorithm>
#include <functional>
#include <cstdlib>

namespace qb::core::testing {
namespace {

using platform::EventType;
namespace key = platform::keycode;
namespace mod = platform::modifier;

TEST_F(KeyScenario, TypedKeysPassAndAdvanceTheInputSequence)
{
    desk.typeText(QStringLiteral("Hi"));
    loop.runUntilIdle();
    EXPECT_EQ(fieldText(), QStringLiteral("Hi"));
    EXPECT_EQ(gate->keystrokeSeq(), 2u);
    const KeyTapHealth health = tap->health();
    EXPECT_TRUE(health.isInstalled);
    EXPECT_TRUE(health.isEnabled);
    EXPECT_TRUE(health.onDedicatedThread);
    EXPECT_EQ(health.keystrokesSeen, 2u);
    EXPECT_EQ(health.lastKeystrokeName, QStringLiteral("a character key"));
}

TEST_F(KeyScenario, TabWithGhostIsConsumedAndInsertsTheSuggestion)
{
    desk.typeText(QStringLiteral("Hello "));
    loop.runUntilIdle();
    showGhost(QStringLiteral("world"));
    const auto seqBefore = gate->keystrokeSeq();

    desk.pressKey(key::tab);
    loop.runUntilIdle();

    EXPECT_EQ(deliveredKeyDowns(key::tab), 0);
    EXPECT_EQ(fieldText(), QStringLiteral("Hello world ")); // the system's typed keys passed the tap
    EXPECT_EQ(gate->keystrokeSeq(), seqBefore);             // neither the accept nor its own keys count
    EXPECT_FALSE(host.ghost);
    ASSERT_EQ(host.usage.size(), 1u);
    EXPECT_EQ(host.usage[0].first, UsageEventKind::fullAccept);
    EXPECT_EQ(host.usage[0].second, QStringLiteral("world "));
    EXPECT_EQ(host.retriggers, std::vector<QString>{QStringLiteral("world ")});
    ASSERT_TRUE(handlers->lastInsertEchoSignature);
    EXPECT_EQ(std::get<InsertEchoSignature::Armed>(handlers->lastInsertEchoSignature->value).allowedTrailingRun, 1);
    EXPECT_EQ(tap->health().acceptPressesSwallowed, 1u);
}

TEST_F(KeyScenario, TabWithoutGhostPassesAndIsTalliedAsPassThrough)
{
    desk.pressKey(key::tab);
    loop.runUntilIdle();
    EXPECT_EQ(deliveredKeyDowns(key::tab), 1);
    EXPECT_EQ(fieldText(), QStringLiteral("\t"));
    const KeyTapHealth health = tap->health();
    EXPECT_EQ(health.acceptKeysPassedThrough, 1u);
    ASSERT_EQ(health.acceptKeyPassThroughReasons.size(), 1u);
    EXPECT_EQ(health.acceptKeyPassThroughReasons[0].reason, QStringLiteral("no ghost visible to the gate"));
}

TEST_F(KeyScenario, PerApplicationKeysIncludingOff)
{
    struct Case {
        const char* name;
        PerAppKeyMap acceptAll;
        int keyCode;
        std::uint64_t flags;
        bool accepts;
    };
    const QString app = QStringLiteral("com.example.Notes");
    const AcceptKeyOverride off{-1, 0};
    const AcceptKeyOverride optionReturn{36, mod::option};
    const std::vector<Case> cases = {
        {"Tab switched off passes", {{app, off}}, key::tab, 0, false},
        {"Option-Return still accepts where Tab is off", {{app, off}}, key::returnKey, mod::option, true},
        {"Override replaces Tab", {{app, optionReturn}}, key::tab, 0, false},
        {"Override key accepts", {{app, optionReturn}}, key::returnKey, mod::option, true},
        {"Shift-Tab does not match plain Tab", {}, key::tab, mod::shift, false},
        {"Other application's override is ignored", {{QStringLiteral("com.other"), off}}, key::tab, 0, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        desk.setText(*field, QStringLiteral("Hello "));
        loop.advance(1.0); // out of any post-accept cooldown
        gate->setPerAppKeyOverrides(c.acceptAll, {}, {});
        showGhost(QStringLiteral("there"));
        desk.pressKey(c.keyCode, c.flags);
        loop.runUntilIdle();
        EXPECT_EQ(fieldText() == QStringLiteral("Hello there "), c.accepts) << qPrintable(fieldText());
        host.ghost = false;
        suggestions.clearSuggestion();
    }
}

TEST_F(KeyScenario, OptionReturnAcceptsInATerminalWhoseAcceptKeyIsOff)
{
    field = &desk.openField(QStringLiteral("com.example.Terminal"), QStringLiteral("Terminal"));
    setFocusedBundle(QStringLiteral("com.example.Terminal"));
    gate->setPerAppKeyOverrides({{QStringLiteral("com.example.Terminal"), {-1, 0}}}, {}, {});
    desk.typeText(QStringLiteral("git sta"));
    loop.runUntilIdle();
    showGhost(QStringLiteral("tus"));

    desk.pressKey(key::tab); // the shell's own completion key stays the shell's
    loop.runUntilIdle();
    EXPECT_EQ(deliveredKeyDowns(key::tab), 1);
    desk.setText(*field, QStringLiteral("git sta"));
    showGhost(QStringLiteral("tus"));

    desk.pressKey(key::returnKey, mod::option);
    loop.runUntilIdle();
    EXPECT_EQ(deliveredKeyDowns(key::returnKey), 0);
    EXPECT_EQ(fieldText(), QStringLiteral("git status "));
}

// After an accept the ghost is gone and with it the desktop's hold on the accept key; only where the
// desktop still holds it back (X11 a moment after the hide) can the shield swallow a repeat. The
// health report says which happened.
TEST_F(KeyScenario, RepeatedAcceptKeyIsSwallowedOnlyWhereTheDesktopStillHoldsItBack)
{
    for (const bool held : {true, false}) {
        SCOPED_TRACE(held ? "Tab still held back" : "Tab released with the ghost");
        desk.setText(*field, QStringLiteral("Hello "));
        loop.advance(2.0);
        showGhost(QStringLiteral("world"));
        desk.pressKey(key::tab);
        loop.runUntilIdle();
        ASSERT_EQ(fieldText(), QStringLiteral("Hello world "));
        EXPECT_TRUE(desk.consumableKeys().empty()) << "the hide releases the keys";
        if (held)
            desk.eventTaps().setConsumableKeys({{key::tab, 0}});
        const KeyTapHealth before = tap->health();

        // Hammered every 0.2 s: swallowed while within 0.35 s of the last and 1.0 s of the first swallow.
        std::vector<bool> swallowed;
        for (int i = 0; i < 7; ++i) {
            loop.advance(0.2);
            const int delivered = deliveredKeyDowns(key::tab);
            desk.pressKey(key::tab);
            loop.runUntilIdle();
            swallowed.push_back(deliveredKeyDowns(key::tab) == delivered);
        }
        const KeyTapHealth after = tap->health();
        if (held) {
            // Swallows at 0.2, 0.4, 0.6, 0.8, 1.0 (shield started at 0.2; 1.2 is 1.0 s after it).
            EXPECT_EQ(swallowed, (std::vector<bool>{true, true, true, true, true, false, false}));
            EXPECT_EQ(after.acceptPressesSwallowed - before.acceptPressesSwallowed, 5u);
            EXPECT_EQ(after.acceptKeysPassedThrough - before.acceptKeysPassedThrough, 2u);
        } else {
            EXPECT_EQ(swallowed, std::vector<bool>(7, false));
            EXPECT_EQ(after.acceptPressesSwallowed, before.acceptPressesSwallowed) << "nothing was swallowed";
            EXPECT_EQ(after.acceptKeysPassedThrough - before.acceptKeysPassedThrough, 7u);
            EXPECT_TRUE(std::count(after.acceptKeyPassThroughReasons.begin(), after.acceptKeyPassThroughReasons.end(),
                                   AcceptKeyPassThroughTally{QStringLiteral("the desktop delivered it before the tap could hold it back"), 1}))
                << "the press the shield would have taken is reported as delivered";
        }
    }

    // A single press 0.5 s after a fresh accept passes, held back or not.
    desk.setText(*field, QStringLiteral("Hello "));
    loop.advance(2.0);
    showGhost(QStringLiteral("world"));
    desk.pressKey(key::tab);
    loop.runUntilIdle();
    desk.eventTaps().setConsumableKeys({{key::tab, 0}});
    loop.advance(0.5);
    const int before = deliveredKeyDowns(key::tab);
    desk.pressKey(key::tab);
    loop.runUntilIdle();
    EXPECT_EQ(deliveredKeyDowns(key::tab), before + 1);
}

TEST_F(KeyScenario, WordByWordAcceptanceReshowsTheRestAtTheNewCaret)
{
    desk.typeText(QStringLiteral("Hello "));
    loop.runUntilIdle();
    showGhost(QStringLiteral("world, how are you"));
    std::vector<QString> reshown;
    auto reshow = [&](const QString& text, const TextFieldInfo&, const QRectF&) { reshown.push_back(text); };
    auto caret = [&]() -> std::optional<QRectF> { return desk.caretRect(*field); };

    desk.pressKey(key::rightArrow);
    loop.runUntilIdle();
    EXPECT_EQ(deliveredKeyDowns(key::rightArrow), 0);
    EXPECT_EQ(fieldText(), QStringLiteral("Hello world, "));
    EXPECT_TRUE(handlers->pendingWordAcceptSeqAtPress.has_value());
    EXPECT_EQ(suggestions.currentSuggestionText(), QStringLiteral("how are you"));

    // A second press before the word's text change is seen waits its turn...
    loop.advance(0.1);
    desk.pressKey(key::rightArrow);
    loop.runUntilIdle();
    EXPECT_EQ(fieldText(), QStringLiteral("Hello world, "));
    EXPECT_EQ(deliveredKeyDowns(key::rightArrow), 0);

    // ...and takes the next word once the engine controller's text-change handler reports the
    // landing.
    EXPECT_TRUE(suggestions.handleWordByWordTextChange(snapshot(), revision(), caret, reshow, 100));
    EXPECT_EQ(suggestions.suggestionAnchorText, QStringLiteral("Hello world, "));
    loop.advance(0.1);
    EXPECT_EQ(fieldText(), QStringLiteral("Hello world, how "));
    EXPECT_TRUE(suggestions.handleWordByWordTextChange(snapshot(), revision(), caret, reshow, 100));
    loop.advance(0.1);
    EXPECT_EQ(reshown.back(), QStringLiteral("are you"));
    desk.pressKey(key::rightArrow);
    loop.runUntilIdle();
    EXPECT_TRUE(suggestions.handleWordByWordTextChange(snapshot(), revision(), caret, reshow, 100));
    loop.advance(0.1);
    desk.pressKey(key::rightArrow); // the last word hides the ghost and ends the chain
    loop.runUntilIdle();
    EXPECT_EQ(fieldText(), QStringLiteral("Hello world, how are you "));
    EXPECT_FALSE(host.ghost);
    EXPECT_FALSE(suggestions.chainOriginAnchor());
    EXPECT_EQ(host.usage.size(), 4u);
}

TEST_F(KeyScenario, TypingBeforeAWordLandsRetiresTheGhostOnTheNextAccept)
{
    desk.typeText(QStringLiteral("Hello "));
    loop.runUntilIdle();
    showGhost(QStringLiteral("world and more"));
    desk.pressKey(key::rightArrow);
    loop.runUntilIdle();
    ASSERT_TRUE(handlers->pendingWordAcceptSeqAtPress);
    suggestions.cancelInsertionState(); // the text change cleared the wait
    desk.typeText(QStringLiteral("x"));
    loop.runUntilIdle();
    desk.pressKey(key::tab);
    loop.runUntilIdle();
    // The Tab accepted nothing: it was the application's, and reaches it.
    EXPECT_EQ(fieldText(), QStringLiteral("Hello world x\t"));
    ASSERT_FALSE(host.hides.empty());
    EXPECT_EQ(host.hides.back(), HideReason::staleGhostAnchorMismatch);
    EXPECT_TRUE(suggestions.currentSuggestionText().isEmpty());
}

TEST_F(KeyScenario, TypeThroughOnATypedUnicodeApplication)
{
    field = &desk.openField(typedUnicodeBundle, QStringLiteral("Mail"));
    setFocusedBundle(typedUnicodeBundle);
    host.authority = true;
    desk.typeText(QStringLiteral("Dear "));
    loop.runUntilIdle();
    showGhost(QStringLiteral("Anna"));

    desk.typeText(QStringLiteral("An"));
    loop.runUntilIdle();
    EXPECT_EQ(suggestions.currentSuggestionText(), QStringLiteral("na"));
    EXPECT_EQ(suggestions.suggestionAnchorText, QStringLiteral("Dear An"));
    EXPECT_TRUE(suggestions.pendingKeystrokeReshow);
    EXPECT_TRUE(host.ghost);
    EXPECT_EQ(textModel.pendingTail, QStringLiteral("Dear An")); // recorded even before a starting point is known

    desk.typeText(QStringLiteral("na"));
    loop.runUntilIdle();
    EXPECT_TRUE(suggestions.currentSuggestionText().isEmpty());
    EXPECT_FALSE(host.ghost);
    EXPECT_EQ(host.hides.back(), HideReason::typeThroughExhausted);

    // Control-A is a shortcut, not type-through.
    showGhost(QStringLiteral("abc"));
    desk.pressKey(key::a, mod::control, QStringLiteral("a"));
    loop.runUntilIdle();
    EXPECT_EQ(suggestions.currentSuggestionText(), QStringLiteral("abc"));
    EXPECT_TRUE(textModel.pendingTail.isEmpty()); // invalidated as a command shortcut
}

TEST_F(KeyScenario, EscapeDismissesWithoutMovingTheSequence)
{
    desk.typeText(QStringLiteral("Hi "));
    loop.runUntilIdle();
    showGhost(QStringLiteral("there"));
    const auto seq = gate->keystrokeSeq();
    desk.pressKey(key::escape);
    loop.runUntilIdle();
    EXPECT_EQ(deliveredKeyDowns(key::escape), 0);
    EXPECT_EQ(gate->keystrokeSeq(), seq);
    EXPECT_TRUE(suggestions.currentSuggestionText().isEmpty());
    EXPECT_EQ(host.hides, std::vector<HideReason>{HideReason::dismiss});
    ASSERT_EQ(host.usage.size(), 1u);
    EXPECT_EQ(host.usage[0].first, UsageEventKind::explicitDismiss);
    EXPECT_EQ(host.learningDismisses, 1);
}

TEST_F(KeyScenario, ReturnWithGhostReachesTheAppAndCommits)
{
    desk.typeText(QStringLiteral("Hi "));
    loop.runUntilIdle();
    showGhost(QStringLiteral("there"));
    host.typingInFlight = true;
    gate->update([](TapGate::State& s) { s.slowSurfaceLatched = true; });
    desk.pressKey(key::returnKey);
    loop.runUntilIdle();
    EXPECT_EQ(deliveredKeyDowns(key::returnKey), 1);
    EXPECT_EQ(fieldText(), QStringLiteral("Hi \n"));
    EXPECT_EQ(host.hides.front(), HideReason::returnCommit);
    EXPECT_FALSE(host.typingInFlight);
    EXPECT_FALSE(gate->read([](const TapGate::State& s) { return s.slowSurfaceLatched; }));
}

TEST_F(KeyScenario, MouseDownAdvancesTheSequenceAndClearsAuthorityGhost)
{
    host.authority = true;
    desk.typeText(QStringLiteral("Hi "));
    loop.runUntilIdle();
    showGhost(QStringLiteral("there"));
    ASSERT_GT(gate->read([](const TapGate::State& s) { return s.firstUnechoedPrintableAt; }), 0.0);
    const auto seq = gate->keystrokeSeq();
    desk.click(QPointF(60, 60));
    loop.runUntilIdle();
    EXPECT_EQ(gate->keystrokeSeq(), seq + 1);
    EXPECT_EQ(tap->health().pointerPressesSeen, 1u);
    EXPECT_EQ(gate->read([](const TapGate::State& s) { return s.firstUnechoedPrintableAt; }), 0.0);
    EXPECT_EQ(host.hides, std::vector<HideReason>{HideReason::mouseDownAuthoritySurface});
    EXPECT_TRUE(suggestions.currentSuggestionText().isEmpty());
    EXPECT_EQ(textModel.lastUserEditIntentAt, loop.now());
}

// The learning capture takes text for pasted at once only where the user made a gesture that
// pastes: the tap counts the paste chords of Linux applications, and no other chord, plain key or
// left click, nor the system's own paste chord.
TEST_F(KeyScenario, PasteChordsAreCountedAsPasteGestures)
{
    constexpr int kInsert = 114;
    constexpr int kC = 8;
    const auto pastes = [this] { return gate->read([](const TapGate::State& s) { return s.pasteGestureCount; }); };
    struct Case {
        const char* name;
        std::function<void()> act;
        std::uint64_t counted;
    };
    const Case cases[] = {
        {"Control+V", [&] { desk.pressKey(key::v, mod::control); }, 1},
        {"Control+Shift+V", [&] { desk.pressKey(key::v, mod::control | mod::shift); }, 1},
        {"Super+V", [&] { desk.pressKey(key::v, mod::command); }, 1},
        {"Shift+Insert", [&] { desk.pressKey(kInsert, mod::shift); }, 1},
        {"V", [&] { desk.pressKey(key::v); }, 0},
        {"Shift+V", [&] { desk.pressKey(key::v, mod::shift); }, 0},
        {"Control+C", [&] { desk.pressKey(kC, mod::control); }, 0},
        {"Insert", [&] { desk.pressKey(kInsert); }, 0},
        {"a left click", [&] { desk.click(QPointF(60, 60)); }, 0},
        {"the system's own Control+V", [&] { desk.keySynthesis().postChord(field->pid, key::v, mod::control); }, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::uint64_t before = pastes();
        c.act();
        loop.runUntilIdle();
        EXPECT_EQ(pastes() - before, c.counted);
    }
}

// The characters the user types are kept for the learning capture only while it asks (a session
// of a field that may be learned), and forgotten when it stops: chords and editing keys type none.
TEST_F(KeyScenario, TypedCharactersAreKeptOnlyWhileAsked)
{
    const auto typed = [this] { return gate->read([](const TapGate::State& s) { return s.typedText; }); };
    desk.typeText(QStringLiteral("secret"));
    loop.runUntilIdle();
    EXPECT_EQ(typed(), QString());

    gate->setRecordsTypedText(true);
    desk.typeText(QStringLiteral("Hi there!"));
    desk.pressKey(key::v, mod::control);
    desk.pressKey(key::deleteBackward);
    desk.pressKey(key::leftArrow);
    loop.runUntilIdle();
    EXPECT_EQ(typed(), QStringLiteral("Hi there!"));

    gate->setRecordsTypedText(false);
    EXPECT_EQ(typed(), QString());
}

// The user typed on before the press was handled: the suggestion is not accepted behind their back,
// and the press does not reach the application either: it would land after what was typed since.
TEST_F(KeyScenario, AnAcceptPressTheUserTypedPastIsNeitherActedOnNorDelivered)
{
    desk.typeText(QStringLiteral("Hello "));
    loop.runUntilIdle();
    showGhost(QStringLiteral("world"));
    desk.pressKey(key::tab);
    desk.typeText(QStringLiteral("w")); // before the main thread handles the press
    loop.runUntilIdle();
    loop.advance(5.0);
    EXPECT_EQ(fieldText(), QStringLiteral("Hello w"));
    EXPECT_EQ(suggestions.currentSuggestionText(), QStringLiteral("world"));
    // No cooldown started: the bookkeeping still says no accept happened.
    EXPECT_EQ(gate->read([](const TapGate::State& s) { return s.accept.lastAcceptKeyCode; }), -1);
}

// A press going back (the field's context contradicts the ghost) waits on the loop while the key
// taps hold the keyboard grabbed: it reaches the application once when the grab ends within its
// bound, and never (not into the grab either) when the grab outlasts it.
TEST_F(KeyScenario, APressGoingBackWaitsForTheKeyboardGrabToEnd)
{
    struct Case {
        const char* name;
        double grabEndsAfter;
        QString field;
    };
    const Case cases[] = {
        {"grab ends within the wait", 0.5, QStringLiteral("Hello \t")},
        {"grab outlasts the wait", 3.0, QStringLiteral("Hello ")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        desk.setText(*field, QString());
        desk.typeText(QStringLiteral("Hello "));
        loop.runUntilIdle();
        showGhost(QStringLiteral("world"));
        host.observedTail = QStringLiteral("Goodbye ");
        desk.pressKey(key::tab);
        desk.setKeyboardGrabbed(true);
        loop.postAfter(c.grabEndsAfter, [this] { desk.setKeyboardGrabbed(false); });
        loop.runUntilIdle();
        EXPECT_EQ(fieldText(), QStringLiteral("Hello "));
        loop.advance(5.0);
        EXPECT_EQ(fieldText(), c.field);
        loop.advance(5.0);
        host.observedTail.clear();
    }
}

TEST_F(KeyScenario, UnechoedTypingLetsShortcutsThrough)
{
    showGhost(QStringLiteral("there"));
    for (int i = 0; i < 7; ++i) {
        // Keys typed into another window of the frontmost application: the watched field never echoes.
        desk.pressKey(key::a, 0, QStringLiteral("a"));
        loop.advance(0.2);
    }
    desk.pressKey(key::tab);
    loop.runUntilIdle();
    EXPECT_EQ(deliveredKeyDowns(key::tab), 1);
    EXPECT_EQ(tap->health().lastAcceptKeyPassThroughReason, QStringLiteral("typing was not reaching the watched field"));

    gate->noteFieldEcho(1, 0.6, loop.now()); // the field shows typing again
    desk.pressKey(key::tab);
    loop.runUntilIdle();
    EXPECT_EQ(deliveredKeyDowns(key::tab), 1);
}

TEST_F(KeyScenario, ZoomChordPassesWithoutRecording)
{
    const auto seq = gate->keystrokeSeq();
    desk.pressKey(24, mod::control);
    desk.pressKey(24, mod::control | mod::shift); // Control-+
    desk.pressKey(27, mod::control);
    desk.pressKey(29, mod::control);
    desk.pressKey(24, mod::control | mod::option);
    desk.pressKey(24, mod::command);
    loop.runUntilIdle();
    EXPECT_EQ(host.zooms, (std::vector<std::int64_t>{24, 24, 27, 29}));
    EXPECT_EQ(gate->keystrokeSeq(), seq + 2); // only the Control-Option and Command presses were recorded
    EXPECT_EQ(deliveredKeyDowns(24), 4);
}

// Shift or Control pressed alone types nothing: it neither counts as input between an accept key
// and its handling nor stops a typed insertion.
TEST_F(KeyScenario, AModifierAloneIsNoKeystroke)
{
    desk.typeText(QStringLiteral("Hello "));
    loop.runUntilIdle();
    showGhost(QStringLiteral("world"));
    host.typingInFlight = true;
    const auto seq = gate->keystrokeSeq();
    for (int modifierKey : {key::shift, 59 /* Control */, key::option, key::command})
        desk.pressKey(modifierKey);
    EXPECT_EQ(gate->keystrokeSeq(), seq);
    EXPECT_TRUE(host.typingInFlight);
    host.typingInFlight = false;
    desk.pressKey(key::tab);
    loop.runUntilIdle();
    EXPECT_EQ(fieldText(), QStringLiteral("Hello world "));
}

TEST_F(KeyScenario, TapDisabledByTimeoutIsReEnabledOnTheTapThread)
{
    desk.disableTap(*tap->eventTap(), EventType::tapDisabledByTimeout);
    EXPECT_TRUE(tap->eventTap()->isEnabled());
    loop.runUntilIdle();
    desk.typeText(QStringLiteral("ok"));
    loop.runUntilIdle();
    EXPECT_EQ(gate->keystrokeSeq(), 2u);
    const KeyTapHealth health = tap->health();
    EXPECT_EQ(health.disableEventCount, 1u);
    EXPECT_EQ(health.secondsSinceLastDisable, 0.0);

    desk.disableTap(*tap->pointerTap(), EventType::tapDisabledByUserInput);
    EXPECT_TRUE(tap->pointerTap()->isEnabled());
}

TEST_F(KeyScenario, TapThatCannotBeReEnabledIsRecreatedOnTheMainThread)
{
    platform::EventTap* old = tap->eventTap();
    desk.setTapRefusesEnable(*old, true);
    desk.disableTap(*old, EventType::tapDisabledByTimeout);
    loop.runUntilIdle(); // the main-thread recreation
    ASSERT_TRUE(tap->eventTap());
    EXPECT_NE(tap->eventTap(), old);
    EXPECT_TRUE(tap->eventTap()->isEnabled());
    desk.typeText(QStringLiteral("ok"));
    loop.runUntilIdle();
    EXPECT_EQ(gate->keystrokeSeq(), 2u);

    // A resume with both taps enabled changes nothing.
    platform::EventTap* current = tap->eventTap();
    tap->reEnableEventTap();
    tap->reEnablePointerEventTap();
    EXPECT_EQ(tap->eventTap(), current);
}

TEST_F(KeyScenario, StopRemovesTapsAndALaterInstallStartsAFreshThread)
{
    tap->stop();
    EXPECT_FALSE(tap->hasEventTap());
    EXPECT_FALSE(tap->monitorThreadRunning());
    desk.pressKey(key::tab);
    loop.runUntilIdle();
    EXPECT_EQ(gate->keystrokeSeq(), 0u);
    tap->installEventTap();
    EXPECT_TRUE(tap->monitorThreadRunning());
    desk.typeText(QStringLiteral("a"));
    EXPECT_EQ(gate->keystrokeSeq(), 1u);
}

TEST_F(KeyScenario, TheSystemsOwnTabPassesUntouchedEvenWithAGhost)
{
    showGhost(QStringLiteral("there"));
    platform::SynthesizedKeyEvent tab;
    tab.keyCode = key::tab;
    desk.keySynthesis().postToPid(field->pid, tab);
    loop.runUntilIdle();
    EXPECT_EQ(fieldText(), QStringLiteral("\t"));
    EXPECT_EQ(gate->keystrokeSeq(), 0u);
    EXPECT_EQ(tap->health().acceptKeysSeen, 0u);
    EXPECT_EQ(suggestions.currentSuggestionText(), QStringLiteral("there"));
}

TEST_F(KeyScenario, LatchedSlowSurfaceHoldsTheGhostWhileTypingAndRecordsTheKeys)
{
    host.authority = true;
    gate->update([](TapGate::State& s) { s.slowSurfaceLatched = true; });
    showGhost(QStringLiteral("there"));
    desk.typeText(QStringLiteral("th"));
    loop.runUntilIdle();
    EXPECT_EQ(host.hides.front(), HideReason::burstHold);
    EXPECT_EQ(textModel.pendingTail, QStringLiteral("th"));
    EXPECT_EQ(textModel.lastRecordedKeystrokeSeq, 2u);

    desk.pressKey(key::deleteBackward);
    loop.runUntilIdle();
    EXPECT_EQ(textModel.pendingTail, QStringLiteral("t"));
    desk.pressKey(key::deleteBackward, mod::option);
    loop.runUntilIdle();
    EXPECT_TRUE(textModel.pendingTail.isEmpty()); // a word delete cannot be tracked

    // 128 typed characters are kept; the 129th drops the record.
    handlers->recordTypedKeystroke(0, 0, QString(128, u'a'), 10);
    EXPECT_EQ(textModel.pendingTail.size(), 128);
    handlers->recordTypedKeystroke(0, 0, QStringLiteral("a"), 11);
    EXPECT_TRUE(textModel.pendingTail.isEmpty());
}

TEST_F(KeyScenario, StopThatTimesOutLeavesNothingForALateCallback)
{
    desk.setTapThreadStopTimesOut(true);
    tap->stop();
    tap.reset(); // the engine may go; callbacks hold it weakly
    desk.typeText(QStringLiteral("ab"));
    loop.runUntilIdle();
    EXPECT_EQ(fieldText(), QStringLiteral("ab"));
    tap = KeyTap::create(gate, {}, handlers, true); // for TearDown
}

class MainRunLoopScenario : public KeyScenario {
protected:
    void SetUp() override
    {
        offMainTap = false;
        KeyScenario::SetUp();
    }
};

TEST_F(MainRunLoopScenario, TapsOnTheMainRunLoopWorkTheSame)
{
    EXPECT_FALSE(tap->monitorThreadRunning());
    desk.typeText(QStringLiteral("Hello "));
    loop.runUntilIdle();
    showGhost(QStringLiteral("world"));
    desk.pressKey(key::tab);
    loop.runUntilIdle();
    EXPECT_EQ(fieldText(), QStringLiteral("Hello world "));
    EXPECT_FALSE(tap->health().onDedicatedThread);
}

TEST(KeyTapEnvironment, OnlyZeroMovesTapsToTheMainRunLoop)
{
    const char* original = std::getenv("QUILLBOLT_OFFMAIN_TAP");
    const std::string saved = original ? original : "";
    for (const auto& [value, offMain] : std::vector<std::pair<const char*, bool>>{{"0", false}, {"false", true}, {"1", true}}) {
        ::setenv("QUILLBOLT_OFFMAIN_TAP", value, 1);
        EXPECT_EQ(KeyTap::offMainTapFromEnvironment(), offMain) << value;
    }
    ::unsetenv("QUILLBOLT_OFFMAIN_TAP");
    EXPECT_TRUE(KeyTap::offMainTapFromEnvironment());
    if (original)
        ::setenv("QUILLBOLT_OFFMAIN_TAP", saved.c_str(), 1);
}

} // namespace
} // namespace qb::core::testing

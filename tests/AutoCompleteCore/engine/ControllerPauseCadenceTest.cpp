// Fields whose accessibility reads lag (latched as slow): suggestions wait for a pause and for the
// typed truth.
#include "AutoCompleteCore/input/KeyTap.h"
#include "ControllerScenarioFixture.h"

using namespace qb::core;
using namespace qb::core::testing;

TEST_F(ControllerScenario, OnASlowLatchedFieldRequestsWaitLongerAndResultsWaitForTheTruth)
{
    openNotes(QStringLiteral("Dear Sam,"));
    start();
    controller->eventTapInstalled = true;
    field->quirks.readLatency = 0.01; // every read of the field now costs 10 ms
    LogLines log;
    for (int i = 0; i < 6 && !service->slowSurfaceLatchedForFieldSession(); ++i) {
        desk.typeText(QStringLiteral("x"));
        loop.runUntilIdle();
        loop.advance(0.05);
    }
    ASSERT_TRUE(service->slowSurfaceLatchedForFieldSession());
    EXPECT_TRUE(tapGate->read([](const TapGate::State& s) { return s.slowSurfaceLatched; }));
    ASSERT_TRUE(controller->isPauseCadenceSurface(controller->lastBundleID()));
    const auto beforePause = source->requests.size();
    loop.advance(1.0);
    // The pause: held while the text is not confirmed; read again, the field confirms it, and the
    // request goes with the field's text.
    EXPECT_TRUE(log.contains(QStringLiteral("[PIPELINE] Held — pause-cadence surface (truth-")));
    ASSERT_GT(source->requests.size(), beforePause);
    EXPECT_EQ(lastRequest().textBefore, desk.fieldState(*field).text);

    const auto asked = source->requests.size();
    desk.typeText(QStringLiteral("a"));
    loop.runUntilIdle();
    loop.advance(0.3); // past the mid-word delay, inside the slow-surface floor
    EXPECT_TRUE(controller->isDebounceArmed());
    EXPECT_EQ(source->requests.size(), asked);
}

namespace {

// The same slow field with the engine's key tap over it: the typed record is built from the keys
// the tap sees.
class PauseCadenceWithTap : public ControllerScenario {
protected:
    void startWithTap()
    {
        openNotes(QStringLiteral("Dear Sam,"));
        start();
        controller->eventTapInstalled = true;
        KeyTapEnvironment env;
        env.taps = &desk.eventTaps();
        env.loop = &loop;
        env.ghostVisible = [this] { return controller && controller->isGhostVisible(); };
        tap = KeyTap::create(tapGate, env, controller->keyHandlers(), false);
        tap->installEventTap();
        controller->onVisibleSuggestionChanged = [this](const std::optional<QString>&) { tap->refreshConsumableKeys(); };
    }
    void startLatched()
    {
        startWithTap();
        field->quirks.readLatency = 0.01; // every read of the field now costs 10 ms
        for (int i = 0; i < 6 && !service->slowSurfaceLatchedForFieldSession(); ++i) {
            type(QStringLiteral("x"));
            loop.advance(0.05);
        }
        ASSERT_TRUE(controller->isPauseCadenceSurface(controller->lastBundleID()));
        settle(1.5);
    }
    // Lets the field and the engine catch up, in steps of virtual time (a pause in typing).
    void settle(double seconds)
    {
        for (double t = 0; t < seconds; t += 0.05) {
            loop.runUntilIdle();
            loop.advance(0.05);
        }
        loop.runUntilIdle();
    }
    // Types a word, pauses, answers the request the pause made and tells what is on screen.
    QString typeAndAnswer(const QString& word, const QString& completion)
    {
        const auto before = source->requests.size();
        type(word);
        settle(1.5);
        if (source->requests.size() == before)
            return QStringLiteral("<no request>");
        lastRequest().completion(completion, std::nullopt);
        loop.runUntilIdle();
        return ghostText();
    }
    std::shared_ptr<KeyTap> tap;
};

// Reads of the field that the test answers when it chooses (a field that answers late).
class PauseCadenceWithLateReads : public PauseCadenceWithTap {
protected:
    PauseCadenceWithLateReads() { queueReads(); }
    ~PauseCadenceWithLateReads() override { service.reset(); }
};

// A Return that takes a shown suggestion down starts a new line of the same slow field: the words
// typed on it are still recorded, so each pause shows its suggestion again.
TEST_F(PauseCadenceWithTap, AfterAReturnOverAShownSuggestionEveryPauseShowsOneAgain)
{
    ASSERT_NO_FATAL_FAILURE(startLatched());
    ASSERT_EQ(typeAndAnswer(QStringLiteral(" I hope"), QStringLiteral(" you are well")), QStringLiteral(" you are well"));

    LogLines log;
    desk.pressKey(qb::platform::keycode::returnKey);
    settle(1.5);
    ASSERT_TRUE(desk.fieldState(*field).text.endsWith(QStringLiteral(" I hope\n")));
    ASSERT_EQ(ghostText(), QString());
    for (const auto& [word, completion] : {std::pair{QStringLiteral("And"), QStringLiteral(" then")},
                                            std::pair{QStringLiteral(" then"), QStringLiteral(" we went")},
                                            std::pair{QStringLiteral(" so"), QStringLiteral(" on and on")}}) {
        EXPECT_EQ(typeAndAnswer(word, completion).toStdString(), completion.toStdString()) << "after typing " << word.toStdString();
    }
    EXPECT_FALSE(log.contains(QStringLiteral("Diverged"))) << "the typed record lost the keys typed after the Return";
}

// The field is found slow only by reads that follow the last key's (the caret's notices, answered
// late once the typing stops), after that key's request was set for the pause: the pause still
// brings a suggestion, the slow field's way, though no key comes.
TEST_F(PauseCadenceWithTap, AFieldFoundSlowAfterTheLastKeyShowsASuggestionAtThePause)
{
    ASSERT_NO_FATAL_FAILURE(startWithTap());
    LogLines log;
    const auto before = source->requests.size();
    type(QStringLiteral(" so"));
    ASSERT_TRUE(controller->isDebounceArmed());
    field->quirks.readLatency = 0.01; // every read from now on costs 10 ms
    const auto caretAtEnd = qb::platform::TextRange{qsizetype(desk.fieldState(*field).text.size()), 0};
    for (int i = 0; i < 10 && !service->slowSurfaceLatchedForFieldSession(); ++i) {
        desk.setSelection(*field, caretAtEnd);
        loop.runUntilIdle();
        loop.advance(0.006);
    }
    ASSERT_TRUE(log.contains(QStringLiteral("[SLOW-LATCH]"))) << "the caret's reads never found the field slow";
    settle(3.0);
    ASSERT_GT(source->requests.size(), before) << "after the field was found slow nothing was asked";
    EXPECT_EQ(lastRequest().textBefore, desk.fieldState(*field).text);
    lastRequest().completion(QStringLiteral(" you are well"), std::nullopt);
    settle(0.5);
    EXPECT_EQ(ghostText(), QStringLiteral(" you are well"));
}

// A new document on a slow field: the engine's record of it is only the quiet read it adopted
// while the first phrase was typed, so every show waits for that read to be confirmed. Nothing
// else will come (no more typing), so the pause itself reads the field again and asks.
TEST_F(PauseCadenceWithTap, TheFirstPhraseOfANewDocumentBringsASuggestionAtThePause)
{
    openNotes(QString());
    start();
    controller->eventTapInstalled = true;
    KeyTapEnvironment env;
    env.taps = &desk.eventTaps();
    env.loop = &loop;
    env.ghostVisible = [this] { return controller && controller->isGhostVisible(); };
    tap = KeyTap::create(tapGate, env, controller->keyHandlers(), false);
    tap->installEventTap();
    field->quirks.readLatency = 0.01; // every read of the field now costs 10 ms
    field->quirks.valueLag = 0.5;     // and shows the field as it was half a second ago

    LogLines log;
    const QString phrase = QStringLiteral("The little dog");
    for (const QChar c : phrase) {
        type(QString(c));
        loop.advance(0.12);
    }
    ASSERT_TRUE(controller->isPauseCadenceSurface(controller->lastBundleID()));
    // The pause: the model answers as soon as it is asked.
    const auto before = source->requests.size();
    double waited = 0;
    for (; waited < 2.0 && source->requests.size() == before; waited += 0.05) {
        loop.runUntilIdle();
        loop.advance(0.05);
    }
    loop.runUntilIdle();
    ASSERT_TRUE(log.contains(QStringLiteral("Held — pause-cadence surface (truth-")))
        << "the first phrase was not held for its text";
    ASSERT_GT(source->requests.size(), before) << "the pause brought no request";
    EXPECT_EQ(lastRequest().textBefore, phrase);
    lastRequest().completion(QStringLiteral(" ran home"), std::nullopt);
    settle(0.5);
    EXPECT_EQ(ghostText(), QStringLiteral(" ran home"));
}

} // namespace

// The pause's suggestion arrives while the caret read the reveal asks for is still out: it goes up
// at the caret in hand, and the late answer moves it to where the field puts its caret.
TEST_F(PauseCadenceWithLateReads, ARevealWhoseCaretReadIsStillOutGoesUpAndTheAnswerMovesIt)
{
    ASSERT_NO_FATAL_FAILURE(startLatched());
    const auto before = source->requests.size();
    type(QStringLiteral(" I hope"));
    settle(1.5);
    ASSERT_GT(source->requests.size(), before);

    LogLines log;
    holdReads = true;
    field->quirks.textInset += 14;
    lastRequest().completion(QStringLiteral(" you are well"), std::nullopt);
    loop.runUntilIdle();
    EXPECT_FALSE(log.contains(QStringLiteral("reveal caret unreadable")));
    ASSERT_EQ(ghostText(), QStringLiteral(" you are well"));
    ASSERT_FALSE(held.empty()) << "the reveal asked for the caret";
    const double shown = inlineManager.viewController()->ghostTextView()->currentFirstLineIndent;

    answerHeldReads();
    EXPECT_EQ(ghostText(), QStringLiteral(" you are well"));
    EXPECT_NEAR(inlineManager.viewController()->ghostTextView()->currentFirstLineIndent, shown + 14, 0.5);
}

// A Return starts a line the typed record knows nothing of, and the truth probe reads the field.
// While the reader lane is busy (earlier work waits for the application), the probe hands its read
// over and the main loop goes on; the probe takes the answer up when it comes.
TEST_F(PauseCadenceWithLateReads, TheTruthProbesReadDoesNotHoldTheLoop)
{
    ASSERT_NO_FATAL_FAILURE(startLatched());
    desk.pressKey(qb::platform::keycode::returnKey);
    loop.runUntilIdle();
    const TextModel& model = controller->textModel();
    ASSERT_EQ(model.confidence(), TextModel::Confidence::unknown);
    ASSERT_TRUE(model.hasPendingTruthProbe());

    holdReads = true;
    service->updateTextFieldInfoBuilder([](TextFieldInfoBuilder&) {}); // work the lane has not done yet
    bool otherWorkRan = false;
    const qb::base::Timer otherWork = loop.after(TextModel::kProbeDelay + 0.1, [&] { otherWorkRan = true; });
    ASSERT_TRUE(returnsWhileTheLaneHolds([&] { loop.advance(TextModel::kProbeDelay + 0.2); }))
        << "the truth probe waited for the reader lane";
    EXPECT_TRUE(otherWorkRan);
    EXPECT_TRUE(model.isTruthProbeReadOut());

    answerHeldReads();
    EXPECT_FALSE(model.isTruthProbeReadOut());
    settle(3.0);
    EXPECT_NE(model.confidence(), TextModel::Confidence::unknown) << "the probe never took up the new line";
}

// A word accepted on a slow field whose every caret read answers late: the rest goes up where the
// caret is after the word (the late answer the re-show waited for), not at the spot before it,
// although the show's own fresh read of the caret is still out when it draws.
TEST_F(PauseCadenceWithLateReads, TheRestAfterAWordGoesUpAtTheLateCaretNotWhereTheWordBegan)
{
    ASSERT_NO_FATAL_FAILURE(startLatched());
    ASSERT_EQ(typeAndAnswer(QStringLiteral(" Grüße"), QStringLiteral(" an Jürgen und Käthe")),
              QStringLiteral(" an Jürgen und Käthe"));
    const double before = inlineManager.viewController()->ghostTextView()->currentFirstLineIndent;

    holdReads = true;
    desk.pressKey(qb::platform::keycode::rightArrow);
    // Each read is answered 50 ms after it was asked; a read it leads to waits its own turn. Where
    // the rest goes up first is what the user sees.
    const QString rest = QStringLiteral("Jürgen und Käthe");
    for (int i = 0; i < 80 && ghostText() != rest; ++i) {
        loop.advance(0.05);
        auto jobs = std::move(held);
        held.clear();
        std::size_t answered = 0;
        while (answered < jobs.size() && ghostText() != rest)
            jobs[answered++]();
        held.insert(held.begin(), std::make_move_iterator(jobs.begin() + answered), std::make_move_iterator(jobs.end()));
        if (ghostText() != rest)
            loop.runUntilIdle();
    }
    ASSERT_EQ(ghostText(), rest) << "the rest never went up";
    ASSERT_TRUE(desk.fieldState(*field).text.endsWith(QStringLiteral(" Grüße an ")));
    const double after = inlineManager.viewController()->ghostTextView()->currentFirstLineIndent;
    EXPECT_GT(after, before + 10) << "the rest was drawn where the word began (" << before << " px), not after it";
    answerHeldReads();
}

// Reads right after a key still show the field without it; the pause's read shows the word and
// anchors the suggestion. A switch to the bubble ends the typed record's authority, so an accept is
// checked against the field's tail: the one the pause's read showed, which agrees with the anchor,
// and the press takes the suggestion.
TEST_F(PauseCadenceWithTap, AnAcceptRightAfterTheSwitchToTheBubbleIsCheckedAgainstThePausesRead)
{
    ASSERT_NO_FATAL_FAILURE(startLatched());
    field->quirks.valueLag = 0.3;
    ASSERT_EQ(typeAndAnswer(QStringLiteral(" I hope"), QStringLiteral(" you are well")), QStringLiteral(" you are well"));
    controller->setOverlayStyle(OverlayStyle::bubble);
    loop.runUntilIdle();
    field->quirks.valueLag = 0; // the field has caught up; nothing has read it since
    LogLines log;
    desk.pressKey(qb::platform::keycode::tab);
    settle(1.5);
    EXPECT_FALSE(log.contains(QStringLiteral("observed field context is stale")));
    EXPECT_EQ(desk.fieldState(*field).text.trimmed(), QStringLiteral("Dear Sam,xx I hope you are well"))
        << "the press was not acted on";
}

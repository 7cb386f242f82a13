// The accept guards and the accept bookkeeping, driven directly on the handlers.
#include "KeyScenarioFixture.h"

namespace qb::core::testing {
namespace {

TEST(CoverTest, CoveringWindowsAndTheLargestSingleCoverage)
{
    const int own = 100;
    const int saver = 1000;
    const double screen = 1000 * 1000;
    auto window = [](std::optional<int> pid, QRectF r, std::optional<double> alpha = 1.0, std::optional<int> layer = 0) {
        platform::WindowInfo w;
        w.ownerPid = pid;
        w.bounds = r;
        w.alpha = alpha;
        w.layer = layer;
        return w;
    };
    const QRectF r(0, 0, 100, 100);
    EXPECT_TRUE(KeyHandlers::coveringWindowRect(window(7, r), own, saver, screen));
    EXPECT_FALSE(KeyHandlers::coveringWindowRect(window(own, r), own, saver, screen));
    EXPECT_FALSE(KeyHandlers::coveringWindowRect(window(std::nullopt, r), own, saver, screen));
    EXPECT_FALSE(KeyHandlers::coveringWindowRect(window(7, r, 0.1), own, saver, screen));
    EXPECT_TRUE(KeyHandlers::coveringWindowRect(window(7, r, std::nullopt, std::nullopt), own, saver, screen));
    EXPECT_FALSE(KeyHandlers::coveringWindowRect(window(7, r, 1.0, saver), own, saver, screen));
    EXPECT_FALSE(KeyHandlers::coveringWindowRect(window(7, QRectF(0, 0, 1000, 850)), own, saver, screen));

    const QRectF ghost(0, 0, 100, 20);
    EXPECT_DOUBLE_EQ(KeyHandlers::maxCoveredFraction(ghost, {QRectF(0, 0, 50, 20)}), 0.5);
    EXPECT_DOUBLE_EQ(KeyHandlers::maxCoveredFraction(ghost, {QRectF(0, 0, 30, 20), QRectF(60, 0, 30, 20)}), 0.3);
    EXPECT_EQ(KeyHandlers::maxCoveredFraction(QRectF(0, 0, 0, 20), {QRectF(0, 0, 50, 20)}), 0.0);
}

class AcceptBookkeeping : public KeyScenario {
protected:
    core::AcceptBookkeeping accept() const { return gate->read([](const TapGate::State& s) { return s.accept; }); }
};

TEST_F(AcceptBookkeeping, FailedPressOnlyExtendsARunningCooldown)
{
    desk.typeText(QStringLiteral("Hello "));
    loop.runUntilIdle();
    showGhost(QStringLiteral("world"));
    desk.pressKey(platform::keycode::tab);
    loop.runUntilIdle();
    const double acceptedAt = loop.now();
    ASSERT_EQ(accept().lastAcceptKeyAt, acceptedAt);

    // Handled 0.2 s later with nothing to accept: the shield starts at the failed press.
    loop.advance(0.2);
    host.ghost = true;
    handlers->handleAcceptAll(48, 0, gate->keystrokeSeq());
    EXPECT_EQ(accept().lastAcceptKeyAt, loop.now());
    EXPECT_EQ(accept().spamShieldStartedAt, loop.now());

    // Handled 0.5 s after the last: only the remembered values come back.
    const auto before = accept();
    loop.advance(0.5);
    handlers->handleAcceptAll(48, 0, gate->keystrokeSeq());
    EXPECT_EQ(accept().lastAcceptKeyAt, before.lastAcceptKeyAt);
    EXPECT_EQ(accept().spamShieldStartedAt, before.spamShieldStartedAt);

    // Different modifiers never extend it.
    loop.advance(0.1);
    handlers->handleAcceptAll(48, 0x20000, gate->keystrokeSeq());
    EXPECT_EQ(accept().lastAcceptKeyAt, before.lastAcceptKeyAt);
    EXPECT_EQ(host.usage.size(), 1u);
}

TEST_F(AcceptBookkeeping, AnchorRuleRetiresAGhostTheFieldContradicts)
{
    desk.typeText(QStringLiteral("Hello "));
    loop.runUntilIdle();
    showGhost(QStringLiteral("world"));
    host.observedTail = QStringLiteral("Goodbye ");
    handlers->handleAcceptAll(48, 0, gate->keystrokeSeq());
    loop.runUntilIdle();
    // Nothing accepted: the press was the application's, and reaches it once.
    EXPECT_EQ(fieldText(), QStringLiteral("Hello \t"));
    EXPECT_EQ(host.hides, std::vector<HideReason>{HideReason::staleGhostAnchorMismatch});

    // On a text-authority surface the field's tail is not the judge.
    host.hides.clear();
    host.authority = true;
    showGhost(QStringLiteral("world"));
    handlers->handleAcceptAll(48, 0, gate->keystrokeSeq());
    loop.runUntilIdle();
    EXPECT_EQ(fieldText(), QStringLiteral("Hello \tworld "));
}

// A press turned away because the field's context contradicts the ghost was the application's,
// and reaches it once, also when it repeats the last accept's key within the accept cooldown (the
// next suggestion shows at once after an accept, before the field's read caught up with it).
TEST_F(AcceptBookkeeping, APressRefusedForAStaleContextReachesTheApplicationEvenWithinTheCooldown)
{
    auto tabsDelivered = [this] {
        int n = 0;
        for (const auto& e : desk.deliveredKeyEvents())
            n += e.type == platform::EventType::keyDown && e.keyCode == platform::keycode::tab;
        return n;
    };
    desk.typeText(QStringLiteral("Hello "));
    loop.runUntilIdle();
    showGhost(QStringLiteral("world"));
    desk.pressKey(platform::keycode::tab);
    loop.runUntilIdle();
    ASSERT_EQ(fieldText(), QStringLiteral("Hello world "));
    const int tabsBefore = tabsDelivered();

    loop.advance(0.1);
    showGhost(QStringLiteral("again"));
    host.observedTail = QStringLiteral("Goodbye "); // the context as last read, contradicting the anchor
    desk.pressKey(platform::keycode::tab);
    loop.advance(1);
    EXPECT_EQ(host.hides.back(), HideReason::staleGhostAnchorMismatch);
    EXPECT_EQ(tabsDelivered() - tabsBefore, 1) << "the refused press was swallowed";
    EXPECT_EQ(fieldText(), QStringLiteral("Hello world \t"));
}

TEST_F(AcceptBookkeeping, GhostMostlyCoveredByAnotherWindowIsNotAccepted)
{
    desk.typeText(QStringLiteral("Hello "));
    loop.runUntilIdle();
    showGhost(QStringLiteral("world"));
    auto& own = desk.addOwnApplication(QStringLiteral("QuillBolt"));
    auto& ghostWindow = desk.addWindow(own, QStringLiteral("ghost"), QRectF(10, 500, 100, 40));
    desk.activate(own);
    auto& other = desk.addApplication(QStringLiteral("com.example.Other"), QStringLiteral("Other"));
    auto& cover = desk.addWindow(other, QStringLiteral("cover"), QRectF(0, 490, 400, 300));
    desk.activate(other);
    loop.runUntilIdle();
    host.ghostWindow = GhostWindowGeometry{ghostWindow.number, ghostWindow.frame, 20};
    auto tabsDelivered = [this] {
        int n = 0;
        for (const auto& e : desk.deliveredKeyEvents())
            n += e.type == platform::EventType::keyDown && e.keyCode == platform::keycode::tab;
        return n;
    };
    const int tabsBefore = tabsDelivered();
    handlers->handleAcceptAll(platform::keycode::tab, 0, gate->keystrokeSeq());
    loop.runUntilIdle();
    EXPECT_EQ(fieldText(), QStringLiteral("Hello "));
    EXPECT_TRUE(host.ghost); // the ghost stays
    // The press was meant for the window in front, and reaches it once.
    EXPECT_EQ(tabsDelivered() - tabsBefore, 1);

    // Moved mostly out from under the ghost: the accept goes ahead.
    desk.moveWindow(cover, QRectF(60, 490, 400, 300));
    loop.runUntilIdle();
    handlers->handleAcceptAll(48, 0, gate->keystrokeSeq());
    loop.runUntilIdle();
    EXPECT_EQ(fieldText(), QStringLiteral("Hello world "));
}

// Accept presses taken while the previous accept's insertion is on its way. The insertion here
// ends only when the test says (as a paste or typing route waits for the field's read-back).
class QueuedAccepts : public KeyScenario {
protected:
    void SetUp() override
    {
        KeyScenario::SetUp();
        auto cb = suggestions.callbacks();
        cb.insertText = [this](const QString& text, SuggestionController::InsertDone done) {
            held.push_back({text, std::move(done)});
        };
        suggestions.setCallbacks(cb);
        desk.typeText(QStringLiteral("Hello "));
        loop.runUntilIdle();
    }

    // The insertion in flight lands in the field and ends.
    void endInsertion()
    {
        ASSERT_EQ(held.size(), 1u);
        auto [text, done] = std::move(held.front());
        held.clear();
        done(insertByTyping(text));
    }

    // The user presses `key` `times` times before the main thread has handled the first: the tap
    // takes each for the ghost on screen; the first accepts, the others wait their turn.
    void pressWhileShowing(int times, int key = platform::keycode::tab, std::uint64_t flags = 0)
    {
        showGhost(QStringLiteral("world"));
        for (int i = 0; i < times; ++i)
            desk.pressKey(key, flags);
        loop.runUntilIdle();
        ASSERT_EQ(held.size(), 1u) << "the first press started no insertion";
        ASSERT_EQ(deliveredKeyDowns(key), 0) << "the tap did not take every press";
    }

    // How often key `key` reached the application pressed (or released), whoever posted it; with
    // `posted`, only the events the system posted.
    int reachedApplication(int key, platform::EventType type = platform::EventType::keyDown, bool posted = false) const
    {
        int n = 0;
        for (const auto& e : desk.deliveredKeyEvents())
            n += e.type == type && e.keyCode == key && (!posted || e.sourceUserData == platform::synthesizedEventSourceTag);
        return n;
    }

    std::vector<std::pair<QString, SuggestionController::InsertDone>> held;
};

// The press queued behind an insertion that ends within the press's bound is acted on once it
// ends, on the suggestion shown by then.
TEST_F(QueuedAccepts, APressQueuedBehindAnInsertionActsWhenItEnds)
{
    pressWhileShowing(2);
    loop.advance(0.5);
    EXPECT_EQ(fieldText(), QStringLiteral("Hello ")) << "nothing lands before the insertion ends";
    endInsertion();
    loop.runUntilIdle();
    EXPECT_EQ(fieldText(), QStringLiteral("Hello world "));
    showGhost(QStringLiteral("again")); // the post-accept suggestion
    loop.advance(0.1);
    ASSERT_EQ(held.size(), 1u) << "the queued press did not accept what shows";
    endInsertion();
    loop.advance(0.1);
    EXPECT_EQ(fieldText(), QStringLiteral("Hello world again "));
    EXPECT_EQ(reachedApplication(platform::keycode::tab), 0) << "an acted-on press also reached the application";
}

// A queued press is decided within a second of being taken. Behind an insertion still on its way
// then (its outcome may take many seconds), it is dropped: it neither accepts the next suggestion
// nor reaches the application when the insertion finally ends, after keys the user typed since.
TEST_F(QueuedAccepts, AQueuedPressIsDecidedWithinASecond)
{
    pressWhileShowing(3);
    loop.advance(1.1);
    desk.typeText(QStringLiteral("x"));
    loop.advance(20);
    endInsertion();
    loop.runUntilIdle();
    showGhost(QStringLiteral("again"));
    loop.advance(1);
    EXPECT_TRUE(held.empty()) << "a press queued 20 s earlier accepted the next suggestion";
    EXPECT_EQ(reachedApplication(platform::keycode::tab), 0) << "a queued press reached the application late";
    EXPECT_EQ(fieldText(), QStringLiteral("Hello xworld "));
}

// A queued press with nothing left to accept when its turn comes reaches the application once, as
// pressed (modifiers included, and released), and only after the insertion in flight has ended, so
// it never lands inside the inserted text. Held-key repeats are presses like any other. A press the
// user typed past meanwhile reaches the application neither then nor ever: it would land after the
// user's later keys.
TEST_F(QueuedAccepts, AQueuedPressWithNothingToAcceptReachesTheApplicationOnceAfterTheInsertion)
{
    struct Case {
        const char* name;
        int presses;
        int key;
        std::uint64_t flags;
        enum class Meanwhile { nothing, dismiss, typeLetter } meanwhile; // while the first insertion is on its way
        QString field;
        int handedBack; // presses that reach the application
    };
    const Case cases[] = {
        {"nothing shows any more", 2, platform::keycode::tab, 0, Case::Meanwhile::nothing, QStringLiteral("Hello world \t"), 1},
        {"Right, the suggestion's last word", 2, platform::keycode::rightArrow, 0, Case::Meanwhile::nothing,
         QStringLiteral("Hello world "), 1},
        {"Option+Return", 2, platform::keycode::returnKey, platform::modifier::option, Case::Meanwhile::nothing,
         QStringLiteral("Hello world \n"), 1},
        {"dismissed meanwhile", 2, platform::keycode::tab, 0, Case::Meanwhile::dismiss, QStringLiteral("Hello world \t"), 1},
        {"the user typed after the press", 2, platform::keycode::tab, 0, Case::Meanwhile::typeLetter,
         QStringLiteral("Hello xworld "), 0},
        {"a held key's twelve repeats", 13, platform::keycode::tab, 0, Case::Meanwhile::nothing,
         QStringLiteral("Hello world ") + QString(12, u'\t'), 12},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        desk.setText(*field, QStringLiteral("Hello "), platform::TextRange{6, 0});
        const int downsBefore = reachedApplication(c.key);
        const int upsBefore = reachedApplication(c.key, platform::EventType::keyUp, true);
        pressWhileShowing(c.presses, c.key, c.flags);
        if (c.meanwhile == Case::Meanwhile::dismiss)
            handlers->handleDismiss();
        else if (c.meanwhile == Case::Meanwhile::typeLetter)
            desk.typeText(QStringLiteral("x"));
        loop.advance(0.5);
        EXPECT_EQ(reachedApplication(c.key), downsBefore) << "a press went back while the insertion was on its way";
        // The insertion lands where the caret is now (after the user's "x" in that case).
        endInsertion();
        loop.advance(1);
        EXPECT_EQ(fieldText(), c.field);
        EXPECT_EQ(reachedApplication(c.key) - downsBefore, c.handedBack);
        EXPECT_EQ(reachedApplication(c.key, platform::EventType::keyUp, true) - upsBefore, c.handedBack) << "a key was left down";
        for (const auto& e : desk.deliveredKeyEvents()) {
            if (e.keyCode == c.key) {
                EXPECT_EQ(e.flags & platform::modifier::mask, c.flags);
            }
        }
        loop.advance(5);
        EXPECT_EQ(reachedApplication(c.key) - downsBefore, c.handedBack) << "a press reached the application twice";
        host.ghost = false;
        tap->refreshConsumableKeys();
    }
}

// A press whose application lost the focus before its turn is not typed into the application that
// has it now, nor into its own behind the user's back.
TEST_F(QueuedAccepts, APressIsNeverHandedToAnotherApplication)
{
    pressWhileShowing(2);
    auto& other = desk.openField(QStringLiteral("com.example.Other"), QStringLiteral("Other"));
    loop.runUntilIdle();
    endInsertion();
    loop.advance(1);
    EXPECT_EQ(fieldText(), QStringLiteral("Hello world "));
    EXPECT_EQ(desk.fieldState(other).text, QString());
    EXPECT_EQ(reachedApplication(platform::keycode::tab), 0);
}

} // namespace
} // namespace qb::core::testing

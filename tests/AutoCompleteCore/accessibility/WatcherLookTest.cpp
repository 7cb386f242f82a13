// The watcher's looks at the focused element handed off the main thread: each answer comes back
// through the main loop, where the watcher decides on it.
#include "WatcherFixture.h"

namespace qb::core {
namespace {

using platform::sim::SimApplication;
using platform::sim::SimElement;

class WatcherLookTest : public test::WatcherFixture {
protected:
    WatcherLookTest()
    {
        runLook = [this](std::function<void()> job) { looks.push_back(std::move(job)); };
        openComposer();
        // Its application announces nothing of the composer's text: only a look sees it change.
        composer->quirks.notificationLag = 1000;
        startService();
        // Start-up looked at the focus in place; the look of the switch to the application was
        // overtaken by that and is dropped when it lands.
        while (!looks.empty()) {
            runOldestLook();
            loop.runUntilIdle();
        }
        EXPECT_EQ(delegate->events, QStringList{QStringLiteral("focusChanged")});
        delegate->clear();
    }

    // Runs the oldest look handed over; its answer waits in the main loop.
    void runOldestLook()
    {
        ASSERT_FALSE(looks.empty());
        auto job = std::move(looks.front());
        looks.erase(looks.begin());
        job();
    }

    // The composer focused (the user clicks into it) and watched, then its application names no
    // focus (announcing nothing): a poll's look finds it so, and the loss waits out its grace.
    void loseTheFocusUnannounced()
    {
        pressKey(); // the click: the poll is at full pace
        desk.focus(*composer);
        loop.runUntilIdle();
        while (!looks.empty()) {
            runOldestLook();
            loop.runUntilIdle();
        }
        ASSERT_TRUE(service->hasCurrentTextField());
        delegate->clear();
        desk.clearFocus(*app);
        loop.advance(AccessibilityService::pollInterval);
        ASSERT_EQ(looks.size(), 1u);
        runOldestLook();
        loop.runUntilIdle();
        ASSERT_TRUE(service->isFocusLossPending());
    }

    std::vector<std::function<void()>> looks;
};

TEST_F(WatcherLookTest, ALateLookIsAppliedOnceAndNoPollStartsAnotherMeanwhile)
{
    desk.setText(*composer, QStringLiteral("late"));
    loop.advance(0.3);
    ASSERT_EQ(looks.size(), 1u);
    loop.advance(2.0); // eight polls while the application has not answered
    EXPECT_EQ(looks.size(), 1u);
    EXPECT_TRUE(delegate->events.isEmpty());

    runOldestLook();
    loop.runUntilIdle();
    EXPECT_EQ(delegate->events, QStringList{QStringLiteral("textChanged")});
    EXPECT_EQ(delegate->snapshots.back().textContent, QStringLiteral("late"));
    EXPECT_FALSE(service->isLookPending());

    loop.advance(0.3);
    ASSERT_EQ(looks.size(), 1u); // polling resumed
    runOldestLook();
    loop.runUntilIdle();
    EXPECT_EQ(delegate->count("textChanged"), 1);
}

// The focus goes to the search field and comes back while looks are under way: what each look read
// is overtaken by a later focus change before it lands, so none is taken for a move of the focus.
TEST_F(WatcherLookTest, ALookOvertakenByAFocusChangeIsDroppedAndTheFocusIsLookedAtAgain)
{
    loop.advance(0.3);
    ASSERT_EQ(looks.size(), 1u);
    desk.focus(*other);
    loop.runUntilIdle();
    EXPECT_EQ(looks.size(), 1u); // the focus change waits for the look under way

    runOldestLook(); // reads the search field
    desk.focus(*composer);
    loop.runUntilIdle();
    ASSERT_EQ(looks.size(), 1u); // the look the first focus change asked for
    runOldestLook();
    loop.runUntilIdle();
    ASSERT_EQ(looks.size(), 1u); // and the one the second asked for
    runOldestLook();
    loop.runUntilIdle();

    EXPECT_EQ(delegate->count("focusChanged"), 0) << delegate->events.join(QLatin1Char(' ')).toStdString();
    EXPECT_EQ(delegate->count("focusLost"), 0);
    EXPECT_TRUE(looks.empty());
    EXPECT_FALSE(service->isLookPending());
}

// The field's application names no focus, then focuses a button: the loss waits out its grace,
// and the look of its expiry is out while a poll's look is too. Whichever answers first, the
// loss is told once, and only once a look has answered.
TEST_F(WatcherLookTest, TheExpiryLookOfAFocusLossTellsTheLossOnceInEitherOrder)
{
    struct Case {
        const char* name;
        size_t firstAnswered; // index in the looks out: 0 the poll's, 1 the expiry's
    };
    const Case cases[] = {{"the poll's look first (the expiry's answer is stale)", 0},
                          {"the expiry's look first", 1}};
    SimElement& button = desk.addElement(*app->windows.front(), nullptr, QStringLiteral("AXButton"), QRectF(600, 120, 60, 24));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_NO_FATAL_FAILURE(loseTheFocusUnannounced());
        // The button's focus is seen at once; the loss it proves waits for the grace to end.
        desk.focus(button);
        loop.runUntilIdle();
        ASSERT_EQ(looks.size(), 1u);
        runOldestLook();
        loop.runUntilIdle();
        ASSERT_TRUE(service->isFocusLossPending());
        loop.advance(AccessibilityService::focusLossGrace);
        ASSERT_EQ(looks.size(), 2u); // a poll's look, then the expiry's
        EXPECT_TRUE(service->isExpiryLookPending());
        EXPECT_EQ(delegate->count("focusLost"), 0) << "the main thread waited for the expiry's look";

        auto first = std::move(looks[c.firstAnswered]);
        looks.erase(looks.begin() + std::ptrdiff_t(c.firstAnswered));
        first();
        loop.runUntilIdle();
        runOldestLook();
        loop.runUntilIdle();
        EXPECT_EQ(delegate->count("focusLost"), 1) << delegate->events.join(QLatin1Char(' ')).toStdString();
        EXPECT_FALSE(service->isExpiryLookPending());
        loop.advance(1.0);
        while (!looks.empty()) {
            runOldestLook();
            loop.runUntilIdle();
        }
        EXPECT_EQ(delegate->count("focusLost"), 1);
    }
}

// A poll's look that finds the field as the last poll did ends on the thread that ran it: the main
// thread is not woken for it. One that finds a change answers through the main loop.
TEST_F(WatcherLookTest, ALookAtAnUnchangedFieldEndsWithoutTheMainLoop)
{
    loop.advance(0.3); // the first poll keeps the field's fingerprint
    ASSERT_EQ(looks.size(), 1u);
    runOldestLook();
    loop.runUntilIdle();

    loop.advance(0.25);
    ASSERT_EQ(looks.size(), 1u);
    runOldestLook();
    EXPECT_FALSE(service->isLookPending()) << "the look at an unchanged field waits for the main loop";

    desk.setText(*composer, QStringLiteral("changed"));
    loop.advance(0.25);
    ASSERT_EQ(looks.size(), 1u);
    runOldestLook();
    EXPECT_TRUE(service->isLookPending());
    loop.runUntilIdle();
    EXPECT_EQ(delegate->events, QStringList{QStringLiteral("textChanged")});
    EXPECT_FALSE(service->isLookPending());
}

// The focus moves away and back while a poll's look is under way: that look finds the field as
// before, yet its answer goes to the main thread, which then looks at the focus again.
TEST_F(WatcherLookTest, AFocusChangeDuringALookAtAnUnchangedFieldIsStillLookedAt)
{
    loop.advance(0.3);
    ASSERT_EQ(looks.size(), 1u);
    runOldestLook();
    loop.runUntilIdle();

    loop.advance(0.25);
    ASSERT_EQ(looks.size(), 1u);
    desk.focus(*other);
    desk.focus(*composer);
    loop.runUntilIdle();
    runOldestLook(); // reads the composer, unchanged
    loop.runUntilIdle();
    ASSERT_EQ(looks.size(), 1u) << "the focus change was not looked at";
    runOldestLook();
    loop.runUntilIdle();
    EXPECT_TRUE(delegate->events.isEmpty()) << delegate->events.join(QLatin1Char(' ')).toStdString();
    EXPECT_FALSE(service->isLookPending());
}

// An accept key pressed while a focus loss waits out its grace asks whether the field still holds
// the focus. The look runs off the main thread (the main thread reads nothing meanwhile, however
// slowly the application answers) and the accept waits for it: the field found focused heals the
// loss; a button found focused leaves it to its grace, and it is told once.
TEST_F(WatcherLookTest, AnAcceptDuringAFocusLossGraceWaitsForALookOffTheMainThread)
{
    SimElement& button = desk.addElement(*app->windows.front(), nullptr, QStringLiteral("AXButton"), QRectF(600, 120, 60, 24));
    struct Case {
        const char* name;
        SimElement* focusedMeanwhile;
        bool healed;
    };
    const Case cases[] = {{"the focus came back to the field unannounced", composer, true},
                          {"a button holds the focus", &button, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_NO_FATAL_FAILURE(loseTheFocusUnannounced());
        app->focused = c.focusedMeanwhile; // no announcement
        composer->quirks.readLatency = 0.5;
        button.quirks.readLatency = 0.5;

        const double before = loop.now();
        EXPECT_TRUE(service->isFieldBlinkPending());
        EXPECT_TRUE(service->isFieldBlinkPending());
        EXPECT_EQ(loop.now(), before) << "the main thread read the application";
        ASSERT_EQ(looks.size(), 1u) << "one look for both asks";
        runOldestLook();
        loop.runUntilIdle();
        composer->quirks.readLatency = 0;
        button.quirks.readLatency = 0;
        EXPECT_EQ(service->isFocusLossPending(), !c.healed);
        if (c.healed) {
            EXPECT_FALSE(service->isFieldBlinkPending());
            EXPECT_TRUE(looks.empty());
        }
        loop.advance(AccessibilityService::focusLossGrace + 0.5);
        while (!looks.empty()) {
            runOldestLook();
            loop.runUntilIdle();
            loop.advance(0.1);
        }
        EXPECT_EQ(delegate->count("focusLost"), c.healed ? 0 : 1) << delegate->events.join(QLatin1Char(' ')).toStdString();
        EXPECT_FALSE(service->isFieldBlinkPending());
    }
}

} // namespace
} // namespace qb::core

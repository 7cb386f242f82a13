// The watcher while the system itself types, and its application and geometry changes.
#include "WatcherFixture.h"

namespace qb::core {
namespace {

using platform::sim::SimApplication;
using platform::sim::SimElement;

class WatcherTypingTest : public test::WatcherFixture {
protected:
    WatcherTypingTest() : WatcherFixture(false) {}

    void typeHeldInGate(const QString& text)
    {
        ASSERT_TRUE(typed.insert(text, app->pid(), QStringLiteral("AXTextArea"), true, {}, {}).success);
        gate.waitForEntered(1);
        loop.runUntilIdle(); // the first burst lands
    }

};

TEST_F(WatcherTypingTest, FocusNotificationCancelsTypingInFlight)
{
    openComposer();
    startService();
    typeHeldInGate(QStringLiteral("one two three four five six"));
    desk.focus(*other);
    loop.runUntilIdle();
    EXPECT_EQ(delegate->count("cancelTypedBurstOnFocusChange"), 1);
    EXPECT_EQ(typed.inFlight(), 0);
    gate.openAll();
    typed.drain();
    loop.runUntilIdle();
    EXPECT_EQ(desk.fieldState(*composer).text, QStringLiteral("one two three"));
}

// A field that announces its own focus again on every typed key does not stop the typing into it.
TEST_F(WatcherTypingTest, FocusEchoOfTheFieldBeingTypedIntoKeepsTheTyping)
{
    openComposer();
    composer->quirks.focusEchoOnKey = true;
    startService();
    typeHeldInGate(QStringLiteral("one two three four five six"));
    loop.runUntilIdle();
    EXPECT_EQ(delegate->count("cancelTypedBurstOnFocusChange"), 0);
    gate.openAll();
    typed.drain();
    loop.runUntilIdle();
    EXPECT_EQ(desk.fieldState(*composer).text, QStringLiteral("one two three four five six"));
}

// One edit heard through its notification is one text change: the polls that follow find the
// field as it was delivered, and only a later edit the notification missed is reported again.
TEST_F(WatcherTypingTest, PollDoesNotRepeatAChangeTheNotificationDelivered)
{
    openComposer();
    startService();
    delegate->clear();
    desk.typeText(QStringLiteral("a"));
    loop.runUntilIdle();
    EXPECT_EQ(delegate->count("textChanged"), 1);
    loop.advance(2.0);
    EXPECT_EQ(delegate->count("textChanged"), 1);

    desk.setText(*composer, QStringLiteral("ab"), platform::TextRange{2, 0});
    loop.runUntilIdle();
    loop.advance(2.0);
    EXPECT_EQ(delegate->count("textChanged"), 2);
}

TEST_F(WatcherTypingTest, QuiescedReadsWaitForTheBurstToEnd)
{
    quiesceBurstReads = true;
    openComposer();
    startService();
    delegate->clear();
    typeHeldInGate(QStringLiteral("hello"));
    loop.advance(0.2);
    EXPECT_EQ(delegate->count("textChanged"), 0);
    gate.openAll();
    typed.drain();
    loop.advance(0.2);
    ASSERT_GE(delegate->count("textChanged"), 1);
    EXPECT_EQ(delegate->snapshots.back().textContent, QStringLiteral("hello"));
}

TEST_F(WatcherTypingTest, WithoutTheQuiesceSwitchTypingDoesNotDelayReads)
{
    openComposer();
    startService();
    delegate->clear();
    typeHeldInGate(QStringLiteral("hello there friend of mine"));
    EXPECT_EQ(delegate->count("textChanged"), 1);
    gate.openAll();
    typed.drain();
    loop.runUntilIdle();
}

TEST_F(WatcherTypingTest, ApplicationSwitchRetargetsTheObserver)
{
    openComposer();
    startService();
    SimElement& notes = desk.openField(QStringLiteral("com.example.Notes"), QStringLiteral("Notes"));
    loop.runUntilIdle();
    delegate->clear();
    service->switchToApp(desk.applicationOf(notes).info);
    loop.runUntilIdle();
    EXPECT_EQ(service->observedPid(), notes.pid);
    EXPECT_EQ(delegate->events, QStringList{QStringLiteral("focusChanged")});
    // The same application again changes nothing.
    service->switchToApp(desk.applicationOf(notes).info);
    EXPECT_EQ(delegate->events.size(), 1);
    desk.typeText(QStringLiteral("k"));
    loop.runUntilIdle();
    EXPECT_EQ(delegate->count("textChanged"), 1);
}

TEST_F(WatcherTypingTest, FieldThatShiftsWithoutNotificationsIsAGeometryMove)
{
    openComposer();
    startService();
    delegate->clear();
    composer->frame = composer->frame->translated(0, 30); // a layout shift the application does not announce
    loop.advance(0.3);
    EXPECT_EQ(delegate->events, QStringList{QStringLiteral("fieldGeometryMoved")});
    loop.advance(0.5);
    EXPECT_EQ(delegate->events.size(), 1) << "an unchanged fingerprint reads nothing";
}

} // namespace
} // namespace qb::core

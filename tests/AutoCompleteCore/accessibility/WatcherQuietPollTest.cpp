// What the watcher's poll costs while nothing changes: each look at an unchanged field is one piece
// of work on an accessibility implementation's reading thread and no question to the window
// server, and a change is still seen at the next poll.
#include "WatcherFixture.h"
#include "support/ForwardingAccessibility.h"
#include "support/ReadingThread.h"

namespace qb::core {
namespace {

using platform::sim::SimElement;

// The desktop's workspace, counting the questions about the frontmost application.
class CountingWorkspace final : public platform::Workspace {
public:
    explicit CountingWorkspace(platform::Workspace& inner) : m_inner(inner) {}
    mutable int frontmostAsked = 0;

    int currentProcessId() const override { return m_inner.currentProcessId(); }
    std::optional<platform::RunningApplication> frontmostApplication() const override
    {
        ++frontmostAsked;
        return m_inner.frontmostApplication();
    }
    std::optional<platform::RunningApplication> runningApplication(int pid) const override
    {
        return m_inner.runningApplication(pid);
    }
    std::vector<platform::RunningApplication> runningApplications(const QString& bundleIdentifier) const override
    {
        return m_inner.runningApplications(bundleIdentifier);
    }
    base::Subscription observeActivation(std::function<void(const platform::RunningApplication&)> handler) override
    {
        return m_inner.observeActivation(std::move(handler));
    }
    std::vector<platform::WindowInfo> onScreenWindows(std::optional<qint64> aboveWindow) const override
    {
        return m_inner.onScreenWindows(aboveWindow);
    }
    int screenSaverWindowLevel() const override { return m_inner.screenSaverWindowLevel(); }
    std::vector<platform::ScreenInfo> screens() const override { return m_inner.screens(); }

private:
    platform::Workspace& m_inner;
};

class WatcherQuietPollTest : public test::WatcherFixture {
protected:
    WatcherQuietPollTest() : thread(desk.accessibility()), counting(desk.workspace())
    {
        // Looks are handed over and answer through the main loop, as in the program.
        runLook = [](std::function<void()> job) { job(); };
        accessibility = &thread;
        workspace = &counting;
        auto& app = desk.addApplication(QStringLiteral("org.example.Notes"), QStringLiteral("Notes"));
        desk.addWindow(app, QStringLiteral("Notes"), QRectF(100, 100, 600, 400));
        composer = &addField(app, QStringLiteral("composer"), QRectF(120, 300, 400, 120));
        other = &addField(app, QStringLiteral("title"), QRectF(120, 150, 200, 24), QStringLiteral("AXTextField"));
        // Its application announces nothing: only the poll sees what changes.
        composer->quirks.notificationLag = 1000;
        other->quirks.notificationLag = 1000;
        desk.activate(app);
        desk.focus(*composer);
        startService();
        loop.advance(1.0); // past the reads of the start
        EXPECT_EQ(delegate->events, QStringList{QStringLiteral("focusChanged")});
        delegate->clear();
    }

    test::ReadingThread thread;
    CountingWorkspace counting;
    SimElement* composer = nullptr;
    SimElement* other = nullptr;
};

TEST_F(WatcherQuietPollTest, EachLookAtAnUnchangedFieldIsOnePieceOfWorkAndAsksNoWindowServer)
{
    const int pieces = thread.pieces;
    thread.readsOutside.clear();
    counting.frontmostAsked = 0;

    loop.advance(2.0); // eight polls

    EXPECT_EQ(thread.pieces - pieces, 8);
    EXPECT_TRUE(thread.readsOutside.isEmpty())
        << "reads handed over one at a time: " << thread.readsOutside.join(QLatin1Char(' ')).toStdString();
    EXPECT_EQ(counting.frontmostAsked, 0) << "the window server asked while the focus was known";
    EXPECT_TRUE(delegate->events.isEmpty());
}

// The cheap look still sees each kind of change at the next poll, also where the reading thread
// does not take the look in time (its reads then go one at a time).
TEST_F(WatcherQuietPollTest, AChangeIsSeenAtTheNextPoll)
{
    for (const bool refusing : {false, true}) {
        SCOPED_TRACE(refusing ? "refused" : "taken");
        thread.refusing = refusing;
        delegate->clear();

        desk.setText(*composer, refusing ? QStringLiteral("Dear Anna") : QStringLiteral("Dear Bob"));
        loop.advance(0.3);
        EXPECT_EQ(delegate->events, QStringList{QStringLiteral("textChanged")});

        desk.focus(*other);
        loop.advance(0.3);
        desk.focus(*composer);
        loop.advance(0.3);
        EXPECT_EQ(delegate->count("focusChanged"), 2) << delegate->events.join(QLatin1Char(' ')).toStdString();
        EXPECT_FALSE(service->isLookPending());
    }
}

// While the user presses nothing, the poll's timer wakes the program only for a look every
// quietPollInterval; a change the application makes by itself is still seen within that, and the
// first key (told by the taps) brings the full pace back at once, as does an announced change.
TEST_F(WatcherQuietPollTest, WithNoInputThePollSlowsAndTheFirstKeyRestoresIt)
{
    loop.advance(AccessibilityService::quietAfter); // no key since the start
    int pieces = thread.pieces;
    const int fired = loop.timersFired();
    loop.advance(2 * AccessibilityService::quietPollInterval);
    EXPECT_EQ(thread.pieces - pieces, 2) << "looks in two quiet intervals";
    EXPECT_EQ(loop.timersFired() - fired, 2) << "wake-ups in two quiet intervals";

    desk.setText(*composer, QStringLiteral("Dear Anna"));
    loop.advance(AccessibilityService::quietPollInterval);
    EXPECT_EQ(delegate->events, QStringList{QStringLiteral("textChanged")}) << "an unannounced change while quiet";
    delegate->clear();

    ASSERT_TRUE(inputWaiter) << "the taps were not asked to tell the next press";
    pressKey();
    pieces = thread.pieces;
    loop.advance(0.25);
    EXPECT_EQ(thread.pieces - pieces, 1) << "the tick after a key did not look";
    desk.setText(*composer, QStringLiteral("Dear Bob"));
    loop.advance(0.3);
    EXPECT_EQ(delegate->events, QStringList{QStringLiteral("textChanged")});

    // Quiet again, then the application announces a change: what follows it unannounced is looked
    // for at full pace.
    loop.advance(AccessibilityService::quietAfter + 1);
    delegate->clear();
    composer->quirks.notificationLag = 0;
    desk.setText(*composer, QStringLiteral("Dear Carl"));
    loop.advance(0.1);
    EXPECT_EQ(delegate->events, QStringList{QStringLiteral("textChanged")});
    composer->quirks.notificationLag = 1000;
    loop.advance(1.0); // past the wait after a delivered change
    pieces = thread.pieces;
    loop.advance(1.0);
    EXPECT_EQ(thread.pieces - pieces, 4) << "looks in the second after an announced change";
}

// The field's accessibility, which takes the field for a secure one at one chosen read of its
// subrole: the snapshot a poll starts then fails.
class SecureForOneRead final : public test::ForwardingAccessibility {
public:
    using ForwardingAccessibility::ForwardingAccessibility;
    int secureAtRead = -1; // counted from 1; -1: never
    int subroleReads = 0;

    platform::AccessibilityResult<platform::AccessibilityValue> attributeValue(const platform::AccessibilityElement& e,
                                                                               const QString& a) override
    {
        if (a == QLatin1String("AXSubrole") && ++subroleReads == secureAtRead)
            return platform::AccessibilityValue(QStringLiteral("AXSecureTextField"));
        return m_inner.attributeValue(e, a);
    }
};

// A poll's change whose snapshot fails is read again at the next poll: the failed snapshot keeps
// no fingerprint that would make the changed field look unchanged from then on.
TEST_F(WatcherQuietPollTest, AChangeWhoseSnapshotFailedIsReadAtTheNextPoll)
{
    SecureForOneRead flaky(desk.accessibility());
    accessibility = &flaky;
    service.reset();
    startService();
    loop.advance(1.0);
    delegate->clear();

    // The look reads the subrole once (is the field secure?), then the snapshot reads it again.
    flaky.subroleReads = 0;
    flaky.secureAtRead = 2;
    desk.setText(*composer, QStringLiteral("Dear Anna"));
    loop.advance(0.25);
    ASSERT_EQ(flaky.subroleReads, 2) << "the poll did not read the changed field";
    EXPECT_TRUE(delegate->events.isEmpty()) << "the failed snapshot was delivered";

    loop.advance(0.5);
    EXPECT_EQ(delegate->events, QStringList{QStringLiteral("textChanged")});
}

} // namespace
} // namespace qb::core

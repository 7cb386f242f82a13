// The watcher's snapshots of the field and its caret read handed off the main thread: the main
// thread does not wait for an application that answers late, takes the answer up once, drops one
// the field's state has moved past, and hands over one read at a time.
#include "WatcherFixture.h"
#include "support/ForwardingAccessibility.h"

#include "Base/runtime/SerialQueue.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

namespace qb::core {
namespace {

using platform::sim::SimApplication;
using platform::sim::SimElement;

class WatcherReadTest : public test::WatcherFixture {
protected:
    WatcherReadTest()
    {
        // Every read is late (no wait budget) unless the test answers it in place.
        holdReads(false);
        openComposer();
        startService();
        answerAll();
        EXPECT_EQ(delegate->events, QStringList{QStringLiteral("focusChanged")});
        delegate->clear();
    }
    ~WatcherReadTest() override { service.reset(); } // before the reads it may have left unanswered
};

TEST_F(WatcherReadTest, ALateSnapshotIsAppliedOnceAndNoSecondReadIsHandedOverMeanwhile)
{
    desk.setText(*composer, QStringLiteral("h"));
    loop.runUntilIdle();
    ASSERT_EQ(reads.size(), 1u);
    EXPECT_TRUE(service->isSnapshotPending());
    EXPECT_TRUE(delegate->events.isEmpty()) << "the main thread waited for the read";

    // More keystrokes and eight polls while the application has not answered.
    desk.setText(*composer, QStringLiteral("he"));
    desk.setText(*composer, QStringLiteral("hey"));
    loop.advance(2.0);
    EXPECT_EQ(reads.size(), 1u);

    answerOldest();
    EXPECT_EQ(delegate->events, QStringList{QStringLiteral("textChanged")});
    EXPECT_EQ(delegate->snapshots.back().textContent, QStringLiteral("hey"));
    // The changes announced meanwhile are read once more; finding the text delivered, nothing new.
    loop.advance(0.05);
    answerAll();
    EXPECT_EQ(delegate->count("textChanged"), 1);
    EXPECT_FALSE(service->isSnapshotPending());

    desk.setText(*composer, QStringLiteral("hey!"));
    loop.advance(0.05);
    ASSERT_EQ(reads.size(), 1u) << "reads resumed";
    answerAll();
    EXPECT_EQ(delegate->count("textChanged"), 2);
    EXPECT_EQ(delegate->snapshots.back().textContent, QStringLiteral("hey!"));
}

// The composer's change is still being read when the focus moves to the search field: that read
// is for a field no longer focused, so it is dropped, and the focus is looked at again.
TEST_F(WatcherReadTest, ASnapshotOvertakenByAFocusChangeIsDroppedAndTheFocusLookedAtAgain)
{
    desk.setText(*composer, QStringLiteral("draft"));
    loop.runUntilIdle();
    ASSERT_EQ(reads.size(), 1u);
    desk.focus(*other);
    loop.runUntilIdle();
    EXPECT_EQ(reads.size(), 1u) << "the focus change waits for the read under way";

    answerOldest(); // the composer's read lands stale; the look it waited for hands over the next
    EXPECT_TRUE(delegate->events.isEmpty()) << delegate->events.join(QLatin1Char(' ')).toStdString();
    ASSERT_EQ(reads.size(), 1u);
    answerAll();
    EXPECT_EQ(delegate->events, QStringList{QStringLiteral("focusChanged")});
    EXPECT_EQ(delegate->snapshots.back().domIdentifier, QStringLiteral("search"));
}

TEST_F(WatcherReadTest, TheCaretReadAnswersInTimeOrIsNotYetWithOneReadOut)
{
    answerInPlace = true;
    const auto inTime = service->currentCursorBounds();
    ASSERT_TRUE(inTime);
    EXPECT_NEAR(inTime->first.x(), desk.caretRect(*composer).x(), 2.5);

    answerInPlace = false;
    EXPECT_FALSE(service->currentCursorBounds());
    EXPECT_TRUE(service->isCaretReadPending());
    EXPECT_FALSE(service->currentCursorBounds());
    EXPECT_EQ(reads.size(), 1u) << "a second caret read behind the first";

    answerOldest();
    EXPECT_FALSE(service->isCaretReadPending());
    EXPECT_FALSE(service->currentCursorBounds());
    EXPECT_EQ(reads.size(), 1u) << "a read once the last one answered";
}

// A busy application answers a read of the field with "cannot complete" for both its text and its
// caret. Neither the change it announced nor the poll takes that as an emptied field; the next
// read that answers is compared with the last reading that did.
TEST_F(WatcherReadTest, AReadWhoseTextAndCaretFailedSaysNothingOfTheField)
{
    desk.setText(*composer, QStringLiteral("hello"));
    loop.runUntilIdle();
    answerAll();
    ASSERT_EQ(delegate->events, QStringList{QStringLiteral("textChanged")});
    delegate->clear();

    composer->quirks.failingAttributes = {QStringLiteral("AXValue"), QStringLiteral("AXSelectedTextRange")};
    desk.setText(*composer, QStringLiteral("hello!"));
    for (int i = 0; i < 8; ++i) { // the announced change, then the polls
        loop.advance(0.25);
        answerAll();
    }
    EXPECT_TRUE(delegate->events.isEmpty()) << delegate->events.join(QLatin1Char(' ')).toStdString();

    composer->quirks.failingAttributes.clear();
    for (int i = 0; i < 8 && delegate->events.isEmpty(); ++i) {
        loop.advance(0.25);
        answerAll();
    }
    ASSERT_EQ(delegate->events, QStringList{QStringLiteral("textChanged")}) << "the field was not read again once it answered";
    EXPECT_EQ(delegate->snapshots.back().textContent, QStringLiteral("hello!"));
}

// A caret read the caller stopped waiting for is told when it answers, while the caret is still
// the field's: after a keystroke it is read once more for the field as it is now, and that answer
// told; one read after the focus moved to another field is not the watched field's.
struct LateCaretCase {
    const char* name;
    enum class Meanwhile { nothing, keystroke, focusMoved } meanwhile;
    int toldAtOnce;
    int toldInTheEnd;
};

void PrintTo(const LateCaretCase& c, std::ostream* os) { *os << c.name; }

class WatcherLateCaretTest : public WatcherReadTest, public ::testing::WithParamInterface<LateCaretCase> {};

TEST_P(WatcherLateCaretTest, ALateCaretIsToldWhileItIsTheFieldsCaret)
{
    std::vector<QRectF> told;
    service->lateCaretSink = [&](const std::pair<QRectF, CursorBoundsSource>& caret) { told.push_back(caret.first); };
    ASSERT_FALSE(service->currentCursorBounds());
    ASSERT_EQ(reads.size(), 1u);
    switch (GetParam().meanwhile) {
    case LateCaretCase::Meanwhile::nothing:
        break;
    case LateCaretCase::Meanwhile::keystroke:
        ++keystrokeSequence;
        break;
    case LateCaretCase::Meanwhile::focusMoved:
        desk.focus(*other);
        loop.runUntilIdle();
        break;
    }
    answerOldest();
    EXPECT_EQ(int(told.size()), GetParam().toldAtOnce);
    answerAll();
    ASSERT_EQ(int(told.size()), GetParam().toldInTheEnd);
    for (const QRectF& caret : told)
        EXPECT_NEAR(caret.x(), desk.caretRect(*composer).x(), 2.5);
    EXPECT_FALSE(service->isCaretReadPending());
}

INSTANTIATE_TEST_SUITE_P(
    Meanwhile, WatcherLateCaretTest,
    ::testing::Values(LateCaretCase{"nothing", LateCaretCase::Meanwhile::nothing, 1, 1},
                      LateCaretCase{"a keystroke", LateCaretCase::Meanwhile::keystroke, 0, 1},
                      LateCaretCase{"the focus moved", LateCaretCase::Meanwhile::focusMoved, 0, 0}),
    [](const auto& info) { return std::string(info.param.toldInTheEnd ? "Told" : "Dropped") + std::to_string(info.index); });

// Reads in one turn of the main loop share one wait: once an application has kept the main
// thread for the whole budget, a second read in that turn is handed over without waiting, and the
// next turn waits again. Reads run on a thread of their own a little after they are handed over,
// while the main thread is in the service or the test waits for them.
class WatcherTurnBudgetTest : public test::WatcherFixture {
protected:
    WatcherTurnBudgetTest()
    {
        readWaitBudget = 1.0;
        runRead = [this](std::function<void()> job) {
            if (holdNext) {
                reads.push_back(std::move(job));
                return;
            }
            readers.emplace_back([job = std::move(job)] {
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
                job();
            });
        };
        holdNext = false;
        openComposer();
        startService();
        joinReader();
        loop.runUntilIdle();
        delegate->clear();
    }
    ~WatcherTurnBudgetTest() override
    {
        joinReader();
        service.reset();
    }
    void joinReader()
    {
        for (std::thread& reader : readers)
            reader.join();
        readers.clear();
    }
    // A full read of the field handed over now: whether its answer came before the call returned.
    bool fieldReadAnsweredAtOnce()
    {
        bool answered = false;
        service->readCurrentTextFieldInfo([&](std::optional<TextFieldInfo> info) { answered = info.has_value(); });
        const bool atOnce = answered;
        joinReader();
        loop.runUntilIdle();
        EXPECT_TRUE(answered) << "the read never answered";
        return atOnce;
    }
    bool holdNext = true;
    std::vector<std::thread> readers;
};

TEST_F(WatcherTurnBudgetTest, AnApplicationThatTookTheWholeWaitIsNotWaitedForAgainInTheSameTurn)
{
    EXPECT_TRUE(fieldReadAnsweredAtOnce()) << "a turn's first read is waited for";

    holdNext = true;
    EXPECT_FALSE(service->currentCursorBounds()); // the application keeps the whole budget
    holdNext = false;
    EXPECT_FALSE(fieldReadAnsweredAtOnce()) << "the same turn waited a second time";

    answerAll();
    loop.advance(0); // the loop runs its timers: the wait is whole again
    EXPECT_TRUE(fieldReadAnsweredAtOnce()) << "the next turn did not wait";
}

// An application that has stopped answering: while it hangs, each read of it waits until it is let
// go (at most 2 s), on whichever thread asks. It counts the reads the main thread (the one that
// made it) asks.
class HungApplication final : public test::ForwardingAccessibility {
public:
    using ForwardingAccessibility::ForwardingAccessibility;
    std::atomic<int> mainThreadReads{0};
    void hang()
    {
        std::lock_guard lock(m_mutex);
        m_hung = true;
    }
    void letGo()
    {
        {
            std::lock_guard lock(m_mutex);
            m_hung = false;
        }
        m_changed.notify_all();
    }
    platform::AccessibilityResult<platform::AccessibilityValue> attributeValue(const platform::AccessibilityElement& e,
                                                                               const QString& a) override
    {
        hold();
        return m_inner.attributeValue(e, a);
    }
    platform::AccessibilityResult<platform::AccessibilityValue> parameterizedAttributeValue(
        const platform::AccessibilityElement& e, const QString& a, const platform::AccessibilityValue& p) override
    {
        hold();
        return m_inner.parameterizedAttributeValue(e, a, p);
    }

private:
    void hold()
    {
        if (std::this_thread::get_id() == m_mainThread)
            ++mainThreadReads;
        std::unique_lock lock(m_mutex);
        m_changed.wait_for(lock, std::chrono::seconds(2), [this] { return !m_hung; });
    }
    std::mutex m_mutex;
    std::condition_variable m_changed;
    bool m_hung = false;
    const std::thread::id m_mainThread = std::this_thread::get_id();
};

// Looks and reads on one thread of their own, as in the program, over an application that hangs
// once the field is watched.
class WatcherHungApplicationTest : public test::WatcherFixture {
public:
    AccessibilityService& watcher() { return *service; }
    platform::AccessibilityElement otherField() { return desk.elementRef(*other); }

protected:
    WatcherHungApplicationTest() : hungApp(desk.accessibility())
    {
        accessibility = &hungApp;
        readWaitBudget = 0.2;
        runLook = [this](std::function<void()> job) { lane.async(std::move(job)); };
        runRead = runLook;
        openComposer();
        startService();
        EXPECT_TRUE(loop.runUntil([this] { return service->hasCurrentTextField() && !service->isSnapshotPending(); }));
        loop.advance(0);
        delegate->clear();
        hungApp.hang();
    }
    ~WatcherHungApplicationTest() override
    {
        hungApp.letGo();
        service.reset();
    }
    // Wall seconds the main thread spends in `fn` and the loop's posted work after it.
    double held(const std::function<void()>& fn)
    {
        const auto start = std::chrono::steady_clock::now();
        fn();
        loop.runUntilIdle();
        return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    }
    HungApplication hungApp;
    base::SerialQueue lane{QStringLiteral("test.accessibility.lane")};
};

// Turns that follow each other through posted calls alone run no timer in between: together they
// wait for the application no longer than one turn may. Every read answers once it is let go, and
// once the loop has run its timers a read is waited for again.
TEST_F(WatcherHungApplicationTest, TurnsWithoutATimerBetweenThemShareOneWait)
{
    constexpr int kTurns = 8; // 1.6 s of waiting at 0.2 s a turn
    int turns = 0;
    int answered = 0;
    std::function<void()> turn = [&] {
        service->readCurrentTextFieldInfo([&](std::optional<TextFieldInfo> info) { answered += info.has_value(); });
        if (++turns < kTurns)
            loop.post(turn);
    };
    loop.post(turn);
    EXPECT_LT(held([] {}), 1.0) << "each turn waited for the hung application again";
    EXPECT_EQ(turns, kTurns);
    EXPECT_EQ(answered, 0);

    hungApp.letGo();
    EXPECT_TRUE(loop.runUntil([&] { return answered == kTurns; })) << answered << " of the reads answered";
    loop.advance(0);
    bool atOnce = false;
    service->readCurrentTextFieldInfo([&](std::optional<TextFieldInfo> info) { atOnce = info.has_value(); });
    EXPECT_TRUE(atOnce) << "the wait did not come back";
}

// What the engine asks of the field at once does not hold the main thread for a hung application:
// it is "not known" after the wait budget, and a change announced by another element while a focus
// loss waits out its grace is looked at off the main thread.
struct HungAskCase {
    const char* name;
    std::function<void(WatcherHungApplicationTest&)> ask;
};

void PrintTo(const HungAskCase& c, std::ostream* os) { *os << c.name; }

class WatcherHungAskTest : public WatcherHungApplicationTest, public ::testing::WithParamInterface<HungAskCase> {};

TEST_P(WatcherHungAskTest, TheMainThreadIsNotHeldForAHungApplication)
{
    EXPECT_LT(held([&] { GetParam().ask(*this); }), 1.0) << GetParam().name;
    EXPECT_TRUE(delegate->events.isEmpty()) << delegate->events.join(QLatin1Char(' ')).toStdString();
}

INSTANTIATE_TEST_SUITE_P(
    Asks, WatcherHungAskTest,
    ::testing::Values(
        HungAskCase{"the text's left padding",
                    [](WatcherHungApplicationTest& t) { EXPECT_FALSE(t.watcher().currentTextLeftPadding()); }},
        HungAskCase{"the focused element", [](WatcherHungApplicationTest& t) { EXPECT_FALSE(t.watcher().focusedElement()); }},
        HungAskCase{"a change of another element while a focus loss waits",
                    [](WatcherHungApplicationTest& t) {
                        t.watcher().handleFocusLoss(std::nullopt);
                        ASSERT_TRUE(t.watcher().isFocusLossPending());
                        t.watcher().handleNotification(QString::fromLatin1(platform::ax::valueChanged), t.otherField());
                    }}),
    [](const auto& info) { return std::to_string(info.index); });

// A look that finds a password field while a field is watched is decided on what the look read: the
// password field's DOM identifier, which tells that the focus left the watched field for it, is
// read with the look, and the main thread asks the application nothing.
TEST_F(WatcherHungApplicationTest, APasswordFieldTakingTheFocusIsToldApartWithoutAReadOnTheMainThread)
{
    hungApp.letGo();
    auto& password = addField(*app, QStringLiteral("password"), QRectF(120, 200, 200, 24), QStringLiteral("AXTextField"), true);
    const int before = hungApp.mainThreadReads;
    desk.focus(password);
    EXPECT_TRUE(loop.runUntil([this] { return delegate->count("focusLost") == 1; })) << "the focus loss was not told at once";
    EXPECT_EQ(hungApp.mainThreadReads - before, 0);
}

// A change that leaves the watched field without a logical identity (its page dropped the DOM
// identifier) traces it by its parent: the parent is read with the change's snapshot, not asked of
// the application on the main thread.
TEST_F(WatcherHungApplicationTest, AFieldThatLostItsIdentityIsTracedWithoutAReadOnTheMainThread)
{
    hungApp.letGo();
    ASSERT_TRUE(service->lastLogicalFieldIdentity());
    ASSERT_NE(composer->parent, nullptr);
    composer->domIdentifier.clear();
    // The window moved: the field's cached attributes, its DOM identifier among them, are read anew.
    service->handleNotification(QString::fromLatin1(platform::ax::windowMoved), desk.elementRef(*composer));
    const int before = hungApp.mainThreadReads;
    desk.setText(*composer, QStringLiteral("hello"));
    EXPECT_TRUE(loop.runUntil([this] { return delegate->count("textChanged") == 1; }));
    ASSERT_FALSE(service->lastLogicalFieldIdentity());
    ASSERT_TRUE(service->lastNativeFieldTrace());
    EXPECT_EQ(service->lastNativeFieldTrace()->parent, desk.elementRef(*composer->parent));
    EXPECT_EQ(hungApp.mainThreadReads - before, 0);
}

} // namespace
} // namespace qb::core

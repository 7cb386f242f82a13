// The watcher's snapshots of the field and its caret read handed off the main thread: the main
// thread does not wait for an application that answers late, takes the answer up once, drops one
// the field's state has moved past, and hands over one read at a time.
#include "WatcherFixture.h"

#include <chrono>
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
    EXPECT_TRUE(fieldReadAnsweredAtOnce()) << "the next turn did not wait";
}

} // namespace
} // namespace qb::core

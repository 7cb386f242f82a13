// The main-thread watchdog: each turn of the loop is a hold as long as the turn, the longest is
// kept and each one over the threshold logged once, and the time the loop waits between turns is no
// hold and keeps nothing of the watchdog's running. Its hook measures the turns of the Qt loop the
// program runs, a timer's callback of an otherwise idle program among them.
#include "QuillBolt/app/MainThreadWatchdog.h"

#include "Base/log/Logger.h"
#include "Base/runtime/ManualMainLoop.h"
#include "Base/runtime/QtMainLoop.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QEventLoop>
#include <QStringList>
#include <QTimer>

#include <chrono>
#include <thread>

namespace qb::app {
namespace {

QStringList g_log;
void captureLog(const QByteArray& utf8) { g_log << QString::fromUtf8(utf8); }

class MainThreadWatchdogTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        g_log.clear();
        base::Logger::setSinkForTesting(&captureLog);
    }
    void TearDown() override { base::Logger::setSinkForTesting(nullptr); }

    // A turn of the loop that holds the thread for `seconds`, after the loop waited `idle`.
    void turn(double seconds, double idle = 0.01)
    {
        loop.manualClock().advance(idle);
        watchdog.turnBegan();
        loop.manualClock().advance(seconds);
        watchdog.turnEnded();
    }
    QStringList stallLines() const { return g_log.filter(QStringLiteral("[WATCHDOG]")); }

    base::ManualMainLoop loop;
    MainThreadWatchdog watchdog{loop, {0.05}};
};

TEST_F(MainThreadWatchdogTest, EachTurnIsAHoldAsLongAsItAndOnlyOnesOverTheThresholdAreLogged)
{
    turn(0.001);
    turn(0.03);
    EXPECT_NEAR(watchdog.longestStall(), 0.03, 1e-9);
    EXPECT_TRUE(stallLines().isEmpty()) << stallLines().join(u'|').toStdString();

    turn(0.08);
    EXPECT_NEAR(watchdog.longestStall(), 0.08, 1e-9);
    ASSERT_EQ(stallLines().size(), 1);
    EXPECT_TRUE(stallLines().front().contains(QStringLiteral("main thread stalled 80 ms"))) << stallLines().front().toStdString();
    // A turn begun again before it ended is the same turn; an end without a beginning is none.
    watchdog.turnBegan();
    loop.manualClock().advance(0.02);
    watchdog.turnBegan();
    loop.manualClock().advance(0.05);
    watchdog.turnEnded();
    watchdog.turnEnded();
    EXPECT_EQ(stallLines().size(), 2);
    EXPECT_TRUE(stallLines().back().contains(QStringLiteral("stalled 70 ms"))) << stallLines().back().toStdString();
    EXPECT_EQ(watchdog.turns(), 4u);

    // Taken, the longest starts over; the longest of the whole run stays.
    EXPECT_NEAR(watchdog.takeLongestStall(), 0.08, 1e-9);
    EXPECT_LT(watchdog.takeLongestStall(), 1e-6);
    EXPECT_NEAR(watchdog.longestStall(), 0.08, 1e-9);
}

TEST_F(MainThreadWatchdogTest, TheWaitBetweenTurnsIsNoHoldAndWakesNothing)
{
    turn(0.01);
    EXPECT_EQ(loop.pendingTimerCount(), 0) << "the watchdog keeps a timer of its own";
    turn(0.01, 600); // ten minutes idle
    EXPECT_NEAR(watchdog.longestStall(), 0.01, 1e-9) << "the idle time was taken for a hold";
    EXPECT_TRUE(stallLines().isEmpty());
}

TEST_F(MainThreadWatchdogTest, AHoldsLineSaysWhetherTheThreadRanWaitedForACpuOrSlept)
{
    // The thread's scheduler statistics, moved by each hold as the case says.
    struct Case {
        const char* name;
        double running, waiting; // of the 0.1 s turn
        const char* line;
        double lessWait;
    };
    const Case cases[] = {
        {"work on the main thread", 0.1, 0, "stalled 100 ms (on a CPU 100 ms, queued for a CPU 0 ms, blocked 0 ms)", 0.1},
        {"the machine's load", 0.01, 0.09, "stalled 100 ms (on a CPU 10 ms, queued for a CPU 90 ms, blocked 0 ms)", 0.01},
        {"a blocking call", 0.005, 0, "stalled 100 ms (on a CPU 5 ms, queued for a CPU 0 ms, blocked 95 ms)", 0.1},
    };
    for (const Case& c : cases) {
        g_log.clear();
        base::ManualMainLoop caseLoop;
        MainThreadWatchdog::ThreadTimes times;
        MainThreadWatchdog caseWatchdog{caseLoop, {0.05}, [&times] { return std::optional(times); }};
        caseWatchdog.turnBegan();
        caseLoop.manualClock().advance(0.1);
        times.running += c.running;
        times.waiting += c.waiting;
        caseWatchdog.turnEnded();
        ASSERT_EQ(stallLines().size(), 1) << c.name;
        EXPECT_TRUE(stallLines().front().contains(QLatin1String(c.line))) << c.name << ": " << stallLines().front().toStdString();
        EXPECT_NEAR(caseWatchdog.longestStall(), 0.1, 1e-9) << c.name;
        EXPECT_NEAR(caseWatchdog.longestStallLessCpuWait(), c.lessWait, 1e-9) << c.name;
    }
}

// Runs the calling thread's event loop for `ms`.
void runLoopFor(int ms)
{
    QEventLoop wait;
    QTimer::singleShot(ms, &wait, &QEventLoop::quit);
    wait.exec();
}

TEST_F(MainThreadWatchdogTest, TheHookMeasuresATimersCallbackOfAnIdleProgramAndNotTheWaits)
{
    ASSERT_TRUE(QCoreApplication::instance());
    base::QtMainLoop qtLoop;
    MainThreadWatchdog qtWatchdog{qtLoop, {0.05}};
    LoopTurnHook hook(qtWatchdog);
    ASSERT_TRUE(hook.isHooked());
    // Nothing but waiting: turns that come are short, the waits are not counted.
    runLoopFor(1500);
    EXPECT_GT(qtWatchdog.turns(), 0u);
    EXPECT_LT(qtWatchdog.longestStall(), 1.0) << "a wait for events was taken for a hold";
    qtWatchdog.takeLongestStall();
    g_log.clear();

    // A timer fires in the idle program and its callback holds the thread.
    QTimer::singleShot(200, [] { std::this_thread::sleep_for(std::chrono::milliseconds(150)); });
    runLoopFor(600);
    EXPECT_GE(qtWatchdog.takeLongestStall(), 0.15);
    EXPECT_FALSE(stallLines().filter(QStringLiteral("main thread stalled")).isEmpty());
}

} // namespace
} // namespace qb::app

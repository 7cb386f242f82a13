// The main-thread watchdog on virtual time: a hold is the lateness of the tick after it, the
// longest is kept and each one over the threshold logged once, and an idle spell neither keeps the
// timer running nor counts as a hold. Its activity filter counts the application's events but not
// the ones its own timer brings, on the Qt loop the program runs.
#include "QuillBolt/app/MainThreadWatchdog.h"

#include "Base/log/Logger.h"
#include "Base/runtime/ManualMainLoop.h"
#include "Base/runtime/QtMainLoop.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QEvent>
#include <QStringList>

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

    // Main-thread work that holds the thread for `seconds`, `at` seconds from now.
    void holdAt(double at, double seconds)
    {
        loop.postAfter(at, [this, seconds] { loop.manualClock().advance(seconds); });
    }
    QStringList stallLines() const { return g_log.filter(QStringLiteral("[WATCHDOG]")); }

    base::ManualMainLoop loop;
    MainThreadWatchdog watchdog{loop, {0.02, 0.05, 2.0}};
};

TEST_F(MainThreadWatchdogTest, AHoldIsTheLatenessOfTheNextTickAndOnlyOneOverTheThresholdIsLogged)
{
    watchdog.noteActivity();
    loop.advance(0.1);
    EXPECT_LT(watchdog.longestStall(), 1e-6) << "ticks on time are no hold";
    EXPECT_TRUE(stallLines().isEmpty());

    // Held from 0.13 to 0.16: the tick due at 0.14 runs at 0.16, 0.02 late; under the threshold.
    holdAt(0.03, 0.03);
    loop.advance(0.1);
    EXPECT_NEAR(watchdog.longestStall(), 0.02, 1e-9);
    EXPECT_TRUE(stallLines().isEmpty()) << stallLines().join(u'|').toStdString();

    // Held for 0.09 s between ticks: the next tick is 0.08 late, logged once; the ticks it held
    // back, run together after it, are no further hold.
    watchdog.noteActivity();
    holdAt(0.01, 0.09);
    loop.advance(0.2);
    EXPECT_NEAR(watchdog.longestStall(), 0.08, 1e-9);
    ASSERT_EQ(stallLines().size(), 1);
    EXPECT_TRUE(stallLines().front().contains(QStringLiteral("main thread stalled 80 ms"))) << stallLines().front().toStdString();

    // Taken, the longest starts over; the longest of the whole run stays.
    EXPECT_NEAR(watchdog.takeLongestStall(), 0.08, 1e-9);
    EXPECT_LT(watchdog.takeLongestStall(), 1e-6);
    EXPECT_NEAR(watchdog.longestStall(), 0.08, 1e-9);
}

TEST_F(MainThreadWatchdogTest, AHoldsLineSaysWhetherTheThreadRanWaitedForACpuOrSlept)
{
    // The thread's scheduler statistics, moved by each hold as the case says.
    struct Case {
        const char* name;
        double running, waiting; // of the 0.1 s hold
        const char* line;
        double lessWait;
    };
    const Case cases[] = {
        {"work on the main thread", 0.1, 0, "stalled 80 ms (on a CPU 100 ms, queued for a CPU 0 ms, blocked 0 ms)", 0.08},
        {"the machine's load", 0.01, 0.09, "stalled 80 ms (on a CPU 10 ms, queued for a CPU 90 ms, blocked 0 ms)", 0},
        {"a blocking call", 0.005, 0, "stalled 80 ms (on a CPU 5 ms, queued for a CPU 0 ms, blocked 95 ms)", 0.08},
    };
    for (const Case& c : cases) {
        g_log.clear();
        base::ManualMainLoop caseLoop;
        MainThreadWatchdog::ThreadTimes times;
        MainThreadWatchdog caseWatchdog{caseLoop, {0.02, 0.05, 2.0}, [&times] { return std::optional(times); }};
        caseWatchdog.noteActivity();
        caseLoop.advance(0.1);
        // Held between two ticks for 0.1 s, the gap from the last tick on time.
        caseLoop.postAfter(0.01, [&] {
            caseLoop.manualClock().advance(0.09);
            times.running += c.running;
            times.waiting += c.waiting;
        });
        caseLoop.advance(0.1);
        ASSERT_EQ(stallLines().size(), 1) << c.name;
        EXPECT_TRUE(stallLines().front().contains(QLatin1String(c.line))) << c.name << ": " << stallLines().front().toStdString();
        EXPECT_NEAR(caseWatchdog.longestStall(), 0.08, 1e-9) << c.name;
        EXPECT_NEAR(caseWatchdog.longestStallLessCpuWait(), c.lessWait, 0.011) << c.name;
    }
}

TEST_F(MainThreadWatchdogTest, AnIdleSpellStopsTheTimerAndIsNoHoldWhenActivityReturns)
{
    watchdog.noteActivity();
    loop.advance(1.5);
    watchdog.noteActivity();
    loop.advance(1.9);
    EXPECT_TRUE(watchdog.isTicking()) << "stopped while the activity was recent";
    loop.advance(0.2);
    EXPECT_FALSE(watchdog.isTicking());
    EXPECT_EQ(loop.pendingTimerCount(), 0) << "an idle program still wakes for the watchdog";

    loop.advance(600);
    watchdog.noteActivity();
    loop.advance(0.1);
    EXPECT_TRUE(watchdog.isTicking());
    EXPECT_LT(watchdog.longestStall(), 1e-6) << "the idle time was taken for a hold";
    EXPECT_TRUE(stallLines().isEmpty());
}

TEST_F(MainThreadWatchdogTest, TheFilterCountsTheApplicationsEventsButNotTimersNorTheirDeletion)
{
    ASSERT_TRUE(QCoreApplication::instance());
    struct Case {
        const char* name;
        QEvent::Type type;
        bool counts;
    };
    const Case cases[] = {
        {"a queued call", QEvent::MetaCall, true},
        {"a socket's readiness", QEvent::SockAct, true},
        {"a key for a window", QEvent::KeyPress, true},
        {"a timer firing", QEvent::Timer, false},
        {"a spent timer's deletion", QEvent::DeferredDelete, false},
        {"a timer made as a child", QEvent::ChildAdded, false},
    };
    for (const Case& c : cases) {
        base::ManualMainLoop caseLoop;
        MainThreadWatchdog caseWatchdog{caseLoop};
        MainThreadActivityFilter filter(caseWatchdog);
        QObject target;
        QEvent event(c.type);
        // Handed to the filter alone: delivering these to a bare object would act on them.
        static_cast<QObject&>(filter).eventFilter(&target, &event);
        EXPECT_EQ(caseWatchdog.isTicking(), c.counts) << c.name;
    }

    // Installed on the application: an event sent to any object of the main thread reaches it,
    // and the Qt loop's timer it starts (an object made, an event of its own) starts nothing more.
    base::QtMainLoop qtLoop;
    MainThreadWatchdog caseWatchdog{qtLoop};
    MainThreadActivityFilter filter(caseWatchdog);
    QObject target;
    QEvent event(QEvent::User);
    QCoreApplication::sendEvent(&target, &event);
    EXPECT_TRUE(caseWatchdog.isTicking());
}

} // namespace
} // namespace qb::app

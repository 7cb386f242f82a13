#include "Base/runtime/QtMainLoop.h"

#include "Base/runtime/SerialQueue.h"

#include <gtest/gtest.h>

#include <QEventLoop>
#include <QThread>
#include <QTimer>

#include <string>
#include <vector>

using namespace qb::base;

namespace {

// Runs a real Qt event loop until done() holds; the cap only guards against a hung test.
bool spinUntil(const std::function<bool()>& done, int capMs = 5000)
{
    QEventLoop events;
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, &events, [&] {
        if (done())
            events.quit();
    });
    poll.start(1);
    QTimer::singleShot(capMs, &events, &QEventLoop::quit);
    if (!done())
        events.exec();
    return done();
}

} // namespace

TEST(QtMainLoop, PostedWorkRunsOnTheLoopThreadInOrder)
{
    QtMainLoop loop;
    EXPECT_TRUE(loop.isMainThread());
    std::vector<int> seen;
    loop.post([&] { seen.push_back(0); });
    {
        SerialQueue queue(QStringLiteral("test.qtpost"));
        EXPECT_FALSE(queue.syncResult([&] { return loop.isMainThread(); }));
        for (int i = 1; i <= 20; ++i) {
            queue.async([&loop, &seen, i] {
                loop.post([&loop, &seen, i] {
                    EXPECT_TRUE(loop.isMainThread());
                    seen.push_back(i);
                });
            });
        }
    }
    EXPECT_TRUE(seen.empty()); // nothing runs before the event loop does
    ASSERT_TRUE(spinUntil([&] { return seen.size() == 21; }));
    for (int i = 0; i <= 20; ++i)
        EXPECT_EQ(seen[i], i);
}

TEST(QtMainLoop, TimersFireCancelAndStop)
{
    QtMainLoop loop;
    std::vector<std::string> log;
    int ticks = 0;

    Timer repeat;
    repeat = loop.every(0.002, [&] {
        if (++ticks == 3) {
            repeat.cancel(); // from inside its own firing
            log.push_back("repeat-done");
        }
    });
    Timer once = loop.after(0.001, [&] { log.push_back("once"); });
    Timer cancelled = loop.after(0.001, [&] { log.push_back("cancelled"); });
    cancelled.cancel();
    Timer dropped = loop.after(0.001, [&] { log.push_back("dropped"); });
    dropped = loop.after(0.001, [&] { log.push_back("replacement"); }); // cancels the first
    Timer destroyed = loop.after(0.001, [&] { log.push_back("destroyed"); });
    { Timer gone = std::move(destroyed); }
    loop.postAfter(0.005, [&] { log.push_back("fire-and-forget"); });
    Timer last = loop.after(0.02, [&] { log.push_back("last"); });

    auto has = [&](const std::string& s) { return std::count(log.begin(), log.end(), s); };
    // A loaded machine may wake late with every timer due at once, so wait for the outcomes and
    // assert no order between them.
    ASSERT_TRUE(spinUntil([&] { return !last.isValid() && ticks == 3 && has("fire-and-forget"); }));
    EXPECT_FALSE(repeat.isValid());
    EXPECT_FALSE(once.isValid());
    EXPECT_EQ(has("once"), 1);
    EXPECT_EQ(has("replacement"), 1);
    EXPECT_EQ(has("repeat-done"), 1);
    EXPECT_EQ(has("fire-and-forget"), 1);
    EXPECT_EQ(has("cancelled"), 0);
    EXPECT_EQ(has("dropped"), 0);
    EXPECT_EQ(has("destroyed"), 0);
}

TEST(QtMainLoop, DestroyingTheLoopStopsItsTimersAndDropsPostedWork)
{
    int fired = 0;
    auto doomed = std::make_unique<QtMainLoop>();
    Timer survivor = doomed->every(0.001, [&] { ++fired; });
    doomed->post([&] { ++fired; });
    doomed.reset();
    EXPECT_FALSE(survivor.isValid());
    survivor.cancel(); // a handle outliving its loop is harmless

    QtMainLoop loop;
    bool done = false;
    Timer end = loop.after(0.02, [&] { done = true; });
    ASSERT_TRUE(spinUntil([&] { return done; }));
    EXPECT_EQ(fired, 0);
}

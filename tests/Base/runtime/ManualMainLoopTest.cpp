#include "Base/runtime/ManualMainLoop.h"
#include "Base/runtime/SerialQueue.h"

#include <gtest/gtest.h>

#include <QString>

#include <map>
#include <stdexcept>
#include <string>
#include <vector>

using namespace qb::base;

namespace {

// Records "name@t" with t the virtual seconds since the fixture started, as read inside the work.
struct Recorder {
    ManualMainLoop loop;
    double start = loop.now();
    std::vector<std::string> log;
    std::map<std::string, Timer> timers;

    std::function<void()> note(const std::string& name)
    {
        return [this, name] { log.push_back(name + "@" + QString::number(loop.now() - start).toStdString()); };
    }
};

struct TimerCase {
    const char* what;
    std::function<void(Recorder&)> setup;
    double advance;
    std::vector<std::string> expected;
    int pendingAfter;
};

} // namespace

TEST(ManualMainLoop, FiresTimersInDueOrderAtTheirOwnTimes)
{
    const std::vector<TimerCase> cases = {
        {"one-shot between repeats",
         [](Recorder& r) {
             r.timers["r"] = r.loop.every(1, r.note("r"));
             r.timers["a"] = r.loop.after(2.5, r.note("a"));
         },
         3.25, {"r@1", "r@2", "a@2.5", "r@3"}, 1},
        {"ties in scheduling order; a repeat rescheduled after them",
         [](Recorder& r) {
             r.timers["x"] = r.loop.after(1, r.note("x"));
             r.timers["r"] = r.loop.every(0.5, r.note("r"));
             r.timers["y"] = r.loop.after(1, r.note("y"));
         },
         1, {"r@0.5", "x@1", "y@1", "r@1"}, 1},
        {"timer cancelled by an earlier timer in the same advance",
         [](Recorder& r) {
             r.timers["b"] = r.loop.after(2, r.note("b"));
             r.timers["a"] = r.loop.after(1, [&r] {
                 r.note("a")();
                 r.timers["b"].cancel();
             });
         },
         3, {"a@1"}, 0},
        {"repeating timer cancels itself on its third firing",
         [](Recorder& r) {
             r.timers["r"] = r.loop.every(0.25, [&r, n = 0]() mutable {
                 r.note("r")();
                 if (++n == 3)
                     r.timers["r"].cancel();
             });
         },
         2, {"r@0.25", "r@0.5", "r@0.75"}, 0},
        {"timer scheduled by a timer: inside the window fires, beyond it waits",
         [](Recorder& r) {
             r.timers["a"] = r.loop.after(1, [&r] {
                 r.note("a")();
                 r.timers["in"] = r.loop.after(0.5, r.note("in"));
                 r.timers["out"] = r.loop.after(5, r.note("out"));
             });
         },
         2, {"a@1", "in@1.5"}, 1},
        {"work posted by a timer runs before the next timer",
         [](Recorder& r) {
             r.timers["a"] = r.loop.after(1, [&r] {
                 r.note("a")();
                 r.loop.post(r.note("posted"));
             });
             r.timers["b"] = r.loop.after(1, r.note("b"));
         },
         1, {"a@1", "posted@1", "b@1"}, 0},
        {"handle replaced by assignment cancels the old timer",
         [](Recorder& r) {
             r.timers["t"] = r.loop.after(1, r.note("old"));
             r.timers["t"] = r.loop.after(2, r.note("new"));
         },
         3, {"new@2"}, 0},
        {"decimal interval does not drift out of a decimal window",
         [](Recorder& r) {
             r.timers["r"] = r.loop.every(0.1, [&r, n = 0]() mutable {
                 if (++n == 10)
                     r.note("tenth")();
             });
         },
         1, {"tenth@1"}, 1},
        {"zero delay fires on advance(0); negative counts as zero",
         [](Recorder& r) {
             r.timers["z"] = r.loop.after(0, r.note("z"));
             r.timers["n"] = r.loop.after(-1, r.note("n"));
         },
         0, {"z@0", "n@0"}, 0},
    };

    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Recorder r;
        c.setup(r);
        r.loop.advance(c.advance);
        EXPECT_EQ(r.log, c.expected);
        EXPECT_EQ(r.loop.pendingTimerCount(), c.pendingAfter);
        EXPECT_DOUBLE_EQ(r.loop.now() - r.start, c.advance);
    }
}

TEST(ManualMainLoop, RunUntilIdleRunsPostedWorkInOrderIncludingWorkItPosts)
{
    Recorder r;
    r.loop.post([&r] {
        r.note("a")();
        r.loop.post(r.note("c"));
    });
    r.loop.post(r.note("b"));
    Timer later = r.loop.after(0.5, r.note("timer"));

    EXPECT_EQ(r.loop.runUntilIdle(), 3);
    EXPECT_EQ(r.log, (std::vector<std::string>{"a@0", "b@0", "c@0"}));
    EXPECT_EQ(r.loop.runUntilIdle(), 0);
    EXPECT_TRUE(later.isValid()); // not due: untouched by runUntilIdle
}

TEST(ManualMainLoop, TimerHandleStatesAndLifetime)
{
    auto loop = std::make_unique<ManualMainLoop>();
    int fired = 0;

    Timer once = loop->after(1, [&] { ++fired; });
    Timer repeat = loop->every(1, [&] { ++fired; });
    Timer dropped = loop->after(1, [&] { fired += 100; });
    EXPECT_TRUE(once.isValid());
    { Timer gone = std::move(dropped); } // destroying the handle cancels
    EXPECT_FALSE(dropped.isValid());
    EXPECT_EQ(loop->pendingTimerCount(), 2);

    loop->advance(1);
    EXPECT_EQ(fired, 2);
    EXPECT_FALSE(once.isValid()); // a fired one-shot is spent
    EXPECT_TRUE(repeat.isValid());
    once.cancel(); // harmless on a spent timer

    // postAfter keeps running without a handle.
    loop->postAfter(0.5, [&] { fired += 10; });
    loop->advance(0.5);
    EXPECT_EQ(fired, 12);

    // Work held by pending timers is released when the loop goes; handles outlive it safely.
    auto token = std::make_shared<int>(0);
    Timer holding = loop->after(5, [token] {});
    loop.reset();
    EXPECT_EQ(token.use_count(), 1);
    EXPECT_FALSE(repeat.isValid());
    EXPECT_FALSE(holding.isValid());
    holding.cancel();
}

TEST(ManualMainLoop, ThrowingWorkLeavesTheLoopUsable)
{
    Recorder r;
    r.loop.post([] { throw std::runtime_error("task"); });
    r.loop.post(r.note("after-task"));
    EXPECT_THROW(r.loop.runUntilIdle(), std::runtime_error);
    EXPECT_EQ(r.loop.runUntilIdle(), 1);

    int ticks = 0;
    r.timers["r"] = r.loop.every(1, [&] {
        if (++ticks == 1)
            throw std::runtime_error("timer");
    });
    EXPECT_THROW(r.loop.advance(3), std::runtime_error);
    EXPECT_DOUBLE_EQ(r.loop.now() - r.start, 1); // stopped at the failing timer's due time
    EXPECT_TRUE(r.timers["r"].isValid());
    r.loop.advance(2); // the repeat was already rescheduled
    EXPECT_EQ(ticks, 3);
    EXPECT_EQ(r.log, (std::vector<std::string>{"after-task@0"}));
}

TEST(ManualMainLoop, RunUntilPicksUpWorkPostedFromAnotherThread)
{
    ManualMainLoop loop;
    std::vector<int> seen;
    {
        SerialQueue queue(QStringLiteral("test.poster"));
        for (int i = 0; i < 50; ++i) {
            queue.async([&loop, &seen, i] {
                loop.post([&loop, &seen, i] {
                    EXPECT_TRUE(loop.isMainThread());
                    seen.push_back(i);
                });
            });
        }
        EXPECT_TRUE(loop.runUntil([&] { return seen.size() == 50; }));
    }
    for (int i = 0; i < 50; ++i)
        ASSERT_EQ(seen[i], i);

    EXPECT_FALSE(loop.runUntil([] { return false; }, 0.0)); // times out, reports false
}

#include "Base/runtime/SerialQueue.h"

#include "Base/log/Logger.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>

#include <pthread.h>

using namespace qb::base;

namespace {

std::mutex g_logMutex;
std::string g_log;

void captureLog(const QByteArray& utf8)
{
    std::lock_guard lock(g_logMutex);
    g_log += utf8.toStdString();
}

std::string currentThreadName()
{
    char name[16] = {};
    pthread_getname_np(pthread_self(), name, sizeof name);
    return name;
}

} // namespace

TEST(SerialQueue, RunsJobsInOrderOnItsOwnNamedThread)
{
    SerialQueue queue(QStringLiteral("ai.quillbolt.llama.inference"), QueuePriority::userInteractive);
    std::vector<int> order;
    std::string name;
    for (int i = 0; i < 100; ++i)
        queue.async([&order, i] { order.push_back(i); });
    queue.async([&] {
        name = currentThreadName();
        EXPECT_TRUE(queue.isCurrent());
    });
    queue.drain();

    ASSERT_EQ(order.size(), 100u);
    for (int i = 0; i < 100; ++i)
        EXPECT_EQ(order[i], i);
    EXPECT_EQ(name, "ai.quillbolt.ll"); // Linux keeps 15 bytes
    EXPECT_FALSE(queue.isCurrent());
}

TEST(SerialQueue, SyncRunsInlineOnItsOwnThreadAndCarriesResultsAndErrors)
{
    SerialQueue queue(QStringLiteral("test.sync"));
    std::vector<std::string> steps;
    queue.async([&] {
        steps.push_back("outer");
        queue.sync([&] { steps.push_back("inner"); }); // would deadlock if it queued
        steps.push_back("outer-end");
    });
    queue.drain();
    EXPECT_EQ(steps, (std::vector<std::string>{"outer", "inner", "outer-end"}));

    EXPECT_EQ(queue.syncResult([&] { return queue.isCurrent() ? 42 : -1; }), 42);
    EXPECT_THROW(queue.sync([] { throw std::runtime_error("in job"); }), std::runtime_error);
    EXPECT_EQ(queue.syncResult([] { return std::string("still running"); }), "still running");
}

TEST(SerialQueue, DestructionFinishesQueuedJobs)
{
    std::atomic<int> ran{0};
    std::promise<void> gate;
    {
        SerialQueue queue(QStringLiteral("test.drain"));
        queue.async([f = gate.get_future().share()] { f.wait(); }); // holds the rest in the queue
        for (int i = 0; i < 50; ++i)
            queue.async([&] { ++ran; });
        gate.set_value();
    }
    EXPECT_EQ(ran.load(), 50);
}

TEST(SerialQueue, DestroyedByItsOwnJobFinishesWhatIsQueued)
{
    // The last owner of an object that holds the queue may let go inside one of its jobs.
    auto* queue = new SerialQueue(QStringLiteral("test.selfdelete"));
    std::promise<void> gate;
    auto laterRan = std::make_shared<std::promise<void>>();
    auto laterRanFuture = laterRan->get_future();
    auto deleted = std::make_shared<std::atomic<bool>>(false);
    queue->async([f = gate.get_future().share()] { f.wait(); });
    queue->async([queue, deleted] {
        delete queue;
        *deleted = true;
    });
    queue->async([laterRan] { laterRan->set_value(); });
    gate.set_value();
    ASSERT_EQ(laterRanFuture.wait_for(std::chrono::seconds(30)), std::future_status::ready);
    EXPECT_TRUE(deleted->load());
}

TEST(SerialQueue, AfterShutdownJobsAreRefused)
{
    SerialQueue queue(QStringLiteral("test.shutdown"));
    int ran = 0;
    queue.async([&] { ++ran; });
    queue.shutdown();
    EXPECT_EQ(ran, 1);

    queue.async([&] { ++ran; });
    EXPECT_FALSE(queue.sync([&] { ++ran; }));
    EXPECT_THROW(queue.syncResult([] { return 1; }), std::logic_error);
    queue.drain();
    queue.shutdown();
    EXPECT_EQ(ran, 1);
}

TEST(SerialQueue, ThrowingJobIsLoggedAndTheQueueGoesOn)
{
    Logger::setSinkForTesting(&captureLog);
    {
        SerialQueue queue(QStringLiteral("test.throwing"));
        int after = 0;
        queue.async([] { throw std::runtime_error("disk full"); });
        queue.async([&] { ++after; });
        queue.drain();
        EXPECT_EQ(after, 1);
    }
    Logger::setSinkForTesting(nullptr);

    std::lock_guard lock(g_logMutex);
    EXPECT_NE(g_log.find("ERROR"), std::string::npos) << g_log;
    EXPECT_NE(g_log.find("test.throwing"), std::string::npos) << g_log;
    EXPECT_NE(g_log.find("disk full"), std::string::npos) << g_log;
}

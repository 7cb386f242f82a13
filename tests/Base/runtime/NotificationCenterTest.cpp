#include "Base/runtime/NotificationCenter.h"

#include "Base/runtime/ManualMainLoop.h"
#include "Base/runtime/SerialQueue.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace qb::base;

namespace {

struct CenterFixture : ::testing::Test {
    ManualMainLoop loop;
    NotificationCenter center{loop};
    std::vector<std::string> log;

    std::function<void(const Notification&)> note(const std::string& who)
    {
        return [this, who](const Notification& n) { log.push_back(who + ":" + n.name.toStdString()); };
    }
};

const QString kOpen = QStringLiteral("QuillBolt.openSettings");
const QString kConfig = QStringLiteral("ai.quillbolt.writingConfigDidChange");

} // namespace

TEST_F(CenterFixture, DeliversLaterOnMainInPostAndRegistrationOrder)
{
    Subscription a = center.observe(kOpen, note("a"));
    Subscription b = center.observe(kOpen, note("b"));
    Subscription c = center.observe(kConfig, [this](const Notification& n) {
        log.push_back("c:" + n.userInfo.value(QStringLiteral("key")).toString().toStdString());
    });

    center.post(kConfig, {{QStringLiteral("key"), QStringLiteral("value")}});
    center.post(kOpen);
    EXPECT_TRUE(log.empty()); // never synchronously

    loop.runUntilIdle();
    EXPECT_EQ(log, (std::vector<std::string>{"c:value", "a:" + kOpen.toStdString(), "b:" + kOpen.toStdString()}));
}

TEST_F(CenterFixture, CancelledOrLateObserversAreNotCalled)
{
    Subscription early = center.observe(kOpen, note("early"));
    Subscription dropped = center.observe(kOpen, note("dropped"));
    center.post(kOpen);
    dropped.cancel(); // before delivery
    EXPECT_FALSE(dropped.isActive());
    Subscription late = center.observe(kOpen, note("late")); // after the post
    loop.runUntilIdle();
    EXPECT_EQ(log, (std::vector<std::string>{"early:" + kOpen.toStdString()}));
}

TEST_F(CenterFixture, ObserverMayCancelObservePostAndDestroyDuringDelivery)
{
    Subscription second;
    Subscription added;
    Subscription first = center.observe(kOpen, [&](const Notification&) {
        log.push_back("first");
        second.cancel();                                    // skipped for this very notification
        added = center.observe(kOpen, note("added"));       // only sees later posts
        first.cancel();                                     // its own handle, while it runs
        center.post(kConfig);
    });
    second = center.observe(kOpen, note("second"));
    Subscription config = center.observe(kConfig, [&](const Notification&) {
        log.push_back("config");
        center.post(kOpen);
    });

    center.post(kOpen);
    loop.runUntilIdle();
    EXPECT_EQ(log, (std::vector<std::string>{"first", "config", "added:" + kOpen.toStdString()}));
}

TEST(NotificationCenter, PostFromAnotherThreadIsDeliveredOnMain)
{
    ManualMainLoop loop;
    NotificationCenter center(loop);
    int delivered = 0;
    Subscription sub = center.observe(kOpen, [&](const Notification&) {
        EXPECT_TRUE(loop.isMainThread());
        ++delivered;
    });
    SerialQueue queue(QStringLiteral("test.notify"));
    for (int i = 0; i < 10; ++i)
        queue.async([&] { center.post(kOpen); });
    EXPECT_TRUE(loop.runUntil([&] { return delivered == 10; }));
}

TEST(NotificationCenter, HandlesAndQueuedDeliveriesOutliveTheCenter)
{
    ManualMainLoop loop;
    int delivered = 0;
    Subscription sub;
    {
        NotificationCenter center(loop);
        sub = center.observe(kOpen, [&](const Notification&) { ++delivered; });
        center.post(kOpen);
    }
    loop.runUntilIdle(); // the queued delivery finds no center
    EXPECT_EQ(delivered, 0);
    sub.cancel();

    // A handler that destroys the center stops the rest of the delivery.
    auto center = std::make_unique<NotificationCenter>(loop);
    Subscription killer = center->observe(kOpen, [&](const Notification&) { center.reset(); });
    Subscription after = center->observe(kOpen, [&](const Notification&) { ++delivered; });
    center->post(kOpen);
    loop.runUntilIdle();
    EXPECT_EQ(delivered, 0);
}

// The engine's stop while a field read of its never comes back: the read's thread waits for good
// (an X call that found the display gone, or a lock held by the thread that found it), and the
// program that lost its display stops the engine before it saves. The stop returns without that
// read; the stopped watcher goes with the engine, once the read is let go.
#include "SimulatedEnginePlatform.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

namespace qb::app {
namespace {

using demo::EngineDemoScene;

// Set on the thread the test runs the watcher's held jobs on.
thread_local bool t_watcherThread = false;

// The scene's workspace, except that a call from the watcher's thread, once `closed`, waits until
// the gate opens.
class GatedWorkspace : public platform::Workspace {
public:
    explicit GatedWorkspace(platform::Workspace& inner) : m_inner(inner) {}

    void close() { m_closed = true; }
    void open()
    {
        std::lock_guard lock(m_mutex);
        m_closed = false;
        m_changed.notify_all();
    }
    bool entered() const { return m_entered.load(); }

    int currentProcessId() const override { return m_inner.currentProcessId(); }
    std::optional<platform::RunningApplication> frontmostApplication() const override
    {
        gate();
        return m_inner.frontmostApplication();
    }
    std::optional<platform::RunningApplication> runningApplication(int pid) const override
    {
        gate();
        return m_inner.runningApplication(pid);
    }
    std::vector<platform::RunningApplication> runningApplications(const QString& bundleIdentifier) const override
    {
        gate();
        return m_inner.runningApplications(bundleIdentifier);
    }
    base::Subscription observeActivation(std::function<void(const platform::RunningApplication&)> handler) override
    {
        return m_inner.observeActivation(std::move(handler));
    }
    std::vector<platform::WindowInfo> onScreenWindows(std::optional<qint64> aboveWindow) const override
    {
        gate();
        return m_inner.onScreenWindows(aboveWindow);
    }
    int screenSaverWindowLevel() const override { return m_inner.screenSaverWindowLevel(); }
    std::vector<platform::ScreenInfo> screens() const override { return m_inner.screens(); }

private:
    void gate() const
    {
        if (!t_watcherThread)
            return;
        std::unique_lock lock(m_mutex);
        if (!m_closed)
            return;
        m_entered = true;
        m_changed.wait(lock, [&] { return !m_closed; });
    }

    platform::Workspace& m_inner;
    mutable std::mutex m_mutex;
    mutable std::condition_variable m_changed;
    bool m_closed = false;
    mutable std::atomic<bool> m_entered{false};
};

TEST(EngineStop, AFieldReadThatNeverComesBackIsNotWaitedFor)
{
    EngineDemoScene scene;
    GatedWorkspace workspace(scene.desk.workspace());
    core::Engine::Platform platform = simulatedPlatform(scene);
    platform.workspace = &workspace;
    // The watcher's looks and reads run in place, until the test holds them back to run them on a
    // thread of their own, one after the other, while the test's thread waits.
    std::atomic<bool> holding{false};
    std::mutex heldMutex;
    std::deque<std::function<void()>> held;
    platform.accessibilityLooks = [&](std::function<void()> job) {
        if (!holding) {
            job();
            return;
        }
        std::lock_guard lock(heldMutex);
        held.push_back(std::move(job));
    };
    const auto nextHeld = [&]() -> std::function<void()> {
        std::lock_guard lock(heldMutex);
        if (held.empty())
            return {};
        auto job = std::move(held.front());
        held.pop_front();
        return job;
    };
    auto engine = core::Engine::create(std::move(platform), core::Engine::Settings{});
    engine->applicationDidFinishLaunching();
    scene.loop.runUntilIdle();
    ASSERT_TRUE(engine->accessibilityService());

    holding = true;
    scene.openNotes();
    scene.type(QStringLiteral("Once upon a time"));
    ASSERT_FALSE(held.empty()) << "nothing was handed to the watcher's thread";
    workspace.close();
    // The held jobs run on the watcher's thread until one of them waits at the gate; when they
    // run out first, the test's loop turns on (time passes, the user types on) and hands more.
    std::thread reader;
    // Outlives the rounds: the last round's thread is still waiting at the gate when they end.
    std::atomic<bool> ranOut{false};
    for (int round = 0; round < 40 && !workspace.entered(); ++round) {
        ranOut = false;
        reader = std::thread([&] {
            t_watcherThread = true;
            while (!workspace.entered()) {
                const auto job = nextHeld();
                if (!job)
                    break;
                job();
            }
            ranOut = !workspace.entered();
        });
        while (!workspace.entered() && !ranOut)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        if (workspace.entered())
            break;
        reader.join();
        scene.loop.advance(0.3);
        if (round % 4 == 3)
            scene.type(QStringLiteral(" and"));
    }
    ASSERT_TRUE(workspace.entered()) << "no read asked the workspace from the watcher's thread";

    // A stop that waited for that read would wait for good: after a while the gate opens by
    // itself, and the stop is then known to have waited.
    std::atomic<bool> stopped{false}, openedByWatchdog{false};
    std::thread watchdog([&] {
        for (int i = 0; i < 3000 && !stopped; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        if (!stopped) {
            openedByWatchdog = true;
            workspace.open();
        }
    });
    bool drained = false;
    engine->shutdown([&drained] { drained = true; });
    stopped = true;
    watchdog.join();
    EXPECT_FALSE(openedByWatchdog) << "the engine's stop waited for a field read that never came back";
    EXPECT_EQ(engine->accessibilityService(), nullptr);

    // The read is let go; the engine, and the stopped watcher with it, go once it has ended.
    workspace.open();
    reader.join();
    EXPECT_TRUE(scene.loop.runUntil([&] { return drained; }, 5));
    engine.reset();
    scene.loop.runUntilIdle();
}

} // namespace
} // namespace qb::app

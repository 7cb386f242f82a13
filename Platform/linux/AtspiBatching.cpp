// Reads run together on the AT-SPI thread (AccessibilityBatching): one hand-over for a whole
// sequence of reads. Inside the piece of work every call of the interface finds itself on the
// thread and runs at once (Core::call), each with its own element's messaging timeout.
#include "Platform/linux/AtspiAccessibility.h"
#include "Platform/linux/AtspiCore.h"

#include <condition_variable>
#include <mutex>
#include <utility>

namespace qb::platform {

bool AtspiAccessibility::runTogether(const std::function<void()>& outer, double waitSeconds, Reads reads)
{
    // A walk's piece marks the thread's reads as the walk's while it runs.
    const auto walk = [this, reads, &outer] {
        const bool was = std::exchange(m_core->walking, reads == Reads::walk);
        outer();
        m_core->walking = was;
    };
    const std::function<void()> work = walk;
    if (!m_core->connected || !m_core->thread.joinable()) {
        outer();
        return true;
    }
    if (m_core->onThread()) {
        work();
        return true;
    }
    // The caller gives up on work the thread has not started in time; work started is waited for
    // (it is the caller's own, bounded by its reads' timeouts), so `work` is never used after this
    // returns. The caller is woken once, when the work is done: whether it had started is looked
    // at only when the wait for its start runs out.
    struct Job {
        std::mutex mutex;
        std::condition_variable done;
        enum class State { queued, running, done, abandoned } state = State::queued;
    };
    auto job = std::make_shared<Job>();
    m_core->invoke([job, &work] {
        {
            std::lock_guard lock(job->mutex);
            if (job->state == Job::State::abandoned)
                return;
            job->state = Job::State::running;
        }
        work();
        {
            std::lock_guard lock(job->mutex);
            job->state = Job::State::done;
        }
        job->done.notify_all();
    });
    std::unique_lock lock(job->mutex);
    const auto until = atspi::Clock::now() + std::chrono::milliseconds(qint64(std::max(waitSeconds, 0.0) * 1000));
    if (!job->done.wait_until(lock, until, [&] { return job->state == Job::State::done; })
        && job->state == Job::State::queued) {
        job->state = Job::State::abandoned;
        return false;
    }
    job->done.wait(lock, [&] { return job->state == Job::State::done; });
    return true;
}

} // namespace qb::platform

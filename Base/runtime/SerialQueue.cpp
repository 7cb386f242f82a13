#include "Base/runtime/SerialQueue.h"

#include "Base/log/Logger.h"

#include <exception>

#include <pthread.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace qb::base {

namespace {

// Linux keeps 15 bytes of a thread name; the cut backs off to a whole UTF-8 sequence.
QByteArray threadName(const QString& label)
{
    QByteArray utf8 = label.toUtf8();
    if (utf8.size() <= 15)
        return utf8;
    qsizetype end = 15;
    while (end > 0 && (uchar(utf8[end]) & 0xC0) == 0x80)
        --end;
    return utf8.left(end);
}

int niceValue(QueuePriority priority)
{
    switch (priority) {
    case QueuePriority::userInteractive:
    case QueuePriority::userInitiated:
        return 0;
    case QueuePriority::utility:
        return 5;
    case QueuePriority::background:
        return 10;
    }
    return 0;
}

void applyToCurrentThread(const QString& label, QueuePriority priority)
{
    pthread_setname_np(pthread_self(), threadName(label).constData());
    if (const int nice = niceValue(priority); nice > 0) {
        // Per-thread on Linux when addressed by thread id. Failure leaves the default priority.
        const auto tid = id_t(syscall(SYS_gettid));
        const int current = getpriority(PRIO_PROCESS, tid);
        (void)setpriority(PRIO_PROCESS, tid, current + nice);
    }
}

} // namespace

SerialQueue::SerialQueue(QString label, QueuePriority priority)
    : m_label(std::move(label))
    , m_priority(priority)
    , m_state(std::make_shared<State>())
{
    m_state->label = m_label;
    m_state->priority = m_priority;
    m_thread = std::thread([state = m_state] { run(*state); });
    m_threadId = m_thread.get_id();
}

SerialQueue::~SerialQueue()
{
    if (isCurrent()) {
        // Destroyed by one of its own jobs: the worker cannot join itself. It keeps the shared
        // state alive, finishes what is queued and ends.
        stopIntake();
        m_thread.detach();
        return;
    }
    shutdown();
}

void SerialQueue::async(std::function<void()> fn)
{
    {
        std::lock_guard lock(m_state->mutex);
        if (m_state->stopping)
            return;
        m_state->jobs.push_back(std::move(fn));
    }
    m_state->cv.notify_one();
}

bool SerialQueue::sync(const std::function<void()>& fn)
{
    if (isCurrent()) {
        fn();
        return true;
    }

    // The waiter's own flag and signal; the job only refers to them while the caller waits.
    std::mutex doneMutex;
    std::condition_variable doneCv;
    bool done = false;
    std::exception_ptr error;
    {
        std::lock_guard lock(m_state->mutex);
        if (m_state->stopping)
            return false;
        m_state->jobs.push_back([&] {
            try {
                fn();
            } catch (...) {
                error = std::current_exception();
            }
            std::lock_guard doneLock(doneMutex);
            done = true;
            doneCv.notify_one();
        });
    }
    m_state->cv.notify_one();

    std::unique_lock doneLock(doneMutex);
    doneCv.wait(doneLock, [&] { return done; });
    if (error)
        std::rethrow_exception(error);
    return true;
}

bool SerialQueue::isCurrent() const
{
    return std::this_thread::get_id() == m_threadId;
}

void SerialQueue::stopIntake()
{
    {
        std::lock_guard lock(m_state->mutex);
        m_state->stopping = true;
    }
    m_state->cv.notify_all();
}

void SerialQueue::shutdown()
{
    stopIntake();
    if (isCurrent())
        return; // a thread cannot join itself; the owner's later shutdown joins
    std::lock_guard joinLock(m_joinMutex);
    if (m_thread.joinable())
        m_thread.join();
}

void SerialQueue::run(State& state)
{
    applyToCurrentThread(state.label, state.priority);
    for (;;) {
        std::function<void()> job;
        {
            std::unique_lock lock(state.mutex);
            state.cv.wait(lock, [&state] { return state.stopping || !state.jobs.empty(); });
            if (state.jobs.empty())
                return; // stopping, and everything queued has run
            job = std::move(state.jobs.front());
            state.jobs.pop_front();
        }
        try {
            job();
        } catch (const std::exception& e) {
            Logger::error(QStringLiteral("Job on queue %1 threw: %2")
                              .arg(state.label, QString::fromUtf8(e.what())));
        } catch (...) {
            Logger::error(QStringLiteral("Job on queue %1 threw a non-standard exception").arg(state.label));
        }
        // The job's captures go here, on the worker, before the next job starts.
        job = nullptr;
    }
}

} // namespace qb::base

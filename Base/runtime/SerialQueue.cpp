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
{
    m_thread = std::thread([this] { run(); });
    m_threadId = m_thread.get_id();
}

SerialQueue::~SerialQueue()
{
    shutdown();
}

void SerialQueue::async(std::function<void()> fn)
{
    {
        std::lock_guard lock(m_mutex);
        if (m_stopping)
            return;
        m_jobs.push_back(std::move(fn));
    }
    m_cv.notify_one();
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
        std::lock_guard lock(m_mutex);
        if (m_stopping)
            return false;
        m_jobs.push_back([&] {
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
    m_cv.notify_one();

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

void SerialQueue::shutdown()
{
    {
        std::lock_guard lock(m_mutex);
        m_stopping = true;
    }
    m_cv.notify_all();
    if (isCurrent())
        return; // a thread cannot join itself; the owner's later shutdown joins
    std::lock_guard joinLock(m_joinMutex);
    if (m_thread.joinable())
        m_thread.join();
}

void SerialQueue::run()
{
    applyToCurrentThread(m_label, m_priority);
    for (;;) {
        std::function<void()> job;
        {
            std::unique_lock lock(m_mutex);
            m_cv.wait(lock, [this] { return m_stopping || !m_jobs.empty(); });
            if (m_jobs.empty())
                return; // stopping, and everything queued has run
            job = std::move(m_jobs.front());
            m_jobs.pop_front();
        }
        try {
            job();
        } catch (const std::exception& e) {
            Logger::error(QStringLiteral("Job on queue %1 threw: %2")
                              .arg(m_label, QString::fromUtf8(e.what())));
        } catch (...) {
            Logger::error(QStringLiteral("Job on queue %1 threw a non-standard exception").arg(m_label));
        }
    }
}

} // namespace qb::base

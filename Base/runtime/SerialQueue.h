#pragma once
// One worker thread with a FIFO of jobs, named by its label ("ai.quillbolt.llama.inference" ...).
// Jobs run one at a time in submission order. Destruction finishes the jobs already queued, then
// joins the thread. A queue may also be destroyed by one of its own jobs (its owner's last
// reference dropped there): it then stops taking jobs and returns at once, and the worker, which
// shares the job list, runs the jobs already queued and ends by itself. Such later jobs must not
// use the destroyed queue object.
//
// The worker thread carries the label as its name (cut to the 15 bytes Linux keeps). Priority maps
// to the thread's nice value: userInteractive and userInitiated keep the process's (raising it
// needs privileges), utility runs at +5 and background at +10.
//
// An exception escaping an async() job is caught on the worker and logged as an error; the queue
// goes on with the next job. A sync() job's exception is rethrown in the waiting caller.
#include <QString>

#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <type_traits>
#include <thread>

namespace qb::base {

enum class QueuePriority { userInteractive, userInitiated, utility, background };

class SerialQueue {
public:
    SerialQueue(QString label, QueuePriority priority = QueuePriority::utility);
    ~SerialQueue();
    SerialQueue(const SerialQueue&) = delete;
    SerialQueue& operator=(const SerialQueue&) = delete;

    const QString& label() const { return m_label; }
    QueuePriority priority() const { return m_priority; }

    // Queues fn. Any thread. After shutdown() the job is dropped.
    void async(std::function<void()> fn);
    // Runs fn on the queue and waits for it. From the queue's own thread it runs inline instead of
    // deadlocking. Any thread. Returns false, without running fn, once the queue stops accepting
    // jobs.
    bool sync(const std::function<void()>& fn);
    // sync() returning fn's result; throws std::logic_error when the queue no longer runs jobs.
    template <class F>
    auto syncResult(F&& fn) -> decltype(fn())
    {
        using R = decltype(fn());
        if constexpr (std::is_void_v<R>) {
            if (!sync(std::forward<F>(fn)))
                throw std::logic_error("SerialQueue::syncResult on a queue that was shut down");
        } else {
            std::optional<R> out;
            if (!sync([&] { out.emplace(fn()); }))
                throw std::logic_error("SerialQueue::syncResult on a queue that was shut down");
            return std::move(*out);
        }
    }
    // True when called from a job running on this queue.
    bool isCurrent() const;
    // Blocks until every job queued before this call has run (a sync with an empty job). Returns at
    // once on a queue that was shut down.
    void drain() { sync([] {}); }
    // Stops accepting jobs, finishes the queued ones and joins the worker. Idempotent; any thread
    // but the worker (from the worker it only stops intake).
    void shutdown();

private:
    // What the worker uses: owned jointly by the queue object and its worker, so that a worker
    // whose queue was destroyed by one of its jobs can still finish.
    struct State {
        QString label;
        QueuePriority priority;
        std::mutex mutex;
        std::condition_variable cv;
        std::deque<std::function<void()>> jobs;
        bool stopping = false;
    };
    static void run(State& state);
    void stopIntake();

    QString m_label;
    QueuePriority m_priority;
    std::shared_ptr<State> m_state;
    std::mutex m_joinMutex; // one joiner at a time
    std::thread m_thread;
    std::thread::id m_threadId;
};

} // namespace qb::base

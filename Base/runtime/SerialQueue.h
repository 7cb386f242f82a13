#pragma once
// One worker thread with a FIFO of jobs, named by its label ("ai.quillbolt.llama.inference" ...).
// Jobs run one at a time in submission order. Destruction finishes the jobs already queued, then
// joins the thread; never destroy a queue from its own worker.
#include <QString>

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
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
    // deadlocking. Any thread.
    void sync(const std::function<void()>& fn);
    template <class F>
    auto syncResult(F&& fn) -> decltype(fn())
    {
        using R = decltype(fn());
        if constexpr (std::is_void_v<R>) {
            sync(std::forward<F>(fn));
        } else {
            std::optional<R> out;
            sync([&] { out.emplace(fn()); });
            return std::move(*out);
        }
    }
    // True when called from a job running on this queue.
    bool isCurrent() const;
    // Blocks until every job queued before this call has run (a sync with an empty job).
    void drain() { sync([] {}); }
    // Stops accepting jobs, finishes the queued ones and joins the worker. Idempotent.
    void shutdown();

private:
    void run();

    QString m_label;
    QueuePriority m_priority;
    std::mutex m_mutex;
    std::condition_variable m_cv;
    std::deque<std::function<void()>> m_jobs;
    bool m_stopping = false;
    std::thread m_thread;
    std::thread::id m_threadId;
};

} // namespace qb::base

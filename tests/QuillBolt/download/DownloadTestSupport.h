#pragma once
// Shared pieces of the download tests: a file-ops wrapper that injects faults, an event-loop wait
// with a failure deadline, and a captured log.
#include "QuillBolt/download/DownloadFileOps.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QEventLoop>
#include <QStringList>
#include <QTimer>

#include <atomic>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <optional>

#include <cerrno>

namespace qb::test {

// Runs the event loop until `condition` holds; false when `ms` pass first (the test then fails
// instead of hanging). Waiting is driven by events, never by sleeping.
inline bool waitUntil(const std::function<bool()>& condition, int ms = 30000)
{
    QDeadlineTimer deadline(ms);
    QTimer wake;
    wake.start(ms);
    while (!condition()) {
        if (deadline.hasExpired())
            return false;
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    }
    return true;
}

// The real file system, with failures injected on request. Thread-safe where the interface must be.
class FaultyFileOps final : public app::PosixDownloadFileOps {
public:
    std::optional<int> ensureDirectoryErrno;
    std::optional<int> openErrno;
    std::optional<int> replaceErrno;
    std::atomic<qint64> spaceLeft{-1}; // bytes staging writes may still add; -1 unlimited
    std::atomic<int> hashCalls{0};

    // Holds every hash until release() (to look at the folder while a file is being verified);
    // `onHashing` runs on the hashing thread when a hash starts.
    void holdHashes(std::function<void()> onHashing)
    {
        std::lock_guard lock(m_mutex);
        m_hold = true;
        m_onHashing = std::move(onHashing);
    }
    void release()
    {
        {
            std::lock_guard lock(m_mutex);
            m_hold = false;
        }
        m_cv.notify_all();
    }

    base::Expected<void, app::IoError> ensureDirectory(const QString& path) override
    {
        if (ensureDirectoryErrno)
            return base::unexpected(base::io::errnoError("mkdir", path, *ensureDirectoryErrno));
        return PosixDownloadFileOps::ensureDirectory(path);
    }
    base::Expected<std::unique_ptr<app::WritableFile>, app::IoError> openForWriting(const QString& path,
                                                                                   qint64 keep) override
    {
        if (openErrno)
            return base::unexpected(base::io::errnoError("open", path, *openErrno));
        auto file = PosixDownloadFileOps::openForWriting(path, keep);
        if (!file)
            return file;
        return std::unique_ptr<app::WritableFile>(std::make_unique<LimitedFile>(std::move(*file), path, spaceLeft));
    }
    base::Expected<void, app::IoError> replace(const QString& from, const QString& to) override
    {
        if (replaceErrno)
            return base::unexpected(base::io::errnoError("rename", to, *replaceErrno));
        return PosixDownloadFileOps::replace(from, to);
    }
    // Removals on the verification thread wake the test's event loop, which may be waiting for them.
    void remove(const QString& path) override
    {
        PosixDownloadFileOps::remove(path);
        QMetaObject::invokeMethod(QCoreApplication::instance(), [] {}, Qt::QueuedConnection);
    }
    base::Expected<QString, app::IoError> sha256Hex(const QString& path) override
    {
        ++hashCalls;
        std::unique_lock lock(m_mutex);
        if (m_hold && m_onHashing)
            m_onHashing();
        m_cv.wait(lock, [this] { return !m_hold; });
        lock.unlock();
        return PosixDownloadFileOps::sha256Hex(path);
    }

private:
    // A disk that fills up: writes beyond the space left fail with ENOSPC after the bytes that fit.
    class LimitedFile final : public app::WritableFile {
    public:
        LimitedFile(std::unique_ptr<app::WritableFile> inner, QString path, std::atomic<qint64>& space)
            : m_inner(std::move(inner)), m_path(std::move(path)), m_space(space) {}
        base::Expected<void, app::IoError> write(QByteArrayView data) override
        {
            const qint64 space = m_space.load();
            if (space < 0 || data.size() <= space) {
                if (space >= 0)
                    m_space -= data.size();
                return m_inner->write(data);
            }
            if (space > 0)
                (void)m_inner->write(data.first(space));
            m_space = 0;
            return base::unexpected(base::io::errnoError("write", m_path, ENOSPC));
        }
        base::Expected<void, app::IoError> truncate(qint64 size) override { return m_inner->truncate(size); }
        qint64 position() const override { return m_inner->position(); }

    private:
        std::unique_ptr<app::WritableFile> m_inner;
        QString m_path;
        std::atomic<qint64>& m_space;
    };

    std::mutex m_mutex;
    std::condition_variable m_cv;
    bool m_hold = false;
    std::function<void()> m_onHashing;
};

// Log lines written while it lives (any thread).
class CapturedLog {
public:
    CapturedLog();
    ~CapturedLog();
    QStringList lines() const;
    bool contains(const QString& text) const;
};

} // namespace qb::test

#pragma once
// The file operations of the model downloader, behind one interface so tests can inject disk-full
// and permission faults. Errors carry the errno and "<operation> <path>: <strerror>".
//
// Threads: the writable file belongs to the main thread; the other operations are also called
// from the verification thread and must be safe from any thread.
#include "Base/io/FileOps.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QString>

#include <memory>
#include <optional>

namespace qb::app {

using base::io::IoError;

// An open file being filled by a transfer. Closed when destroyed.
class WritableFile {
public:
    virtual ~WritableFile() = default;
    // Appends all of `data`. On failure the bytes before the failing write are in the file and
    // position() counts them.
    virtual base::Expected<void, IoError> write(QByteArrayView data) = 0;
    // Cuts the file to `size` bytes and continues writing there.
    virtual base::Expected<void, IoError> truncate(qint64 size) = 0;
    // Bytes in the file up to the write position.
    virtual qint64 position() const = 0;
};

class DownloadFileOps {
public:
    virtual ~DownloadFileOps() = default;

    // Creates the folder and its parents; succeeds when it exists.
    virtual base::Expected<void, IoError> ensureDirectory(const QString& path) = 0;
    // Opens (creating) `path` for writing, keeping at most its first `keep` bytes and positioned
    // after them: a file shorter than `keep` stays whole, so position() tells how much was kept.
    virtual base::Expected<std::unique_ptr<WritableFile>, IoError> openForWriting(const QString& path,
                                                                                 qint64 keep) = 0;
    // Renames `from` over `to` without syncing anything (moving a file aside on one file system).
    virtual base::Expected<void, IoError> rename(const QString& from, const QString& to) = 0;
    // Makes `from` durable, then renames it over `to` (replacing what is there) and makes the
    // rename durable: after a crash `to` is either the old file or the whole new one.
    virtual base::Expected<void, IoError> replace(const QString& from, const QString& to) = 0;
    // Removes a file; a missing file is no error worth reporting, so nothing is returned.
    virtual void remove(const QString& path) = 0;
    virtual bool exists(const QString& path) = 0;
    virtual std::optional<qint64> fileSize(const QString& path) = 0;
    virtual base::Expected<QByteArray, IoError> readFile(const QString& path) = 0;
    // Atomic: readers see the old content or the new, never a mix.
    virtual base::Expected<void, IoError> writeFile(const QString& path, const QByteArray& data) = 0;
    // SHA-256 of the whole file as 64 lower-case hex digits; blocks while the file is read.
    virtual base::Expected<QString, IoError> sha256Hex(const QString& path) = 0;
};

// The real file system (POSIX calls, the project's streamed SHA-256).
class PosixDownloadFileOps : public DownloadFileOps {
public:
    base::Expected<void, IoError> ensureDirectory(const QString& path) override;
    base::Expected<std::unique_ptr<WritableFile>, IoError> openForWriting(const QString& path, qint64 keep) override;
    base::Expected<void, IoError> rename(const QString& from, const QString& to) override;
    base::Expected<void, IoError> replace(const QString& from, const QString& to) override;
    void remove(const QString& path) override;
    bool exists(const QString& path) override;
    std::optional<qint64> fileSize(const QString& path) override;
    base::Expected<QByteArray, IoError> readFile(const QString& path) override;
    base::Expected<void, IoError> writeFile(const QString& path, const QByteArray& data) override;
    base::Expected<QString, IoError> sha256Hex(const QString& path) override;
};

} // namespace qb::app

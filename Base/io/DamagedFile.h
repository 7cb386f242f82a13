#pragma once
// Keeps a stored file that this program could not read or decode. Such a file may still hold the
// user's data, so it is never written over: it is moved to "<path>.bak" for the user to recover,
// an earlier backup moving to "<path>.bak.1" and so on (only the oldest beyond a small bound
// goes). When even that fails (a backup name is a folder that is not empty, the folder is
// read-only) it stays where it is and every write to its path is refused until it can be moved. The store that owns the file then runs on defaults for the session.
//
// Threads: every member is safe from any thread.
#include "Base/Expected.h"
#include "Base/io/FileOps.h"

#include <QString>

#include <mutex>

namespace qb::base::io {

// How many damaged copies of one file are kept: the newest and the ones before it.
inline constexpr int kKeptDamagedFileBackups = 5;
// The name a damaged file is set aside under: "<path>.bak".
QString damagedFileBackupPath(const QString& path);
// The name of the backup set aside `age` damages before the newest: "<path>.bak" for 0, then
// "<path>.bak.1" and so on.
QString olderDamagedFileBackupPath(const QString& path, int age);

class DamagedFileGuard {
public:
    explicit DamagedFileGuard(QString path);

    const QString& path() const { return m_path; }

    // The file at path() could not be read or decoded: moves it to the backup name. Error: why it
    // could not be moved; it then stays in place and clearForWrite() refuses until it can be.
    Expected<void, IoError> setAside();
    // Asked before every write of path(). Success when no damaged file is in place, or when the
    // one in place has now been set aside (or is gone). Error: why it still cannot be moved; the
    // caller must not write.
    Expected<void, IoError> clearForWrite();
    // The file at path() is there but may not be read (EACCES, EPERM: say, left owned by another
    // user). It is not damaged, so it is kept where it is, and clearForWrite() refuses every write
    // of path() for the rest of this guard's life: the store runs on defaults without losing it.
    void keepUnreadable();
    // The damaged file was deliberately removed with the store's data (a reset): writes may go on.
    void forget();
    bool isDamagedFileInPlace() const;

private:
    Expected<void, IoError> moveAside();

    const QString m_path;
    mutable std::mutex m_mutex;
    bool m_inPlace = false;
    bool m_unreadable = false;
};

// Whether a read failed because the file may not be read (as opposed to being damaged).
bool isPermissionError(const IoError& error);

} // namespace qb::base::io

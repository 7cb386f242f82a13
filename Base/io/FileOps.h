#pragma once
// Crash-safe file operations.
#include "Base/Expected.h"

#include <QByteArray>
#include <QString>

#include <optional>

namespace qb::base::io {

struct IoError {
    int code = 0;       // errno of the failing call (0 when not an OS error)
    QString message;    // "<operation> <path>: <strerror>"
};

// The error of a failed system call: `code` is its errno, the message "<operation> <path>: <strerror>".
IoError errnoError(const char* operation, const QString& path, int code);

// Writes `data` to a temporary file ".<name>.tmp-XXXXXX" in the destination's folder, fsyncs it,
// renames it over the destination and fsyncs the folder. A crash leaves either the old or the new
// file, never a mix; on failure the temporary file is removed and the destination is untouched.
// `mode` is the new file's permission bits (not masked by the umask). A failure to sync the folder
// after the rename is still reported, although the new content is then already in place.
// Durability::processCrash skips both syncs: the file then only has to outlive a crash of this
// process (the kernel keeps what was written), not of the machine; still never a mix.
enum class Durability { machineCrash, processCrash };
Expected<void, IoError> atomicWrite(const QString& path, const QByteArray& data, int mode = 0644,
                                    Durability durability = Durability::machineCrash);
// Why the regular file at `path` is one its owner keeps from being written, which an atomic
// replace (a rename over it) would not respect: a file of this user without the owner's write
// permission ("it is read-only (mode 0444)"), or a file of another user ("it belongs to another
// user (uid 0)"). Nothing for a missing path, a link or anything else that is not a regular file.
std::optional<QString> writeProtection(const QString& path);
// Renames `from` to `to`, failing with EEXIST when `to` exists: never replaces a file. On a
// filesystem without a no-replace rename it links `to` and unlinks `from` instead (files only).
Expected<void, IoError> moveNoReplace(const QString& from, const QString& to);
// The error code of a read refused because the path is not a regular file (a FIFO, a device, a
// socket): such a path is never opened for long nor read.
inline constexpr int kNotRegularFile = -1;
// Reads a whole regular file. A folder fails with EISDIR; anything else that is not a regular file
// (a FIFO, /dev/zero) fails with kNotRegularFile at once, without blocking or reading. A file of
// more than `maxBytes` bytes fails with EFBIG after reading at most one byte past the limit, so a
// huge file, or one that grows while read, costs neither the time nor the memory of reading it.
Expected<QByteArray, IoError> readFile(const QString& path, qint64 maxBytes = -1);
// Creates the folder and its parents (mode 0700 for new ones). Succeeds when it exists; a file in
// the way fails with ENOTDIR.
Expected<void, IoError> ensureDirectory(const QString& path);

} // namespace qb::base::io

#pragma once
// Small file-system helpers shared by the store's file steps (lock, quarantine, marker). Failures
// come back as base::io::IoError carrying errno.
#include "Base/io/FileOps.h"

#include <QString>

#include <cstdint>
#include <optional>

namespace qb::core::storefile {

base::io::IoError posixError(int code, const char* operation, const QString& path);
// True when anything (file, folder, dangling link) exists at the path.
bool exists(const QString& path);
// The last path component.
QString fileName(const QString& path);
// The path without its last component ("." for a bare name).
QString folderOf(const QString& path);
// Moves without ever replacing an existing file; throws the IoError.
void moveNoReplace(const QString& from, const QString& to);
// unlink(); returns the errno of a failure, 0 on success.
int unlinkPath(const QString& path);
// chmod(); throws the IoError.
void setPermissions(const QString& path, unsigned mode);
// Gives a regular file the user owns exactly the permission bits `mode` (a side file left readable
// by others): never through a symbolic link, never a file of another owner. The mode the file had when it was changed; nothing when it was left as it was
// (already so, missing, not the user's, or the change failed).
std::optional<unsigned> setOwnFileMode(const QString& path, unsigned mode);
// Whole seconds since 1970, truncated toward zero (the numbers in quarantine and orphan names).
std::int64_t wholeSecondsNow();

} // namespace qb::core::storefile

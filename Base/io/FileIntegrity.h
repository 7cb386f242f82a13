#pragma once
// SHA-256 of a file, streamed in 4 MiB chunks, as 64 lowercase hexadecimal digits.
#include "Base/io/FileOps.h"

#include <functional>

namespace qb::base {

namespace FileIntegrity {
// Fails with the open or read error; never returns a partial digest. Any thread; blocks while
// the file is read.
Expected<QString, io::IoError> sha256Hex(const QString& path);
// The same, telling `progress` the bytes read so far after every chunk (on the calling thread).
Expected<QString, io::IoError> sha256Hex(const QString& path, const std::function<void(qint64 bytesRead)>& progress);
} // namespace FileIntegrity

} // namespace qb::base

#pragma once
// SHA-256 of a file, streamed in 4 MiB chunks, as 64 lowercase hexadecimal digits.
#include "Base/io/FileOps.h"

namespace qb::base {

namespace FileIntegrity {
// Fails with the open or read error; never returns a partial digest. Any thread; blocks while
// the file is read.
Expected<QString, io::IoError> sha256Hex(const QString& path);
} // namespace FileIntegrity

} // namespace qb::base

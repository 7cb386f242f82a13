#pragma once
// File existence through the file system (symbolic links followed). Any thread.
#include "Platform/FileProbe.h"

namespace qb::platform {

class LinuxFileProbe final : public FileProbe {
public:
    bool exists(const QString& path) const override;
};

} // namespace qb::platform

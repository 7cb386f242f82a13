#include "Platform/linux/LinuxFileProbe.h"

#include <QFileInfo>

namespace qb::platform {

bool LinuxFileProbe::exists(const QString& path) const
{
    return !path.isEmpty() && QFileInfo::exists(path);
}

} // namespace qb::platform

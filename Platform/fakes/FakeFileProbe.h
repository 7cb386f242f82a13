#pragma once
// A file system made of the paths put into `paths`.
#include "Platform/FileProbe.h"

#include <QSet>

namespace qb::platform {

class FakeFileProbe final : public FileProbe {
public:
    QSet<QString> paths;
    bool exists(const QString& path) const override { return paths.contains(path); }
};

} // namespace qb::platform

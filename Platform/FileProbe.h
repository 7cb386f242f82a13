#pragma once
// Whether a file-system item exists at a path (files, folders and bundles alike). Any thread.
#include <QString>

namespace qb::platform {

class FileProbe {
public:
    virtual ~FileProbe() = default;
    virtual bool exists(const QString& path) const = 0;
};

} // namespace qb::platform

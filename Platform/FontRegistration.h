#pragma once
// Makes a font file usable by name for this process only (for lookups and for drawing).
#include <QString>

namespace qb::platform {

class FontRegistration {
public:
    virtual ~FontRegistration() = default;
    // False when the file is not a usable font; nothing is registered then.
    virtual bool registerFontFile(const QString& path) = 0;
};

} // namespace qb::platform

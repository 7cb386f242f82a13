#pragma once
// Installed fonts as fontconfig knows them. A name exists only when an installed face carries it
// as its PostScript name, full name or family name, or as "Family-Style"; fontconfig's and Qt's
// best-match substitution never count. Registration adds the file to fontconfig's application
// fonts and to Qt's font database, so lookups and drawing both see it.
#include "Platform/FontRegistration.h"
#include "Platform/Fonts.h"

namespace qb::platform {

class FontconfigFontCatalog final : public FontCatalog, public FontRegistration {
public:
    std::optional<FontDescription> font(const QString& name, double pointSize) const override;
    FontDescription systemFont(double pointSize) const override;
    bool registerFontFile(const QString& path) override;
};

} // namespace qb::platform

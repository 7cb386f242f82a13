#pragma once
// Installed fonts as fontconfig knows them. A name exists when an installed face carries it as its
// PostScript name, full name or family name, or as "Family-Style", or when fontconfig's
// configuration has rules of its own for it (an alias such as "Monospace", a substitution such as
// "Helvetica"): then it is the face fontconfig picks for it, the one the application draws with.
// The default fallback every unknown name gets never counts. Registration adds the file to fontconfig's application
// fonts and to Qt's font database, so lookups and drawing both see it. Each name is looked up once a
// process (again after a registration). Any thread.
#include "Platform/FontRegistration.h"
#include "Platform/Fonts.h"

namespace qb::platform {

class FontconfigFontCatalog final : public FontCatalog, public FontRegistration {
public:
    std::optional<FontDescription> font(const QString& name, double pointSize) const override;
    FontDescription systemFont(double pointSize) const override;
    bool registerFontFile(const QString& path) override;

private:
    static std::optional<FontDescription> lookUp(const QString& name); // the size left unset
};

} // namespace qb::platform

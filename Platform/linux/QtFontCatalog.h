#pragma once
// Installed fonts through Qt's font database (fontconfig on Linux). Needs a QGuiApplication;
// main thread.
//
// A name resolves when it equals an installed family, or a family followed by one of its styles
// ("DejaVu Sans Bold", "DejaVuSans-Bold"), compared without case and ignoring spaces, hyphens
// and underscores. The longest matching family wins, so "DejaVu Sans Mono" is not taken for
// "DejaVu Sans" with a style "Mono". Qt's own substitution of unknown families is never used.
// Bold means a weight of semi-bold (600) or more.
#include "Platform/Fonts.h"

namespace qb::platform {

class QtFontCatalog final : public FontCatalog {
public:
    std::optional<FontDescription> font(const QString& name, double pointSize) const override;
    FontDescription systemFont(double pointSize) const override;
};

} // namespace qb::platform

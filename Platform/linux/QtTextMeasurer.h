#pragma once
// Text widths through Qt's font metrics. Points here are the desktop's logical units (as the
// accessibility geometry is), so the font is sized in pixels of the logical coordinate system
// rather than in typographic points at the screen's DPI. Needs a QGuiApplication; main thread.
#include "Platform/TextMeasurer.h"

namespace qb::platform {

class QtTextMeasurer final : public TextMeasurer {
public:
    double width(const QString& text, const FontDescription& font) const override;
};

} // namespace qb::platform

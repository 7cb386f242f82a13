#pragma once
// Widths of text drawn in a given font, in points, the way the platform's string size with a
// font attribute measures it (advance width of one unwrapped line). Main thread.
#include "Platform/Fonts.h"

namespace qb::platform {

class TextMeasurer {
public:
    virtual ~TextMeasurer() = default;
    // 0 for an empty text.
    virtual double width(const QString& text, const FontDescription& font) const = 0;
};

} // namespace qb::platform

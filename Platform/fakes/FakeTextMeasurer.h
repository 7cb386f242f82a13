#pragma once
// Every UTF-16 unit is `unitWidth` × the point size wide, so expected widths are plain arithmetic.
// Records each measurement.
#include "Platform/TextMeasurer.h"

#include <vector>

namespace qb::platform {

class FakeTextMeasurer final : public TextMeasurer {
public:
    double unitWidth = 0.5;
    mutable std::vector<std::pair<QString, FontDescription>> measured;

    double width(const QString& text, const FontDescription& font) const override
    {
        measured.emplace_back(text, font);
        return double(text.size()) * unitWidth * font.pointSize;
    }
};

} // namespace qb::platform

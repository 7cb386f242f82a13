#include "Platform/AccessibilityFonts.h"

#include <cmath>

namespace qb::platform {

namespace {
const QString kName = QStringLiteral("FontObject.name");
const QString kSize = QStringLiteral("FontObject.pointSize");
const QString kBold = QStringLiteral("FontObject.bold");
const QString kItalic = QStringLiteral("FontObject.italic");
} // namespace

AccessibilityValue fontObjectValue(const FontObject& font)
{
    return AccessibilityValue(AccessibilityDictionary{{kName, font.name},
                                                      {kSize, AccessibilityValue::real(font.pointSize)},
                                                      {kBold, font.bold},
                                                      {kItalic, font.italic}});
}

std::optional<FontObject> fontObjectFrom(const AccessibilityValue& value)
{
    const auto* name = value.find(kName);
    const auto* size = value.find(kSize);
    const auto n = name ? name->toString() : std::nullopt;
    const auto s = size ? size->toNumber() : std::nullopt;
    if (!n || !s || !std::isfinite(*s))
        return std::nullopt;
    FontObject font{*n, *s};
    if (const auto* b = value.find(kBold))
        font.bold = b->toBool().value_or(false);
    if (const auto* i = value.find(kItalic))
        font.italic = i->toBool().value_or(false);
    return font;
}

} // namespace qb::platform

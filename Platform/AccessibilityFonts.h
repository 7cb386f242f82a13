#pragma once
// How fonts and colours travel inside attributed strings of the accessibility interface.
//
// Besides the "AXFont" dictionary, an attribute run may carry a font object: under
// `fontObjectAttribute` the platform font, under `coreTextFontAttribute` the lower-level text
// engine's font. A font object is a value of its own, not a dictionary a reader may take apart:
// it is encoded here as a dictionary with reserved keys, and readers go through fontObjectFrom,
// which answers nothing for anything else. Colours come as Color values under
// `foregroundColorAttribute` (the platform colour) or "AXForegroundColor".
#include "Platform/AccessibilityTypes.h"

namespace qb::platform {

namespace axattr {
inline constexpr const char* axFont = "AXFont";
inline constexpr const char* fontObjectAttribute = "NSFont";
inline constexpr const char* coreTextFontAttribute = "CTFont";
inline constexpr const char* foregroundColorAttribute = "NSColor";
inline constexpr const char* axForegroundColor = "AXForegroundColor";
// Present (any value) when the application lays colour emoji out at their font's advance.
inline constexpr const char* emojiAtFontAdvance = "QBEmojiAtFontAdvance";
// On a run whose font the application did not name: the font given is its toolkit's default, not
// the field's own (a field can draw in another face, as a code editor's fixed-pitch one).
inline constexpr const char* fontIsToolkitDefault = "QBFontIsToolkitDefault";
} // namespace axattr

// A font object as the application hands it out: its name, size and the traits the font itself
// reports.
struct FontObject {
    QString name;
    double pointSize = 0;
    bool bold = false;
    bool italic = false;
    friend bool operator==(const FontObject&, const FontObject&) = default;
};

AccessibilityValue fontObjectValue(const FontObject& font);
// Nothing unless `value` was made by fontObjectValue (a name and a finite size present).
std::optional<FontObject> fontObjectFrom(const AccessibilityValue& value);

} // namespace qb::platform

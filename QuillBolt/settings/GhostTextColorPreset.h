#pragma once
// The seven fixed ghost-text colours the display tab offers beside "Automatic" and a custom colour:
// the non-black colours of a palette chosen to stay distinguishable for the common kinds of colour
// blindness. The raw value (the case name) is what "quillbolt.ghostTextColorMode" holds while a
// preset is chosen. Also the contrast rule with which the preview warns about unreadable ghost text.
#include <QColor>
#include <QString>

#include <array>
#include <optional>

namespace qb::app {

enum class GhostTextColorPreset { blue, skyBlue, green, yellow, amber, orange, pink };

// Declaration order: the order of the display tab's swatch row.
inline constexpr std::array<GhostTextColorPreset, 7> kAllGhostTextColorPresets{
    GhostTextColorPreset::blue,  GhostTextColorPreset::skyBlue, GhostTextColorPreset::green,
    GhostTextColorPreset::yellow, GhostTextColorPreset::amber,  GhostTextColorPreset::orange,
    GhostTextColorPreset::pink};

QString rawValue(GhostTextColorPreset preset);
// Exactly one of the seven raw values (letter case included, no trimming); "automatic", "custom"
// and every other text give nothing.
std::optional<GhostTextColorPreset> ghostTextColorPresetFromRawValue(const QString& raw);
// "#" and six upper-case hexadecimal digits (red, green, blue).
QString hex(GhostTextColorPreset preset);
// The hex colour as opaque sRGB; the system grey should the table ever fail to parse.
QColor color(GhostTextColorPreset preset);
// Localized; shown only inside the accessibility name.
QString displayName(GhostTextColorPreset preset);
// The display name followed by ", colorblind-friendly"; built afresh on every call.
QString accessibilityName(GhostTextColorPreset preset);

// Relative luminance of sRGB channels nominally in 0 ... 1 (no clamping): each channel is
// linearised (c / 12.92 up to and including 0.03928, else ((c + 0.055) / 1.055)^2.4) and weighted
// 0.2126, 0.7152, 0.0722.
double relativeLuminance(double red, double green, double blue);
// The contrast ratio (1 ... 21) of `foreground` alpha-composited over `background`, judged by the
// colour the eye sees: (max(L1, L2) + 0.05) / (min(L1, L2) + 0.05). The background's own alpha is
// not used. A colour that has no sRGB form (an invalid colour) gives 1.0.
double contrastRatio(const QColor& foreground, const QColor& background);

} // namespace qb::app

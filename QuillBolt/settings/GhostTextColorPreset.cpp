#include "QuillBolt/settings/GhostTextColorPreset.h"

#include "AutoCompleteCore/overlay/GhostTextAppearance.h"
#include "QuillBolt/app/Text.h"

#include <algorithm>
#include <cmath>

namespace qb::app {
namespace {

struct PresetRow {
    const char* raw;
    const char* name;
    const char* hex;
};

constexpr PresetRow kRows[] = {
    {"blue", QT_TRANSLATE_NOOP("QuillBolt", "Blue"), "#0072B2"},
    {"skyBlue", QT_TRANSLATE_NOOP("QuillBolt", "Sky Blue"), "#56B4E9"},
    {"green", QT_TRANSLATE_NOOP("QuillBolt", "Green"), "#009E73"},
    {"yellow", QT_TRANSLATE_NOOP("QuillBolt", "Yellow"), "#F0E442"},
    {"amber", QT_TRANSLATE_NOOP("QuillBolt", "Amber"), "#E69F00"},
    {"orange", QT_TRANSLATE_NOOP("QuillBolt", "Orange"), "#D55E00"},
    {"pink", QT_TRANSLATE_NOOP("QuillBolt", "Pink"), "#CC79A7"},
};

const PresetRow& row(GhostTextColorPreset preset)
{
    return kRows[static_cast<int>(preset)];
}

double linearised(double c)
{
    return c <= 0.03928 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4);
}

// The colour's sRGB form, or nothing when it has none. Extended-range colours keep their
// out-of-range channels: the luminance formula takes them as they are.
std::optional<QColor> srgb(const QColor& c)
{
    if (!c.isValid())
        return std::nullopt;
    if (c.spec() == QColor::Rgb || c.spec() == QColor::ExtendedRgb)
        return c;
    return c.toRgb();
}

} // namespace

QString rawValue(GhostTextColorPreset preset)
{
    return QString::fromLatin1(row(preset).raw);
}

std::optional<GhostTextColorPreset> ghostTextColorPresetFromRawValue(const QString& raw)
{
    for (const GhostTextColorPreset preset : kAllGhostTextColorPresets)
        if (raw == QLatin1String(row(preset).raw))
            return preset;
    return std::nullopt;
}

QString hex(GhostTextColorPreset preset)
{
    return QString::fromLatin1(row(preset).hex);
}

QColor color(GhostTextColorPreset preset)
{
    return core::GhostTextAppearance::color(hex(preset)).value_or(QColor(0x8E, 0x8E, 0x93));
}

QString displayName(GhostTextColorPreset preset)
{
    return localized(row(preset).name);
}

QString accessibilityName(GhostTextColorPreset preset)
{
    return displayName(preset) + localized(", colorblind-friendly");
}

double relativeLuminance(double red, double green, double blue)
{
    return 0.2126 * linearised(red) + 0.7152 * linearised(green) + 0.0722 * linearised(blue);
}

double contrastRatio(const QColor& foreground, const QColor& background)
{
    const auto fg = srgb(foreground);
    if (!fg)
        return 1.0;
    const auto bg = srgb(background);
    if (!bg)
        return 1.0;
    const double a = fg->alphaF();
    auto composite = [a](double f, double b) { return f * a + b * (1 - a); };
    const double l1 = relativeLuminance(composite(fg->redF(), bg->redF()), composite(fg->greenF(), bg->greenF()),
                                        composite(fg->blueF(), bg->blueF()));
    const double l2 = relativeLuminance(bg->redF(), bg->greenF(), bg->blueF());
    return (std::max(l1, l2) + 0.05) / (std::min(l1, l2) + 0.05);
}

} // namespace qb::app

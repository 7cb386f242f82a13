#pragma once
// The user's ghost-text colour, visibility and weight, and the rules that turn it, the field's own
// text colour and the high-contrast setting into the colour actually drawn.
#include <QColor>
#include <QString>

#include <optional>

namespace qb::core {

struct GhostTextAppearance {
    static constexpr double kDefaultVisibility = 0.4;
    static constexpr double kMinVisibility = 0.2;
    static constexpr double kMaxVisibility = 1.0;
    static constexpr double kFieldColorCeiling = 0.8;
    static constexpr double kIncreaseContrastFloor = 0.6;
    static constexpr double kGreyFloor = 0.5;
    static constexpr double kFadeSuppressedFrom = 0.85;

    GhostTextAppearance() = default;
    // Visibility is clamped into [0.2, 1.0]; a non-finite one becomes the default.
    GhostTextAppearance(std::optional<QString> colorHex, double visibility, bool bold);

    std::optional<QString> colorHex;
    double visibility = kDefaultVisibility;
    bool bold = false;
    friend bool operator==(const GhostTextAppearance&, const GhostTextAppearance&) = default;

    // Six hexadecimal digits, with or without "#", blanks around allowed; opaque sRGB.
    static std::optional<QColor> color(const QString& hex);
    // "#RRGGBB" upper case; nothing for an invalid colour.
    static std::optional<QString> hexString(const QColor& color);
    QColor resolvedColor(const std::optional<QColor>& fieldTextColor, bool increaseContrast) const;
    bool suppressesFade(bool increaseContrast) const;
};

} // namespace qb::core

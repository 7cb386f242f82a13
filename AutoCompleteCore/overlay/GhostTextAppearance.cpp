#include "AutoCompleteCore/overlay/GhostTextAppearance.h"

#include <algorithm>
#include <cmath>

namespace qb::core {

GhostTextAppearance::GhostTextAppearance(std::optional<QString> hex, double v, bool b)
    : colorHex(std::move(hex)), visibility(std::isfinite(v) ? std::clamp(v, kMinVisibility, kMaxVisibility) : kDefaultVisibility), bold(b)
{
}

std::optional<QColor> GhostTextAppearance::color(const QString& hex)
{
    QString s = hex.trimmed();
    if (s.startsWith(QLatin1Char('#')))
        s.remove(0, 1);
    if (s.size() != 6)
        return std::nullopt;
    bool ok = false;
    const uint value = s.toUInt(&ok, 16);
    if (!ok)
        return std::nullopt;
    return QColor::fromRgbF(float(((value >> 16) & 0xFF) / 255.0), float(((value >> 8) & 0xFF) / 255.0), float((value & 0xFF) / 255.0), 1.0f);
}

std::optional<QString> GhostTextAppearance::hexString(const QColor& c)
{
    if (!c.isValid())
        return std::nullopt;
    const QColor rgb = c.toRgb();
    auto channel = [](float f) { return int(std::round(double(f) * 255)); };
    return QStringLiteral("#%1%2%3")
        .arg(channel(rgb.redF()), 2, 16, QLatin1Char('0'))
        .arg(channel(rgb.greenF()), 2, 16, QLatin1Char('0'))
        .arg(channel(rgb.blueF()), 2, 16, QLatin1Char('0'))
        .toUpper();
}

QColor GhostTextAppearance::resolvedColor(const std::optional<QColor>& fieldTextColor, bool increaseContrast) const
{
    const double alpha = increaseContrast ? std::max(kIncreaseContrastFloor, visibility) : visibility;
    if (colorHex) {
        if (auto c = color(*colorHex)) {
            c->setAlphaF(float(alpha));
            return *c;
        }
    }
    if (fieldTextColor && fieldTextColor->isValid()) {
        QColor c = *fieldTextColor;
        c.setAlphaF(float(std::min(alpha, kFieldColorCeiling)));
        return c;
    }
    QColor grey(Qt::gray);
    grey.setAlphaF(float(std::clamp(alpha, kGreyFloor, kFieldColorCeiling)));
    return grey;
}

bool GhostTextAppearance::suppressesFade(bool increaseContrast) const
{
    return increaseContrast || bold || colorHex.has_value() || visibility >= kFadeSuppressedFrom;
}

} // namespace qb::core

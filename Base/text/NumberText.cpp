#include "Base/text/NumberText.h"

#include <charconv>
#include <cmath>

namespace qb::base::text {

QString shortestDoubleText(double value, bool forceDecimalPoint)
{
    if (std::isnan(value))
        return QStringLiteral("nan");
    if (std::isinf(value))
        return value < 0 ? QStringLiteral("-inf") : QStringLiteral("inf");

    // Fixed notation of a double below 1e21 needs at most 21 integer digits plus the shortest
    // fraction (at most 17 significant digits after the 6 leading zeros of 1e-6).
    char buf[64];
    const double magnitude = std::fabs(value);
    const bool plain = magnitude == 0.0 || (magnitude >= 1e-6 && magnitude < 1e21);
    const auto format = plain ? std::chars_format::fixed : std::chars_format::scientific;
    const auto [end, ec] = std::to_chars(buf, buf + sizeof buf, value, format);
    if (ec != std::errc())
        return QString();
    QString text = QString::fromLatin1(buf, end - buf);
    if (forceDecimalPoint && plain && !text.contains(u'.'))
        text += QStringLiteral(".0");
    return text;
}

} // namespace qb::base::text

#include "Platform/linux/QtFontCatalog.h"

#include <QFontDatabase>
#include <QFontInfo>
#include <QStringList>

namespace qb::platform {

namespace {

QString squeezed(const QString& s)
{
    QString out;
    out.reserve(s.size());
    for (QChar c : s)
        if (c != QLatin1Char(' ') && c != QLatin1Char('-') && c != QLatin1Char('_'))
            out += c.toLower();
    return out;
}

bool isRegularStyle(const QString& squeezedStyle)
{
    return squeezedStyle.isEmpty() || squeezedStyle == QLatin1String("regular") || squeezedStyle == QLatin1String("book")
        || squeezedStyle == QLatin1String("roman") || squeezedStyle == QLatin1String("normal");
}

} // namespace

std::optional<FontDescription> QtFontCatalog::font(const QString& name, double pointSize) const
{
    const QString wanted = squeezed(name);
    if (wanted.isEmpty())
        return std::nullopt;
    QString bestFamily;
    QString bestStyle;
    bool found = false;
    for (const QString& family : QFontDatabase::families()) {
        const QString f = squeezed(family);
        if (f.isEmpty() || !wanted.startsWith(f) || (found && f.size() <= squeezed(bestFamily).size()))
            continue;
        const QString rest = wanted.mid(f.size());
        const QStringList styles = QFontDatabase::styles(family);
        QString style;
        bool matches = false;
        for (const QString& s : styles) {
            const QString st = squeezed(s);
            if (st == rest || (rest.isEmpty() && isRegularStyle(st))) {
                style = s;
                matches = true;
                if (st == rest)
                    break;
            }
        }
        if (!matches && rest.isEmpty()) { // a family whose styles are all named oddly
            matches = true;
            style = styles.value(0);
        }
        if (matches) {
            bestFamily = family;
            bestStyle = style;
            found = true;
        }
    }
    if (!found)
        return std::nullopt;
    FontDescription d;
    d.name = name;
    d.familyName = bestFamily;
    d.pointSize = pointSize;
    d.isBold = QFontDatabase::weight(bestFamily, bestStyle) >= QFont::DemiBold;
    d.isItalic = QFontDatabase::italic(bestFamily, bestStyle);
    d.isFixedPitch = QFontDatabase::isFixedPitch(bestFamily, bestStyle);
    return d;
}

FontDescription QtFontCatalog::systemFont(double pointSize) const
{
    const QFont f = QFontDatabase::systemFont(QFontDatabase::GeneralFont);
    const QFontInfo info(f);
    FontDescription d;
    d.name = info.family();
    d.familyName = info.family();
    d.pointSize = pointSize;
    d.isBold = info.weight() >= QFont::DemiBold;
    d.isItalic = info.italic();
    d.isFixedPitch = info.fixedPitch();
    return d;
}

} // namespace qb::platform

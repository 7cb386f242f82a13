#include "QuillBolt/settings/StyleColor.h"

#include "AutoCompleteCore/overlay/GhostTextAppearance.h"
#include "QuillBolt/app/Text.h"

#include <QRandomGenerator>
#include <QSet>

namespace qb::app {
namespace {

struct ColorRow {
    const char* raw;
    const char* name;
    const char* hex; // null: follows the appearance
};

constexpr ColorRow kRows[] = {
    {"slate", QT_TRANSLATE_NOOP("QuillBolt", "Slate"), "#8FA0B8"},
    {"sky", QT_TRANSLATE_NOOP("QuillBolt", "Sky"), "#6DB0EE"},
    {"sage", QT_TRANSLATE_NOOP("QuillBolt", "Sage"), "#74C795"},
    {"sand", QT_TRANSLATE_NOOP("QuillBolt", "Sand"), "#E7C168"},
    {"blush", QT_TRANSLATE_NOOP("QuillBolt", "Blush"), "#F09BBA"},
    {"lilac", QT_TRANSLATE_NOOP("QuillBolt", "Lilac"), "#AE93EB"},
    {"teal", QT_TRANSLATE_NOOP("QuillBolt", "Teal"), "#5CC9C2"},
    {"clay", QT_TRANSLATE_NOOP("QuillBolt", "Clay"), "#E89F70"},
    {"mono", QT_TRANSLATE_NOOP("QuillBolt", "Mono"), nullptr},
};

const ColorRow& row(StyleColor color)
{
    return kRows[static_cast<int>(color)];
}

} // namespace

QString rawValue(StyleColor color)
{
    return QString::fromLatin1(row(color).raw);
}

std::optional<StyleColor> styleColorFromRawValue(const QString& raw)
{
    for (const StyleColor c : kAllStyleColors)
        if (raw == QLatin1String(row(c).raw))
            return c;
    return std::nullopt;
}

StyleColor styleColorOrSlate(const QString& colorID)
{
    return styleColorFromRawValue(colorID).value_or(StyleColor::slate);
}

QString displayName(StyleColor color)
{
    return localized(row(color).name);
}

std::optional<QString> hex(StyleColor color)
{
    if (!row(color).hex)
        return std::nullopt;
    return QString::fromLatin1(row(color).hex);
}

QColor color(StyleColor c, const QPalette& palette)
{
    if (const auto h = hex(c))
        return *core::GhostTextAppearance::color(*h);
    return palette.color(QPalette::Base);
}

RandomIndex systemRandomIndex()
{
    return [](std::size_t n) { return std::size_t(QRandomGenerator::system()->bounded(quint64(n))); };
}

QList<StyleColor> unusedStyleColors(const QList<core::WritingStyle>& styles)
{
    QSet<QString> used;
    for (const core::WritingStyle& style : styles)
        used.insert(style.colorID);
    QList<StyleColor> unused;
    for (const StyleColor c : kAllStyleColors)
        if (!used.contains(rawValue(c)))
            unused.append(c);
    return unused;
}

StyleColor chooseNewStyleColor(const QList<core::WritingStyle>& styles, const RandomIndex& randomIndex)
{
    QList<StyleColor> candidates = unusedStyleColors(styles);
    if (candidates.isEmpty())
        candidates = QList<StyleColor>(kAllStyleColors.begin(), kAllStyleColors.end());
    const std::size_t index = randomIndex(std::size_t(candidates.size()));
    return candidates[qsizetype(std::min(index, std::size_t(candidates.size()) - 1))];
}

} // namespace qb::app

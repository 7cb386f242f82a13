#pragma once
// The closed palette of writing-style colours. A style keeps its colour as text (`colorID`, the
// case name); every place that draws a style falls back to slate for a text that names no colour,
// without changing what is stored.
#include "AutoCompleteCore/configuration/WritingStyle.h"

#include <QColor>
#include <QList>
#include <QPalette>
#include <QString>

#include <array>
#include <cstddef>
#include <functional>
#include <optional>

namespace qb::app {

enum class StyleColor { slate, sky, sage, sand, blush, lilac, teal, clay, mono };

// Declaration order: the colour strip's order and the order a new style looks for a free colour in.
inline constexpr std::array<StyleColor, 9> kAllStyleColors{
    StyleColor::slate, StyleColor::sky,   StyleColor::sage, StyleColor::sand, StyleColor::blush,
    StyleColor::lilac, StyleColor::teal,  StyleColor::clay, StyleColor::mono};

QString rawValue(StyleColor color);
// Exactly one of the nine raw values (letter case included, no trimming); nothing otherwise.
std::optional<StyleColor> styleColorFromRawValue(const QString& raw);
// The colour a style is drawn in: its colorID's colour, slate for any other text.
StyleColor styleColorOrSlate(const QString& colorID);
// Localized.
QString displayName(StyleColor color);
// "#RRGGBB" of the eight fixed colours; nothing for mono, which follows the appearance.
std::optional<QString> hex(StyleColor color);
// The fixed colours as opaque sRGB; mono is the text-background colour of `palette` (white in a
// light appearance, dark in a dark one).
QColor color(StyleColor color, const QPalette& palette);
// Mono draws a stronger border and a primary-coloured check mark (it is the one light-on-light or
// dark-on-dark colour).
inline bool hasStrongBorder(StyleColor color) { return color == StyleColor::mono; }

// A uniformly random index in [0, n), n > 0.
using RandomIndex = std::function<std::size_t(std::size_t n)>;
// The system random generator.
RandomIndex systemRandomIndex();

// The colours no style uses yet, in declaration order. A colorID that names no colour uses none.
QList<StyleColor> unusedStyleColors(const QList<core::WritingStyle>& styles);
// The colour of a new style: a random unused colour, or a random one of all nine when every colour
// is in use.
StyleColor chooseNewStyleColor(const QList<core::WritingStyle>& styles, const RandomIndex& randomIndex);

} // namespace qb::app

#pragma once
// The font in which a field draws its text at the caret, as the accessibility layer reports it.
// A plain value; built memberwise by the font extractor, read field by field. No equality.
#include <QColor>
#include <QString>

#include <optional>

namespace qb::core {

struct FontInfo {
    QString fontName;
    std::optional<QString> familyName;
    double pointSize = 0.0;
    bool isBold = false;
    bool isItalic = false;
    // The text colour, when the application reports one.
    std::optional<QColor> foregroundColor;
    // The application reported no usable size and `pointSize` is a fallback.
    bool sizeWasDefault = false;
    // The application named no font and `fontName` is this system's user-interface font.
    bool nameWasDefault = false;
    // The application lays colour emoji out at the advance their font's metrics give (HarfBuzz
    // layout), not at a bitmap strike's scaled width.
    bool emojiAtFontAdvance = false;
    // Where the application names no font: the mean advance (pixels) of the characters before the
    // caret on its line, from the boxes it reports for them. A fixed-pitch face's size follows
    // from it.
    std::optional<double> characterAdvance;
};

} // namespace qb::core

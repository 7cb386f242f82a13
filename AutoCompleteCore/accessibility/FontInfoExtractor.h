#pragma once
// Reads the font another application's field uses at the caret from the attributed string of the
// character beside it. The font may come in five shapes, tried in this order: an "AXFont"
// dictionary, a platform font object, the rich text's font table (range reads only), a text-engine
// font object, and web-style "font-weight" / "font-style" attributes, which can only add bold and
// italic. Nothing naming a font gives this system's user-interface font (the font catalog's) with
// nameWasDefault; no size gives 13 with sizeWasDefault.
// Sizes are passed on as reported, unconverted.
//
// Main thread; the only state is the signature of the last font written to the geometry
// diagnostics, which the owner clears on an application switch.
#include "AutoCompleteCore/models/FontInfo.h"
#include "Platform/Accessibility.h"
#include "Platform/Fonts.h"

#include <optional>
#include <utility>

namespace qb::core {

class FontInfoExtractor {
public:
    static constexpr double defaultPointSize = 13;

    // What an "AXFont" dictionary says.
    struct AXFontParseResult {
        std::optional<QString> fontName;
        double fontSize = defaultPointSize;
        QString fontSizeSource = QStringLiteral("default");
        bool isBold = false;
        bool isItalic = false;
        QString extractionMethod = QStringLiteral("none");
    };

    FontInfoExtractor(platform::Accessibility& accessibility, const platform::FontCatalog& fonts)
        : m_ax(accessibility), m_fonts(fonts) {}

    // The font of the character before the caret (UTF-16 offsets), or of the first character when
    // the caret is at 0 of a non-empty text. Nothing when no attributed string can be had.
    // `measureCharacterAdvance`: a field that names no font also reports its character advance
    // (two more reads), for an application whose ghost face is sized from it.
    std::optional<FontInfo> extractFontInfo(const platform::AccessibilityElement& element, qint64 cursorPosition,
                                            qint64 textLength, bool measureCharacterAdvance = false);
    // The same for web areas through the text markers beside the caret; never reads rich text.
    std::optional<FontInfo> extractFontInfoFromTextMarkers(const platform::AccessibilityElement& element);

    static AXFontParseResult parseAXFontDictionary(const platform::AccessibilityDictionary& dictionary);
    // The name in the first entry of an RTF font table ("{\fonttbl{\f0\fnil Helvetica;}}").
    static std::optional<QString> fontNameFromRTF(const QString& rtf);
    static bool cssWeightIsBold(const platform::AccessibilityDictionary& attributes);
    static bool cssStyleIsItalic(const platform::AccessibilityDictionary& attributes);

    void clearLoggedSignature() { m_lastLoggedFontSignature.clear(); }

private:
    // How far back from the caret (UTF-16 units) a character in the field's own face is looked for.
    static constexpr qint64 kFaceSearchSpan = 64;
    // The range (location, length) of the nearest letter, number or punctuation before the caret
    // on its line: a character drawn in the field's own face. Nothing when there is none.
    std::optional<std::pair<qint64, qint64>> fieldFaceCharacterBefore(const platform::AccessibilityElement& element,
                                                                      qint64 cursorPosition) const;
    // The mean width of the characters right before the caret that a fixed-pitch face draws one
    // advance wide (letters, numbers, punctuation and spaces before the wide scripts), from their
    // reported boxes; nothing for fewer than two.
    std::optional<double> characterAdvanceBefore(const platform::AccessibilityElement& element, qint64 cursorPosition) const;
    FontInfo parseFontInfo(const platform::AttributedString& string, qint64 location, qint64 length, bool skipRichText,
                           const platform::AccessibilityElement& element);
    std::optional<QString> rtfForRange(const platform::AccessibilityElement& element, qint64 location, qint64 length) const;

    platform::Accessibility& m_ax;
    const platform::FontCatalog& m_fonts;
    QString m_lastLoggedFontSignature;
};

} // namespace qb::core

#pragma once
// Turns the field's reported font, its caret height and the application's glyph profile into the
// face, exact size, line pitch, baseline offset and letter spacing of the ghost text. The caret is
// the best witness of the rendered size but is inflated on blank lines and block boundaries, so a
// small per-field history guards each use of it. One per engine; main thread; reset per field.
#include "AutoCompleteCore/fonts/FontService.h"
#include "AutoCompleteCore/fonts/GlyphProfile.h"
#include "AutoCompleteCore/models/FontInfo.h"

#include <QRectF>

#include <optional>
#include <utility>

namespace qb::platform {
class FontCatalog;
}

namespace qb::core {

class GlyphProfileResolver {
public:
    explicit GlyphProfileResolver(FontService& fonts, const platform::FontCatalog& catalog) : m_fonts(fonts), m_catalog(catalog) {}

    struct Request {
        std::optional<FontInfo> fontInfo;
        std::optional<QString> bundleID;
        std::optional<QString> appName;
        bool isElectron = false;
        bool isWebKit = false;
        bool isGecko = false;
        bool chromiumInline = false;
        QRectF cursorBounds;
    };
    ResolvedGlyphs resolve(const Request& request);
    void reset() { history = {}; }

    using SizeResult = std::pair<FontInfo, GlyphProvenance::Size>;
    std::pair<FontInfo, bool> holdGeckoReportedSize(FontInfo info, bool allowInitialAccept);
    SizeResult applyGeckoZoom(FontInfo info, double glyphHeight, double reportedSize, bool allowInitialAccept);
    SizeResult deriveSizeFromCaret(FontInfo info, double cursorHeight, double divisor, const std::optional<QString>& appName);
    SizeResult overrideSizeFromCaret(FontInfo info, double cursorHeight, double reportedSize, double ratio,
                                     const std::optional<QString>& appName, double divisor, bool useCodeEditorRatio);
    SizeResult applyPrintPoints(FontInfo info, double cursorHeight, double reportedSize, const std::optional<QString>& appName);
    SizeResult applyCaretZoom(FontInfo info, double cursorHeight, double reportedSize, double caretHeightPerPoint,
                              const std::optional<QString>& appName);
    // The size (overlay points) at which `face` advances `advance` per character; nothing when the
    // face is not installed.
    std::optional<double> sizeForAdvance(const QString& face, double advance) const;
    static double codeEditorLineRatio(const std::optional<QString>& appName);
    static QFont semiboldHeadingFont(const QFont& font, double size, std::optional<double> threshold, bool isBold);
    // Ascent + descent + leading, in the overlay's points.
    static double nativeLineHeight(const QFont& font);

    struct PrintPointVerdict {
        double reported = 0;
        bool useScaled = false;
    };
    // The per-field history; reset() forgets it.
    struct History {
        std::optional<double> lastResolvedFontSize, lastResolvedCursorHeight, pendingInflatedCursorHeight, acceptedCaretZoom,
            acceptedGeckoReportedSize, pendingGeckoReportedSize, acceptedGeckoZoom, corroboratedReportedSize, characterAdvance;
        std::optional<PrintPointVerdict> printPointDecision, pendingPrintPointVerdict;
        std::optional<QString> lastHeuristicLogSignature;
    };
    History history;

private:
    // The blank-line guard shared by the caret rules: a held size, or nothing to go on.
    std::optional<SizeResult> blankLineHold(const FontInfo& info, double cursorHeight, const std::optional<QString>& appName);
    void rememberCaretSize(double size, double cursorHeight);

    FontService& m_fonts;
    const platform::FontCatalog& m_catalog;
};

} // namespace qb::core

#pragma once
// Where the caret of another application's field is on screen and how tall its line is. Four
// methods are tried in order and the answer is tagged with the one that produced it: the
// text-marker caret (a narrow caret as reported, or a 2 pt caret at the left edge of a reported
// line box), the bounds of the character before the caret, and an estimate from the insertion
// line number. A character rectangle that cannot be on the caret's line makes the caret unusable
// (no answer) rather than a place over other text, except in a field that reports every line at
// its first line's height: there the rectangle is moved onto the caret's line (derivedLine). An
// estimate whose caret ends the field's text is moved onto the field's lowest drawn line, where
// the screen shows one (derivedLine too). In Gecko browsers, whose text-marker caret is often too tall or too short, the
// caret's height is taken from the glyph beside it or bounded by the smallest plausible height
// seen in the same element.
//
// Rectangles are global top-left points; constructed carets are 2 pt wide. Caret offsets given in
// are UTF-16 (the selection's location). Main thread only: the Gecko reference height is
// unguarded state. Every failed read makes its step yield nothing; only CURSOR-DIAG lines are
// logged, built only while that switch is on.
#include "AutoCompleteCore/accessibility/AttributeReader.h"
#include "AutoCompleteCore/models/TextFieldInfo.h"
#include "Platform/Fonts.h"
#include "Platform/TextMeasurer.h"

#include <QImage>
#include <QRect>
#include <QRectF>
#include <QRegion>

#include <functional>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

namespace qb::core {

// The case name, as log lines print it ("textMarkerCaret" ...).
QString cursorBoundsSourceName(CursorBoundsSource source);

class CursorBoundsReader {
public:
    // Assumed line pitch and left inset of the line-number estimate.
    static constexpr double estimateLinePitch = 16.52;
    static constexpr double estimateLeftInset = 8.0;
    // Line-box answers at least this wide are a whole line, not a caret.
    static constexpr double lineBoxMinWidth = 50.0;
    // Gecko: carets and glyphs below this height are not plausible references.
    static constexpr double minPlausibleCaretHeight = 6.0;

    CursorBoundsReader(platform::Accessibility& accessibility, const platform::Workspace& workspace,
                       const platform::FontCatalog& fonts, const platform::TextMeasurer& measurer);

    // `text`: the field's value when the caller has read it already (else it is read when needed).
    std::optional<std::pair<QRectF, CursorBoundsSource>> getCursorBounds(const platform::AccessibilityElement& element,
                                                                         qint64 cursorPosition, bool isGecko,
                                                                         const std::optional<QString>& text = std::nullopt);
    // The field's first text line / first character by text markers (height above 0).
    std::optional<QRectF> firstLineTextMarkerBounds(const platform::AccessibilityElement& element) const;
    std::optional<QRectF> firstCharacterTextMarkerBounds(const platform::AccessibilityElement& element) const;

    double referenceCaretHeight() const { return m_referenceCaretHeight; }

    // Optional: the screen's pixels in a global rectangle (a null image when they cannot be had).
    // With it, a caret taken from the character before it is checked against the application's
    // drawing of its line (CaretDrawingCheck): moved onto the drawn line where the application
    // reports its text shifted, no answer where no drawn line ends at it (unless the application's
    // drawn caret placed it before). Without it, carets are taken as reported.
    std::function<QImage(const QRect&)> screenPixels;
    // Optional: the part of a global rectangle where application `pid`'s own windows are what the
    // screen shows (none when that cannot be told). Only those pixels are judged; where another
    // window covers some of them and they settle nothing (only the application's drawn caret may
    // correct the caret there), the last verdict for the application stands, or the caret as
    // reported. Without it, every pixel is taken as the application's.
    std::function<std::optional<QRegion>(const QRect&, qint32 pid)> shownByApplication;
    // Whether one of this program's own panels is on screen: its pixels would be taken for the
    // field's, so the last verdict for the same application stands meanwhile.
    std::function<bool()> ownPanelsVisible;
    // Optional: waits about a third of a caret blink before the check looks again for the
    // application's drawn caret, and says whether it waited (false where the calling thread must not
    // wait). Without it, one look is all.
    std::function<bool()> awaitCaretBlink;

    // "(x,y wxh)" with one decimal, the form every geometry log line uses.
    static QString formatRect(const QRectF& r);

private:
    std::optional<QRectF> textMarkerCaretRect(const platform::AccessibilityElement& element) const;
    QRectF geckoCaretRect(const QRectF& raw, const platform::AccessibilityElement& element);
    std::optional<QRectF> boundsForTextMarkerRange(const platform::AccessibilityElement& element,
                                                   const platform::TextMarkerRange& range) const;
    std::optional<QRectF> boundsForRangeCaretRect(const platform::AccessibilityElement& element, qint64 cursorPosition) const;
    // False when `caret` cannot be on the caret's line: the text puts a hard line break before the
    // caret, yet the rectangle is no lower than the field's first line (toolkits that report every
    // character at the first line's height). Unknowns give true.
    bool canBelongToCaretLine(const platform::AccessibilityElement& element, qint64 cursorPosition, const QRectF& caret,
                              const std::optional<QString>& knownText) const;
    // The field's first character's box, when it has a height.
    std::optional<QRectF> firstCharacterBox(const platform::AccessibilityElement& element) const;
    // For a character box that canBelongToCaretLine refused: where a field reports every line at
    // its first line's height, the box moved onto the caret's line, from the caret's line number
    // (at least its hard line breaks) and the first line's height, kept only inside the field.
    std::optional<QRectF> onCaretLineFromFirstLine(const platform::AccessibilityElement& element, qint64 cursorPosition,
                                                   const QRectF& caret, const std::optional<QString>& knownText) const;
    std::optional<QRectF> lineNumberEstimateRect(const platform::AccessibilityElement& element, qint64 cursorPosition) const;
    // For an estimated caret that ends the field's text, with something on its line before it:
    // its line as the field draws it, the field's lowest line of ink (screenPixels); none where
    // the screen cannot be looked at or shows no such line.
    std::optional<QRectF> onLowestDrawnLine(const platform::AccessibilityElement& element, qint64 cursorPosition,
                                            const QRectF& estimate, const std::optional<QString>& knownText);
    std::optional<platform::FontDescription> fontAtCaret(const platform::AccessibilityElement& element,
                                                         qint64 cursorPosition) const;
    double textWidth(const QString& text, const platform::FontDescription& font) const;
    void updateReference(double height);
    // The caret as the application draws it (see screenPixels); none when unconfirmed.
    std::optional<QRectF> checkedAgainstDrawing(const platform::AccessibilityElement& element, qint64 cursorPosition,
                                                const QRectF& caret, const std::optional<QString>& knownText);

    platform::Accessibility& m_ax;
    AttributeReader m_attributeReader;
    const platform::FontCatalog& m_fonts;
    const platform::TextMeasurer& m_measurer;
    double m_referenceCaretHeight = 0;
    std::optional<platform::AccessibilityElement> m_lastCaretElement;
    // The last verdict of the drawing check, by application: its vertical offset, or absent when
    // unconfirmed. Reads may run off the main thread.
    struct DrawingVerdict {
        qint32 pid = 0;
        std::optional<double> offset;
        bool byCaretBar = false;
    };
    std::mutex m_drawingLock;
    std::optional<DrawingVerdict> m_drawing;
    // The last lowest drawn line seen whole (nothing of another window's just under it), by
    // application and element: the caret's line number then, and the line's rows and pitch.
    struct SeenLastLine {
        qint32 pid = 0;
        platform::AccessibilityElement element;
        qint64 lineNumber = 0;
        int top = 0;
        std::optional<int> pitch;
    };
    std::optional<SeenLastLine> m_lastLine;
    // Applications whose drawn caret the check has looked for across a blink, with the looks each
    // has left; the most recent few only.
    std::vector<std::pair<qint32, int>> m_blinkLooks;
    bool takeBlinkLook(qint32 pid);
};

} // namespace qb::core

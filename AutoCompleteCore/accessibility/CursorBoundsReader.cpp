#include "AutoCompleteCore/accessibility/CursorBoundsReader.h"

#include "AutoCompleteCore/accessibility/CaretDrawingCheck.h"
#include "AutoCompleteCore/accessibility/LowestDrawnLine.h"
#include "AutoCompleteCore/accessibility/TextMarkerOperations.h"
#include "Base/log/Logger.h"
#include "Base/text/Graphemes.h"
#include "Platform/AccessibilityFonts.h"

#include <algorithm>
#include <cmath>

namespace qb::core {

using base::Logger;
using platform::AccessibilityValue;
using PlatformRange = platform::TextRange;

namespace {

bool diagnosing() { return Logger::cursorDiagEnabled.load(std::memory_order_relaxed); }

void diag(const QString& message) { Logger::cursorDiag(message); }

} // namespace

QString cursorBoundsSourceName(CursorBoundsSource source)
{
    switch (source) {
    case CursorBoundsSource::unspecified: return QStringLiteral("unspecified");
    case CursorBoundsSource::textMarkerCaret: return QStringLiteral("textMarkerCaret");
    case CursorBoundsSource::textMarkerLineBox: return QStringLiteral("textMarkerLineBox");
    case CursorBoundsSource::boundsForRange: return QStringLiteral("boundsForRange");
    case CursorBoundsSource::lineNumberEstimate: return QStringLiteral("lineNumberEstimate");
    case CursorBoundsSource::derivedLine: return QStringLiteral("derivedLine");
    }
    return QStringLiteral("unspecified");
}

CursorBoundsReader::CursorBoundsReader(platform::Accessibility& accessibility, const platform::Workspace& workspace,
                                       const platform::FontCatalog& fonts, const platform::TextMeasurer& measurer)
    : m_ax(accessibility), m_attributeReader(accessibility, workspace), m_fonts(fonts), m_measurer(measurer)
{
}

QString CursorBoundsReader::formatRect(const QRectF& r)
{
    return QStringLiteral("(%1,%2 %3x%4)")
        .arg(r.x(), 0, 'f', 1)
        .arg(r.y(), 0, 'f', 1)
        .arg(r.width(), 0, 'f', 1)
        .arg(r.height(), 0, 'f', 1);
}

std::optional<std::pair<QRectF, CursorBoundsSource>> CursorBoundsReader::getCursorBounds(
    const platform::AccessibilityElement& element, qint64 cursorPosition, bool isGecko, const std::optional<QString>& text)
{
    if (const auto r = textMarkerCaretRect(element)) {
        if (r->height() > 0 && r->width() < lineBoxMinWidth) {
            const QRectF answer = isGecko ? geckoCaretRect(*r, element) : *r;
            if (diagnosing())
                diag(QStringLiteral("getCursorBounds method=textmarker branch=narrow-caret raw=") + formatRect(*r)
                     + (answer != *r ? QStringLiteral(" → ") + formatRect(answer) : QString()));
            return std::pair(answer, CursorBoundsSource::textMarkerCaret);
        }
        if (r->height() > 0) {
            const QRectF answer(r->x(), r->y(), 2, r->height());
            if (diagnosing())
                diag(QStringLiteral("getCursorBounds method=textmarker branch=WIDE-linebox raw=") + formatRect(*r)
                     + QStringLiteral(" used=") + formatRect(answer));
            return std::pair(answer, CursorBoundsSource::textMarkerLineBox);
        }
        if (diagnosing())
            diag(QStringLiteral("getCursorBounds method=textmarker branch=zero-height raw=") + formatRect(*r)
                 + QStringLiteral(" -> fall through"));
    }
    if (const auto r = boundsForRangeCaretRect(element, cursorPosition); r && std::abs(r->x()) < 10000) {
        QRectF caret = *r;
        CursorBoundsSource source = CursorBoundsSource::boundsForRange;
        if (!canBelongToCaretLine(element, cursorPosition, *r, text)) {
            const auto moved = onCaretLineFromFirstLine(element, cursorPosition, *r, text);
            if (diagnosing())
                diag(QStringLiteral("getCursorBounds method=boundsForRange raw=") + formatRect(*r)
                     + (moved ? QStringLiteral(" at the first line's height → line from its number ") + formatRect(*moved)
                              : QStringLiteral(" not on the caret's line -> none")));
            if (!moved)
                return std::nullopt;
            caret = *moved;
            source = CursorBoundsSource::derivedLine;
        } else if (diagnosing()) {
            diag(QStringLiteral("getCursorBounds method=boundsForRange raw=") + formatRect(*r));
        }
        const auto drawn = checkedAgainstDrawing(element, cursorPosition, caret, text);
        if (!drawn)
            return std::nullopt;
        return std::pair(*drawn, source);
    }
    auto estimate = lineNumberEstimateRect(element, cursorPosition);
    if (estimate && !(std::abs(estimate->x()) < 10000 && std::abs(estimate->y()) < 10000))
        estimate.reset();
    // Where the line number is not told either, the drawing alone may still place the line: a
    // caret at the field's top-left is what is looked from.
    std::optional<QRectF> probe = estimate;
    if (!probe)
        if (const auto frame = m_attributeReader.frame(element); frame && std::abs(frame->x()) < 10000 && std::abs(frame->y()) < 10000)
            probe = QRectF(frame->x() + estimateLeftInset, frame->y(), 2, estimateLinePitch);
    if (probe)
        if (const auto drawn = onLowestDrawnLine(element, cursorPosition, *probe, text)) {
            if (diagnosing())
                diag(QStringLiteral("getCursorBounds method=lineNumber-estimate raw=") + formatRect(*probe)
                     + QStringLiteral(" → the field's lowest drawn line ") + formatRect(*drawn));
            return std::pair(*drawn, CursorBoundsSource::derivedLine);
        }
    if (estimate) {
        if (diagnosing())
            diag(QStringLiteral("getCursorBounds method=lineNumber-estimate raw=") + formatRect(*estimate));
        return std::pair(*estimate, CursorBoundsSource::lineNumberEstimate);
    }
    if (diagnosing())
        diag(QStringLiteral("getCursorBounds method=NONE -> none"));
    return std::nullopt;
}

std::optional<QRectF> CursorBoundsReader::textMarkerCaretRect(const platform::AccessibilityElement& element) const
{
    auto selected = m_ax.attributeValue(element, QStringLiteral("AXSelectedTextMarkerRange"));
    const auto range = selected ? selected->toTextMarkerRange() : std::nullopt;
    if (!range)
        return std::nullopt;
    auto bounds = m_ax.parameterizedAttributeValue(element, QStringLiteral("AXBoundsForTextMarkerRange"), AccessibilityValue(*range));
    if (!bounds)
        return std::nullopt;
    if (const auto p = bounds->toPoint())
        return QRectF(p->x(), p->y(), 2, 18);
    return bounds->toRect();
}

void CursorBoundsReader::updateReference(double height)
{
    if (height < minPlausibleCaretHeight)
        return;
    m_referenceCaretHeight = m_referenceCaretHeight == 0 ? height : std::min(height, m_referenceCaretHeight);
}

QRectF CursorBoundsReader::geckoCaretRect(const QRectF& raw, const platform::AccessibilityElement& element)
{
    if (m_lastCaretElement && !(*m_lastCaretElement == element))
        m_referenceCaretHeight = 0;
    m_lastCaretElement = element;

    if (const auto neighbourhood = caretNeighbourhoodTextMarkerRange(m_ax, element)) {
        const auto g = boundsForTextMarkerRange(element, *neighbourhood);
        if (g && g->width() > 1 && g->height() >= minPlausibleCaretHeight
            && std::abs(g->bottom() - raw.bottom()) <= 0.5 * g->height()) {
            updateReference(g->height());
            const QRectF answer(raw.x(), g->y(), raw.width(), g->height());
            if (diagnosing())
                diag(QStringLiteral("geckoCaret path=glyph glyph=") + formatRect(*g) + QStringLiteral(" → ")
                     + formatRect(answer));
            return answer;
        }
    }
    updateReference(raw.height());
    QRectF answer = raw;
    const double ref = m_referenceCaretHeight;
    if (ref > 0 && (raw.height() < minPlausibleCaretHeight || raw.height() > 1.3 * ref))
        answer = QRectF(raw.x(), raw.bottom() - ref, raw.width(), ref);
    if (diagnosing())
        diag(QStringLiteral("geckoCaret path=fallback-minRef ref=") + QString::number(ref, 'f', 1) + QStringLiteral(" → ")
             + formatRect(answer));
    return answer;
}

std::optional<QRectF> CursorBoundsReader::boundsForTextMarkerRange(const platform::AccessibilityElement& element,
                                                                   const platform::TextMarkerRange& range) const
{
    auto r = m_ax.parameterizedAttributeValue(element, QStringLiteral("AXBoundsForTextMarkerRange"), AccessibilityValue(range));
    return r ? r->toRect() : std::nullopt;
}

std::optional<QRectF> CursorBoundsReader::boundsForRangeCaretRect(const platform::AccessibilityElement& element,
                                                                  qint64 cursorPosition) const
{
    const bool before = cursorPosition >= 1;
    const PlatformRange range = before ? PlatformRange{cursorPosition - 1, 1} : PlatformRange{0, 1};
    auto r = m_ax.parameterizedAttributeValue(element, QStringLiteral("AXBoundsForRange"), AccessibilityValue(range));
    const auto rect = r ? r->toRect() : std::nullopt;
    if (!rect || !(rect->height() > 0))
        return std::nullopt;
    return before ? QRectF(rect->right() - 1, rect->y(), 2, rect->height()) : QRectF(rect->x(), rect->y(), 2, rect->height());
}

bool CursorBoundsReader::canBelongToCaretLine(const platform::AccessibilityElement& element, qint64 cursorPosition,
                                              const QRectF& caret, const std::optional<QString>& knownText) const
{
    if (cursorPosition <= 0)
        return true;
    const auto text = knownText ? knownText : m_attributeReader.value(element);
    if (!text)
        return true;
    const QStringView before = QStringView(*text).left(std::min<qsizetype>(cursorPosition, text->size()));
    const bool pastLineBreak = std::any_of(before.begin(), before.end(), [](QChar c) {
        return c == QLatin1Char('\n') || c == QLatin1Char('\r') || c == QChar(0x2028) || c == QChar(0x2029);
    });
    if (!pastLineBreak)
        return true;
    // A caret past a hard line break is on a later line than the first character, so it lies
    // below that character's line (the field may scroll, which moves both alike).
    const auto first = firstCharacterBox(element);
    return !first || caret.center().y() > first->bottom();
}

std::optional<QRectF> CursorBoundsReader::firstCharacterBox(const platform::AccessibilityElement& element) const
{
    const auto r = m_ax.parameterizedAttributeValue(element, QStringLiteral("AXBoundsForRange"), AccessibilityValue(PlatformRange{0, 1}));
    if (!r)
        return std::nullopt;
    const std::optional<QRectF> box = r->toRect();
    if (!box || !(box->height() > 0))
        return std::nullopt;
    return box;
}

std::optional<QRectF> CursorBoundsReader::onCaretLineFromFirstLine(const platform::AccessibilityElement& element,
                                                                   qint64 cursorPosition, const QRectF& caret,
                                                                   const std::optional<QString>& knownText) const
{
    const auto text = knownText ? knownText : m_attributeReader.value(element);
    const auto line = m_attributeReader.insertionPointLineNumber(element);
    const auto frame = m_attributeReader.frame(element);
    const auto first = firstCharacterBox(element);
    if (!text || !line || !frame || !first || !std::isfinite(first->top()))
        return std::nullopt;
    // The pattern: the caret's box stands on the first line (not above it), though lines come
    // before the caret's, at least one for every hard line break before it.
    const QStringView before = QStringView(*text).left(std::clamp<qint64>(cursorPosition, 0, text->size()));
    qint64 breaks = 0;
    for (qsizetype i = 0; i < before.size(); ++i) {
        const QChar c = before[i];
        const bool crlf = c == QLatin1Char('\r') && i + 1 < before.size() && before[i + 1] == QLatin1Char('\n');
        if (!crlf && (c == QLatin1Char('\n') || c == QLatin1Char('\r') || c == QChar(0x2028) || c == QChar(0x2029)))
            ++breaks;
    }
    if (*line < 1 || *line < breaks || caret.top() < first->top() - 1 || caret.center().y() > first->bottom())
        return std::nullopt;
    // Every line as tall as the first: the caret's line stands that many lines below it, and a
    // field scrolled or laid out otherwise puts it outside the field (no answer).
    const double pitch = first->height();
    const QRectF moved(caret.x(), first->top() + double(*line) * pitch, caret.width(), pitch);
    if (moved.top() < frame->top() - 1 || moved.bottom() > frame->bottom() + 1 || moved.left() < frame->left() - 1
        || moved.right() > frame->right() + 1)
        return std::nullopt;
    return moved;
}

std::optional<platform::FontDescription> CursorBoundsReader::fontAtCaret(const platform::AccessibilityElement& element,
                                                                         qint64 cursorPosition) const
{
    const PlatformRange range{std::max<qint64>(cursorPosition, 1) - 1, 1};
    auto r = m_ax.parameterizedAttributeValue(element, QStringLiteral("AXAttributedStringForRange"), AccessibilityValue(range));
    const auto* attributed = r ? r->toAttributedString() : nullptr;
    if (!attributed || attributed->text.isEmpty())
        return std::nullopt;
    const auto* attributes = attributed->attributesAt(0);
    const auto* value = attributes ? platform::findIn(*attributes, QString::fromLatin1(platform::axattr::fontObjectAttribute))
                                   : nullptr;
    const auto object = value ? platform::fontObjectFrom(*value) : std::nullopt;
    if (!object)
        return std::nullopt;
    if (auto installed = m_fonts.font(object->name, object->pointSize))
        return installed;
    return platform::FontDescription{object->name, std::nullopt, object->pointSize, object->bold, object->italic};
}

double CursorBoundsReader::textWidth(const QString& text, const platform::FontDescription& font) const
{
    return text.isEmpty() ? 0 : m_measurer.width(text, font);
}

std::optional<QRectF> CursorBoundsReader::lineNumberEstimateRect(const platform::AccessibilityElement& element,
                                                                 qint64 cursorPosition) const
{
    const auto line = m_attributeReader.insertionPointLineNumber(element);
    if (!line)
        return std::nullopt;
    const auto frame = m_attributeReader.frame(element);
    if (!frame)
        return std::nullopt;
    const double y = frame->y() + double(*line) * estimateLinePitch;
    double x = frame->x() + estimateLeftInset;
    if (const auto text = m_attributeReader.value(element)) {
        if (const auto lineRange = m_attributeReader.rangeForLine(element, *line)) {
            const qint64 start = characterOffsetForUTF16Offset(std::max<qint64>(lineRange->location, 0), *text);
            const qint64 caret = characterOffsetForUTF16Offset(std::max<qint64>(cursorPosition, 0), *text);
            if (start < caret) {
                const QString part = base::text::graphemeMid(*text, start, caret - start);
                const auto font = fontAtCaret(element, cursorPosition).value_or(m_fonts.systemFont(14));
                x += textWidth(part, font);
            }
        }
    }
    if (!std::isfinite(x) || !std::isfinite(y) || std::abs(x) >= 100000 || std::abs(y) >= 100000)
        return std::nullopt;
    return QRectF(x, y, 2, estimateLinePitch);
}

std::optional<QRectF> CursorBoundsReader::onLowestDrawnLine(const platform::AccessibilityElement& element,
                                                          qint64 cursorPosition, const QRectF& estimate,
                                                          const std::optional<QString>& knownText)
{
    if (!screenPixels || (ownPanelsVisible && !shownByApplication && ownPanelsVisible()))
        return std::nullopt;
    const auto text = knownText ? knownText : m_attributeReader.value(element);
    if (!text || cursorPosition <= 0 || cursorPosition > text->size())
        return std::nullopt;
    const auto isBreak = [](QChar c) {
        return c == QLatin1Char('\n') || c == QLatin1Char('\r') || c == QChar(0x2028) || c == QChar(0x2029);
    };
    // The caret ends the text (nothing but blanks after it) and its own line has something drawn
    // before it: no line is drawn below the caret's, and the caret's is drawn.
    for (qsizetype i = cursorPosition; i < text->size(); ++i)
        if (!text->at(i).isSpace())
            return std::nullopt;
    bool inkBefore = false;
    for (qsizetype i = cursorPosition - 1; i >= 0 && !isBreak(text->at(i)) && !inkBefore; --i)
        inkBefore = !text->at(i).isSpace();
    if (!inkBefore)
        return std::nullopt;
    const auto frame = m_attributeReader.frame(element);
    if (!frame || !(frame->width() > 0) || !(frame->height() > 0))
        return std::nullopt;
    const QRect region = frame->toAlignedRect();
    const qint32 pid = element.pid().value_or(0);
    const std::optional<QRegion> shown = shownByApplication ? shownByApplication(region, pid) : std::nullopt;
    const auto rows = drawnline::lowestDrawnLine(screenPixels(region), region, estimate.height(), shown);
    if (!rows)
        return std::nullopt;
    // Without the caret's line number the line seen is all there is to go by.
    const auto line = m_attributeReader.insertionPointLineNumber(element);
    if (!line || *line < 0)
        return QRectF(estimate.x(), rows->top, estimate.width(), rows->bottom - rows->top + 1);
    std::lock_guard lock(m_drawingLock);
    const bool sameField = m_lastLine && m_lastLine->pid == pid && m_lastLine->element == element;
    if (!rows->coveredBelow) {
        m_lastLine = SeenLastLine{pid, element, *line, rows->top, rows->pitch};
        return QRectF(estimate.x(), rows->top, estimate.width(), rows->bottom - rows->top + 1);
    }
    // Another window (this program's own bubble, often) shows just under the lowest line seen.
    // The caret's line number has grown since that line was last seen whole while the same line
    // is the lowest one seen: the caret's line is a new one under the cover, that many pitches
    // down (lines a fifth taller than their ink where no two lines were seen yet).
    const double height = rows->bottom - rows->top + 1;
    if (sameField && *line > m_lastLine->lineNumber && std::abs(rows->top - m_lastLine->top) <= 3) {
        const double pitch = m_lastLine->pitch ? *m_lastLine->pitch : rows->pitch ? *rows->pitch : std::round(1.2 * height);
        const double top = m_lastLine->top + double(*line - m_lastLine->lineNumber) * pitch;
        return QRectF(estimate.x(), top, estimate.width(), height);
    }
    return QRectF(estimate.x(), rows->top, estimate.width(), rows->bottom - rows->top + 1);
}

std::optional<QRectF> CursorBoundsReader::firstLineTextMarkerBounds(const platform::AccessibilityElement& element) const
{
    auto range = m_ax.parameterizedAttributeValue(element, QStringLiteral("AXTextMarkerRangeForLine"), AccessibilityValue::integer(0));
    const auto markers = range ? range->toTextMarkerRange() : std::nullopt;
    if (!markers)
        return std::nullopt;
    auto r = m_ax.parameterizedAttributeValue(element, QStringLiteral("AXBoundsForTextMarkerRange"), AccessibilityValue(*markers));
    const auto rect = r ? r->toRect() : std::nullopt;
    return rect && rect->height() > 0 ? rect : std::nullopt;
}

std::optional<QRectF> CursorBoundsReader::firstCharacterTextMarkerBounds(const platform::AccessibilityElement& element) const
{
    auto start = m_ax.attributeValue(element, QStringLiteral("AXStartTextMarker"));
    const auto first = start ? start->toTextMarker() : std::nullopt;
    if (!first)
        return std::nullopt;
    auto next = m_ax.parameterizedAttributeValue(element, QStringLiteral("AXNextTextMarkerForTextMarker"), AccessibilityValue(*first));
    const auto second = next ? next->toTextMarker() : std::nullopt;
    if (!second)
        return std::nullopt;
    auto range = m_ax.parameterizedAttributeValue(element, QStringLiteral("AXTextMarkerRangeForUnorderedTextMarkers"),
                                                  AccessibilityValue(platform::AccessibilityList{AccessibilityValue(*first),
                                                                                                 AccessibilityValue(*second)}));
    const auto markers = range ? range->toTextMarkerRange() : std::nullopt;
    if (!markers)
        return std::nullopt;
    const auto rect = boundsForTextMarkerRange(element, *markers);
    return rect && rect->height() > 0 ? rect : std::nullopt;
}

std::optional<QRectF> CursorBoundsReader::checkedAgainstDrawing(const platform::AccessibilityElement& element,
                                                                qint64 cursorPosition, const QRectF& caret,
                                                                const std::optional<QString>& knownText)
{
    if (!screenPixels)
        return caret;
    const qint32 pid = element.pid().value_or(0);
    const auto apply = [&](const std::optional<double>& offset) -> std::optional<QRectF> {
        if (!offset)
            return std::nullopt;
        return caret.translated(0, *offset);
    };
    const auto lastVerdictStands = [&]() -> std::optional<QRectF> {
        std::lock_guard lock(m_drawingLock);
        if (m_drawing && m_drawing->pid == pid)
            return apply(m_drawing->offset);
        return caret;
    };
    if (ownPanelsVisible && ownPanelsVisible())
        return lastVerdictStands();
    // The last visible character before the caret on its line: its ink tells the line.
    std::optional<QString> text = knownText;
    if (!text)
        text = m_attributeReader.value(element);
    if (!text || cursorPosition <= 0 || cursorPosition > text->size())
        return caret;
    qint64 last = cursorPosition - 1;
    while (last >= 0 && text->at(last).isSpace() && text->at(last) != QLatin1Char('\n') && text->at(last) != QLatin1Char('\r'))
        --last;
    if (last < 0 || text->at(last) == QLatin1Char('\n') || text->at(last) == QLatin1Char('\r'))
        return caret;
    const qint64 length = text->at(last).isLowSurrogate() && last > 0 ? 2 : 1;
    if (length == 2)
        --last;
    const auto glyphValue =
        m_ax.parameterizedAttributeValue(element, QStringLiteral("AXBoundsForRange"), AccessibilityValue(PlatformRange{last, length}));
    const auto glyph = glyphValue ? glyphValue->toRect() : std::nullopt;
    if (!glyph || !(glyph->width() > 0) || !(glyph->height() > 0))
        return caret;
    const QRect region = caretcheck::captureRegion(caret, *glyph);
    const std::optional<QRegion> shown = shownByApplication ? shownByApplication(region, pid) : std::nullopt;
    const auto judgeNow = [&] { return caretcheck::judge(screenPixels(region), region, caret, *glyph, shown); };
    caretcheck::Verdict verdict = judgeNow();
    // Only the application's own caret places its line exactly, and it blinks: a look that saw
    // only the line's ink looks again across a blink, while this application has not shown its
    // caret to the check yet (twice an application, so one that never draws it pays the wait only
    // on its first reads). No look finds the caret at the reported column where ink follows a
    // caret that ends the text as read, and no line ends there: the application has drawn keys
    // typed since the read (its caret after them), or draws its text and caret a few pixels right
    // of what it reports. The read, and the suggestion waiting for it, does not wait in vain.
    const auto textEndsAtCaret = [&] {
        for (qint64 i = cursorPosition; i < text->size() && text->at(i) != QLatin1Char('\n') && text->at(i) != QLatin1Char('\r'); ++i)
            if (!text->at(i).isSpace())
                return false;
        return true;
    };
    const auto lookingAgainIsVain = [&](const caretcheck::Verdict& v) {
        return v.outcome == caretcheck::Outcome::unconfirmed && v.inkFollowsCaret && textEndsAtCaret();
    };
    if (!verdict.byCaretBar && !lookingAgainIsVain(verdict) && awaitCaretBlink && takeBlinkLook(pid)) {
        for (int look = 0; look < 2 && awaitCaretBlink(); ++look) {
            const caretcheck::Verdict again = judgeNow();
            if (again.byCaretBar) {
                verdict = again;
                break;
            }
            if (lookingAgainIsVain(again))
                break;
        }
    }
    // Ink alone that puts the caret's line a whole line from where it is reported, where no such
    // offset was seen before, may be the line above seen before the application drew its newest
    // one (a line just begun): it counts only if a look a moment later sees it the same.
    if (!verdict.byCaretBar && verdict.outcome == caretcheck::Outcome::corrected
        && std::abs(verdict.offset) >= 0.75 * caret.height() && awaitCaretBlink) {
        bool seenBefore = false;
        {
            std::lock_guard lock(m_drawingLock);
            seenBefore = m_drawing && m_drawing->pid == pid && m_drawing->offset
                && std::abs(*m_drawing->offset - verdict.offset) <= caret.height() / 3;
        }
        if (!seenBefore && awaitCaretBlink()) {
            const caretcheck::Verdict again = judgeNow();
            if (!(again.outcome == caretcheck::Outcome::corrected
                  && std::abs(again.offset - verdict.offset) <= caret.height() / 3))
                verdict = again;
        }
    }
    // Another window covers part of what was looked at, and the application's own pixels there
    // settled nothing: no news, whatever the covering window draws or hides.
    if (verdict.covered && verdict.outcome == caretcheck::Outcome::unconfirmed) {
        if (diagnosing())
            diag(QStringLiteral("caret check: ") + verdict.why);
        return lastVerdictStands();
    }
    std::optional<double> offset;
    if (verdict.outcome == caretcheck::Outcome::corrected)
        offset = verdict.offset;
    else if (verdict.outcome == caretcheck::Outcome::agrees)
        offset = 0.0;
    bool changed = false;
    {
        std::lock_guard lock(m_drawingLock);
        // A line's ink places it only to within its descent: an exact offset the application's
        // own caret gave before stays while the ink agrees with it.
        // Nor does a look that found nothing conclusive (the caret blinked off while something of
        // the application's own stands after it) undo it.
        // Ink that sits in the reported rectangle may sit in the one the caret gave too (a line's
        // capitals clear of its box's top and bottom): it agrees with both, and the caret is exact.
        const auto inkFits = [&](double o) {
            return verdict.lineInk && verdict.lineInk->first >= caret.top() + o - caretcheck::kAgreeSlack
                && verdict.lineInk->second <= caret.bottom() + o + caretcheck::kAgreeSlack;
        };
        if (!verdict.byCaretBar && m_drawing && m_drawing->pid == pid && m_drawing->byCaretBar && m_drawing->offset
            && (!offset || std::abs(*m_drawing->offset - *offset) <= caret.height() / 3 || inkFits(*m_drawing->offset)))
            offset = m_drawing->offset;
        // A look that found no line at all (the application has not drawn its last keys yet)
        // is no evidence against the reported caret: it stands as reported, and nothing is kept.
        if (!offset && verdict.outcome == caretcheck::Outcome::unconfirmed
            && !(m_drawing && m_drawing->pid == pid && m_drawing->offset)) {
            if (diagnosing())
                diag(QStringLiteral("caret check inconclusive: ") + verdict.why);
            return caret;
        }
        changed = !m_drawing || m_drawing->pid != pid || m_drawing->offset != offset;
        m_drawing = DrawingVerdict{pid, offset, verdict.byCaretBar || (m_drawing && m_drawing->pid == pid && m_drawing->byCaretBar && offset == m_drawing->offset)};
    }
    if (changed || diagnosing())
        Logger::info(QStringLiteral("[CARET-CHECK] pid=%1 reported=%2 → %3: %4")
                         .arg(pid)
                         .arg(formatRect(caret))
                         .arg(offset ? formatRect(caret.translated(0, *offset)) : QStringLiteral("not trusted"))
                         .arg(verdict.why));
    return apply(offset);
}

bool CursorBoundsReader::takeBlinkLook(qint32 pid)
{
    constexpr int kLooksPerApplication = 2;
    constexpr std::size_t kApplicationsKept = 16;
    std::lock_guard lock(m_drawingLock);
    if (m_drawing && m_drawing->pid == pid && m_drawing->byCaretBar)
        return false;
    auto it = std::find_if(m_blinkLooks.begin(), m_blinkLooks.end(), [pid](const auto& e) { return e.first == pid; });
    if (it == m_blinkLooks.end()) {
        if (m_blinkLooks.size() >= kApplicationsKept)
            m_blinkLooks.erase(m_blinkLooks.begin());
        m_blinkLooks.emplace_back(pid, kLooksPerApplication);
        it = m_blinkLooks.end() - 1;
    }
    if (it->second <= 0)
        return false;
    --it->second;
    return true;
}

} // namespace qb::core

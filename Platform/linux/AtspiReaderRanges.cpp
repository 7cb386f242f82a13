#include "Platform/linux/AtspiReader.h"

#include "Platform/linux/AtspiFontContext.h"
#include "Platform/linux/AtspiHypertextField.h"

#include <cmath>

namespace qb::platform::atspi {

// --- lines, ranges and bounds (thread) -----------------------------------------------------------------

Result<std::optional<std::pair<qint64, qint64>>> Reader::lineAt(AtspiAccessible* obj, qint64 offset)
{
    GErrorHolder e;
    AtspiTextRange* r = atspi_text_get_string_at_offset(ATSPI_TEXT(obj), int(offset), ATSPI_TEXT_GRANULARITY_LINE, e.out());
    if (e && e.kind() != AccessibilityError::cannotComplete && e.kind() != AccessibilityError::invalidElement) {
        // Toolkits that predate the granularity call (Qt's bridge) answer the boundary one.
        G_GNUC_BEGIN_IGNORE_DEPRECATIONS
        r = atspi_text_get_text_at_offset(ATSPI_TEXT(obj), int(offset), ATSPI_TEXT_BOUNDARY_LINE_START, e.out());
        G_GNUC_END_IGNORE_DEPRECATIONS
    }
    if (e)
        return unexpected(e.kind());
    std::optional<std::pair<qint64, qint64>> out;
    if (r && r->end_offset >= r->start_offset && r->start_offset >= 0)
        out = std::pair<qint64, qint64>{r->start_offset, r->end_offset};
    if (r && r->content)
        c.textFetched += quint64(g_utf8_strlen(r->content, -1));
    if (r) {
        g_free(r->content);
        g_free(r);
    }
    return out;
}

qint64 Reader::nextLineStart(const QString& full, qint64 start, qint64 end) const
{
    auto isBreak = [&](qint64 offset) {
        const qint64 i = atspi::utf16FromOffset(units.offsets, full, offset);
        if (offset < 0 || i >= full.size())
            return false;
        const QChar ch = full[i];
        return ch == QLatin1Char('\n') || ch == QLatin1Char('\r') || ch == QChar(0x2028) || ch == QChar(0x2029);
    };
    if (end == start || (!isBreak(end - 1) && isBreak(end)))
        return end + 1;
    return end;
}

Result<qint64> Reader::lineNumber(AtspiAccessible* obj, const QString& full, qint64 offset, qint64 count)
{
    qint64 at = 0;
    for (int line = 0; line < kMaxLines; ++line) {
        auto l = lineAt(obj, at);
        if (!l)
            return unexpected(l.error());
        if (!*l)
            return line;
        const qint64 next = nextLineStart(full, (*l)->first, (*l)->second);
        if (offset < next || next >= count || next <= at)
            return line;
        at = next;
    }
    return unexpected(AccessibilityError::noValue);
}

Result<std::pair<qint64, qint64>> Reader::rangeForLine(AtspiAccessible* obj, const QString& full, qint64 wanted, qint64 count)
{
    qint64 at = 0;
    for (int line = 0; line < kMaxLines && line <= wanted; ++line) {
        auto l = lineAt(obj, at);
        if (!l)
            return unexpected(l.error());
        if (!*l)
            break;
        if (line == wanted)
            return **l;
        const qint64 next = nextLineStart(full, (*l)->first, (*l)->second);
        if (next > count || next <= at)
            break;
        at = next;
    }
    return unexpected(AccessibilityError::noValue);
}

Result<QRectF> Reader::characterBox(AtspiAccessible* obj, qint64 offset)
{
    GErrorHolder e;
    AtspiRect* r = atspi_text_get_character_extents(ATSPI_TEXT(obj), int(offset), ATSPI_COORD_TYPE_SCREEN, e.out());
    if (e)
        return unexpected(e.kind());
    const QRectF out(r->x, r->y, r->width, r->height);
    g_free(r);
    return out.translated(screenOffsetOf(obj));
}

Result<Reader::HeightlessLines> Reader::heightlessLines(AtspiAccessible* obj, qint64 offset, qint64 characterCount)
{
    HeightlessLines out;
    auto line = lineAt(obj, offset);
    if (!line)
        return unexpected(line.error());
    if (!*line)
        return out;
    const auto [start, end] = **line;
    auto here = characterBox(obj, start);
    if (!here)
        return unexpected(here.error());
    const auto field = extents(obj);
    // Its lines start at the view's left edge; the boxes count the width of the margin beside the
    // view (line numbers, markers) once more.
    if (field && here->x() > field->x())
        out.shift = here->x() - field->x();
    // The next line begins at the line's end, or a terminator after it; the previous line ends
    // just before its start. A position the application does not draw (scrolled away) has its
    // box at the view's corner, just outside it.
    for (const qint64 other : {end, end + 1, start - 1}) {
        if (other < 0 || other >= characterCount || other == start)
            continue;
        auto there = characterBox(obj, other);
        if (!there)
            return unexpected(there.error());
        if (field && there->x() < field->x())
            continue;
        const double pitch = std::abs(there->y() - here->y());
        if (pitch >= 4 && pitch <= 400) {
            out.pitch = pitch;
            break;
        }
    }
    return out;
}

Result<QRectF> Reader::bounds(AtspiAccessible* obj, qint64 from, qint64 to, qint64 characterCount)
{
    std::optional<HeightlessLines> lines;
    const auto boxOf = [&](qint64 offset) -> Result<QRectF> {
        auto box = characterBox(obj, offset);
        if (!box || box->height() != 0 || box->width() <= 0)
            return box;
        if (!lines) {
            auto read = heightlessLines(obj, offset, characterCount);
            if (!read)
                return unexpected(read.error());
            lines = *read;
        }
        return QRectF(box->x() - lines->shift, box->y(), box->width(), lines->pitch.value_or(0));
    };
    if (to <= from) {
        if (from < characterCount) {
            auto box = boxOf(from);
            if (!box)
                return box;
            if (box->height() > 0)
                return QRectF(box->x(), box->y(), 0, box->height());
        }
        if (from > 0) {
            auto box = boxOf(from - 1);
            if (!box)
                return box;
            if (box->height() > 0)
                return QRectF(box->right(), box->y(), 0, box->height());
        }
        return unexpected(AccessibilityError::noValue);
    }
    auto first = characterBox(obj, from);
    if (!first)
        return first;
    if (first->height() == 0 && first->width() > 0) {
        QRectF out;
        for (qint64 i = from; i < to; ++i) {
            auto box = boxOf(i);
            if (!box)
                return box;
            if (box->width() > 0)
                out = out.isNull() ? *box : out.united(*box);
        }
        if (out.height() > 0)
            return out;
        return unexpected(AccessibilityError::noValue);
    }
    GErrorHolder e;
    AtspiRect* r = atspi_text_get_range_extents(ATSPI_TEXT(obj), int(from), int(to), ATSPI_COORD_TYPE_SCREEN, e.out());
    if (e)
        return unexpected(e.kind());
    QRectF out(r->x, r->y, r->width, r->height);
    g_free(r);
    if (out.width() > 0 && out.height() > 0)
        return out.translated(screenOffsetOf(obj));
    out = QRectF();
    for (qint64 i = from; i < to; ++i) {
        auto box = characterBox(obj, i);
        if (!box)
            return box;
        out = out.isNull() ? *box : out.united(*box);
    }
    return out;
}

Result<AttributedString> Reader::attributed(AtspiAccessible* obj, const QString& full, qint64 from, qint64 to)
{
    const atspi::FontSizeContext sizeContext = fontSizeContextOf(obj);
    AttributedString out;
    const TextRange whole = utf16Range(full, from, to);
    out.text = full.mid(whole.location, whole.length);
    qint64 at = from;
    for (int runs = 0; at < to && runs < kMaxRuns; ++runs) {
        GErrorHolder e;
        gint start = 0, end = 0;
        GHashTable* table = atspi_text_get_attribute_run(ATSPI_TEXT(obj), int(at), TRUE, &start, &end, e.out());
        if (e)
            return unexpected(e.kind());
        QHash<QString, QString> run;
        if (table) {
            GHashTableIter it;
            gpointer k, v;
            g_hash_table_iter_init(&it, table);
            while (g_hash_table_iter_next(&it, &k, &v))
                run.insert(QString::fromUtf8(static_cast<const char*>(k)), QString::fromUtf8(static_cast<const char*>(v)));
            g_hash_table_unref(table);
        }
        const qint64 runEnd = std::min<qint64>(end > at ? end : to, to);
        const TextRange r = utf16Range(full, at, runEnd);
        out.runs.push_back(AttributeRun{TextRange{r.location - whole.location, r.length}, atspi::fontAttributesFromRun(run, sizeContext)});
        at = runEnd;
    }
    return out;
}

Result<AccessibilityValue> Reader::parameterized(AtspiAccessible* obj, const QString& a, const AccessibilityValue& p)
{
    if (!isText(obj) || !parameterizedNames().contains(a))
        return unexpected(AccessibilityError::parameterizedAttributeUnsupported);
    auto secure = isSecure(obj);
    if (!secure)
        return unexpected(secure.error());
    if (*secure)
        return unexpected(AccessibilityError::noValue);
    auto full = text(obj);
    if (!full)
        return unexpected(full.error());
    if (auto field = expandedField(obj, *full); !field)
        return unexpected(field.error());
    else if (*field)
        return (*field)->parameterized(a, p);
    const qint64 count = atspi::offsetFromUtf16(units.offsets, *full, full->size());
    if (a == QLatin1String("AXRangeForLine") || a == QLatin1String("AXLineForIndex")) {
        const auto n = p.toInteger();
        if (!n || *n < 0)
            return unexpected(AccessibilityError::illegalArgument);
        if (m_windowed) {
            // The window's lines, from its own text: asking the application walks its lines
            // from the document's start and hands each one's text over.
            if (a == QLatin1String("AXLineForIndex"))
                return AccessibilityValue::integer(atspi::lineIndexInText(*full, *n));
            const auto line = atspi::lineRangeInText(*full, *n);
            if (!line)
                return unexpected(AccessibilityError::noValue);
            return AccessibilityValue(*line);
        }
        if (a == QLatin1String("AXLineForIndex")) {
            auto line = lineNumber(obj, *full, atspi::offsetFromUtf16(units.offsets, *full, *n), count);
            if (!line)
                return unexpected(line.error());
            return AccessibilityValue::integer(*line);
        }
        auto line = rangeForLine(obj, *full, *n, count);
        if (!line)
            return unexpected(line.error());
        return AccessibilityValue(atspi::utf16Range(units.offsets, *full, line->first, line->second));
    }
    const auto range = p.toRange();
    if (!range)
        return unexpected(AccessibilityError::illegalArgument);
    const auto [from, to] = offsetRange(*full, *range);
    if (a == QLatin1String("AXStringForRange")) {
        const TextRange r = utf16Range(*full, from, to);
        return AccessibilityValue(full->mid(r.location, r.length));
    }
    if (a == QLatin1String("AXBoundsForRange")) {
        auto box = bounds(obj, from, to, m_windowStart + count);
        if (!box)
            return unexpected(box.error());
        // Qt's bridge places single-line boxes off the line.
        if (units.qtBridge && !has(obj, ATSPI_STATE_MULTI_LINE))
            if (const auto field = extents(obj))
                return AccessibilityValue(atspi::singleLineBoxAsDrawn(*box, *field));
        return AccessibilityValue(*box);
    }
    auto styled = attributed(obj, *full, from, to);
    if (!styled)
        return unexpected(styled.error());
    return AccessibilityValue(std::move(*styled));
}

QStringList Reader::parameterizedNames()
{
    return {QStringLiteral("AXRangeForLine"), QStringLiteral("AXLineForIndex"), QStringLiteral("AXStringForRange"),
            QStringLiteral("AXAttributedStringForRange"), QStringLiteral("AXBoundsForRange")};
}

} // namespace qb::platform::atspi

#include "Platform/sim/SimTextLayout.h"

#include <QTextBoundaryFinder>

#include <algorithm>

namespace qb::platform::sim {

namespace {

qint64 clampOffset(const QString& text, qint64 offset) { return std::clamp<qint64>(offset, 0, text.size()); }

// Characters (grapheme clusters) between two UTF-16 offsets of one line.
int columns(const QString& text, qint64 from, qint64 to)
{
    if (to <= from)
        return 0;
    const QString part = text.mid(from, to - from);
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, part);
    int n = 0;
    while (finder.toNextBoundary() != -1)
        ++n;
    return n;
}

qint64 lineStart(const QString& text, qint64 offset)
{
    if (offset <= 0)
        return 0;
    const qint64 nl = text.lastIndexOf(QLatin1Char('\n'), offset - 1);
    return nl < 0 ? 0 : nl + 1;
}

} // namespace

int SimTextLayout::lineForIndex(const QString& text, qint64 offset) const
{
    const qint64 end = clampOffset(text, offset);
    return int(QStringView(text).left(end).count(QLatin1Char('\n')));
}

int SimTextLayout::lineCount(const QString& text) const { return int(text.count(QLatin1Char('\n'))) + 1; }

std::optional<TextRange> SimTextLayout::rangeForLine(const QString& text, int line) const
{
    if (line < 0)
        return std::nullopt;
    qint64 start = 0;
    for (int i = 0; i < line; ++i) {
        const qint64 nl = text.indexOf(QLatin1Char('\n'), start);
        if (nl < 0)
            return std::nullopt;
        start = nl + 1;
    }
    const qint64 nl = text.indexOf(QLatin1Char('\n'), start);
    const qint64 end = nl < 0 ? text.size() : nl + 1;
    return TextRange{start, end - start};
}

QPointF SimTextLayout::originOfOffset(const QString& text, qint64 offset) const
{
    const qint64 o = clampOffset(text, offset);
    const qint64 start = lineStart(text, o);
    const double x = frame.x() + leftInset + columns(text, start, o) * characterWidth();
    const double y = frame.y() + topInset + lineForIndex(text, o) * lineHeight();
    return {x, y};
}

QRectF SimTextLayout::boundsForRange(const QString& text, TextRange range) const
{
    const qint64 from = clampOffset(text, range.location);
    const qint64 to = clampOffset(text, range.location + std::max<qint64>(range.length, 0));
    if (to <= from) {
        const QPointF p = originOfOffset(text, from);
        return {p.x(), p.y(), 0, lineHeight()};
    }
    QRectF box;
    qint64 segmentStart = from;
    while (segmentStart < to) {
        const qint64 nl = text.indexOf(QLatin1Char('\n'), segmentStart);
        const bool lineFeedInside = nl >= 0 && nl < to;
        const qint64 segmentEnd = lineFeedInside ? nl : to;
        const QPointF p = originOfOffset(text, segmentStart);
        double width = columns(text, segmentStart, segmentEnd) * characterWidth();
        if (lineFeedInside)
            width += characterWidth();
        const QRectF segment(p.x(), p.y(), width, lineHeight());
        box = box.isNull() ? segment : box.united(segment);
        segmentStart = lineFeedInside ? nl + 1 : to;
    }
    return box;
}

QRectF SimTextLayout::caretRect(const QString& text, qint64 offset) const
{
    const QPointF p = originOfOffset(text, offset);
    return {p.x() - 1, p.y(), 2, lineHeight()};
}

} // namespace qb::platform::sim

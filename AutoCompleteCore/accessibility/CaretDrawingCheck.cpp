#include "AutoCompleteCore/accessibility/CaretDrawingCheck.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <optional>
#include <vector>

namespace qb::core::caretcheck {

namespace {

// A pixel is ink when its brightness differs this much from the capture's background (its most
// common brightness), light text on a dark field as well as dark on light.
constexpr int kInkContrast = 96;

struct Rows {
    int top = 0;    // first inked row, image coordinates
    int bottom = 0; // last inked row
};

int brightness(QRgb p) { return (qRed(p) * 299 + qGreen(p) * 587 + qBlue(p) * 114) / 1000; }

// The application's ink in a capture; a pixel another window shows (outside `shown`, in image
// coordinates) is neither ink nor background.
class Ink {
public:
    Ink(const QImage& image, const std::optional<QRegion>& shown)
        : m_image(image.convertToFormat(QImage::Format_RGB32)), m_hidden(std::size_t(m_image.width() * m_image.height()), false)
    {
        if (shown) {
            for (int y = 0; y < m_image.height(); ++y)
                for (int x = 0; x < m_image.width(); ++x)
                    if (!shown->contains(QPoint(x, y)))
                        m_hidden[index(x, y)] = m_covered = true;
        }
        std::array<int, 256> histogram{};
        for (int y = 0; y < m_image.height(); ++y)
            for (int x = 0; x < m_image.width(); ++x)
                if (!m_hidden[index(x, y)])
                    ++histogram[std::size_t(brightness(m_image.pixel(x, y)))];
        m_background = int(std::max_element(histogram.begin(), histogram.end()) - histogram.begin());
    }
    bool at(int x, int y) const
    {
        if (x < 0 || y < 0 || x >= m_image.width() || y >= m_image.height() || m_hidden[index(x, y)])
            return false;
        return std::abs(brightness(m_image.pixel(x, y)) - m_background) >= kInkContrast;
    }
    bool covered() const { return m_covered; }
    // Another window's pixel (off the image counts as the application's: nothing is there).
    bool hidden(int x, int y) const
    {
        return x >= 0 && y >= 0 && x < m_image.width() && y < m_image.height() && m_hidden[index(x, y)];
    }
    bool anyInRow(int y, int x0, int x1) const
    {
        for (int x = std::max(x0, 0); x <= std::min(x1, m_image.width() - 1); ++x)
            if (at(x, y))
                return true;
        return false;
    }
    bool anyIn(int x0, int x1, int y0, int y1) const
    {
        for (int y = y0; y <= y1; ++y)
            if (anyInRow(y, x0, x1))
                return true;
        return false;
    }
    int height() const { return m_image.height(); }

private:
    std::size_t index(int x, int y) const { return std::size_t(y * m_image.width() + x); }

    QImage m_image;
    std::vector<bool> m_hidden;
    bool m_covered = false;
    int m_background = 255;
};

} // namespace

QRect captureRegion(const QRectF& caret, const QRectF& lastGlyph)
{
    const double h = std::max(caret.height(), 1.0);
    const double left = std::min(lastGlyph.left(), caret.left()) - 2;
    const double right = std::max(caret.right(), lastGlyph.right()) + 2 + 1.5 * h;
    const double top = caret.top() - kSearchHeights * h;
    const double bottom = caret.bottom() + kSearchHeights * h;
    return QRect(QPoint(int(std::floor(left)), int(std::floor(top))), QPoint(int(std::ceil(right)), int(std::ceil(bottom))));
}

namespace {

Verdict judgeShown(const Ink& ink, const QRect& region, const QRectF& caret, const QRectF& lastGlyph);

} // namespace

Verdict judge(const QImage& capture, const QRect& region, const QRectF& caret, const QRectF& lastGlyph,
              const std::optional<QRegion>& shown)
{
    Verdict v;
    v.caret = caret;
    if (capture.isNull() || capture.size() != region.size() || !(caret.height() > 0) || !(lastGlyph.width() > 0)) {
        v.why = QStringLiteral("no capture of the caret's surroundings");
        return v;
    }
    const Ink ink(capture, shown ? std::optional<QRegion>(shown->translated(-region.topLeft())) : std::nullopt);
    Verdict judged = judgeShown(ink, region, caret, lastGlyph);
    if (ink.covered() && judged.outcome == Outcome::corrected && !judged.byCaretBar) {
        judged.outcome = Outcome::unconfirmed;
        judged.why = QStringLiteral("another window covers part of the caret's surroundings (%1)").arg(judged.why);
        judged.offset = 0;
        judged.caret = caret;
    }
    judged.covered = ink.covered();
    return judged;
}

namespace {

Verdict judgeShown(const Ink& ink, const QRect& region, const QRectF& caret, const QRectF& lastGlyph)
{
    Verdict v;
    v.caret = caret;
    const double h = caret.height();
    // Image columns: the last glyph's own, and the stretch just after it where a line the caret
    // ends has no ink (the application's caret itself, a column or two at the caret, left out).
    const int gx0 = int(std::floor(lastGlyph.left())) - region.left();
    const int gx1 = int(std::ceil(lastGlyph.right())) - 1 - region.left();
    const int caretX = int(std::lround(caret.left())) - region.left();
    const int afterX0 = gx1 + 2;
    const int afterX1 = gx1 + 2 + int(std::ceil(1.5 * h));

    // Runs of rows inked in the glyph's columns, one row of gap allowed inside a run.
    std::vector<Rows> runs;
    std::optional<Rows> open;
    int gap = 0;
    for (int y = 0; y < ink.height(); ++y) {
        if (ink.anyInRow(y, gx0, gx1)) {
            if (open)
                open->bottom = y;
            else
                open = Rows{y, y};
            gap = 0;
        } else if (open && ++gap > 1) {
            runs.push_back(*open);
            open.reset();
        }
    }
    if (open)
        runs.push_back(*open);

    const double reportedCentre = caret.center().y();
    const auto centreOf = [&](const Rows& r) { return region.top() + (r.top + r.bottom + 1) / 2.0; };

    const int caretTop = int(std::floor(caret.top())) - region.top();
    v.inkFollowsCaret = ink.anyIn(caretX + 3, caretX + 3 + int(std::ceil(h)), caretTop, caretTop + int(std::ceil(h)) - 1);

    // The application's own caret, when it is drawn now (it blinks): a bar about as tall as the
    // reported caret in a column at the caret, with nothing right after it. It places the line
    // exactly.
    for (int x = caretX; x <= caretX + 2; ++x) {
        Rows bar;
        bool inBar = false;
        for (int y = 0; y <= ink.height(); ++y) {
            if (y < ink.height() && ink.at(x, y)) {
                if (inBar)
                    bar.bottom = y;
                else
                    bar = Rows{y, y};
                inBar = true;
                continue;
            }
            if (inBar) {
                const int length = bar.bottom - bar.top + 1;
                // A bar another window cuts off, or whose right side it hides, is not known to be one.
                const auto wholeInView = [&] {
                    if (ink.hidden(x, bar.top - 1) || ink.hidden(x, bar.bottom + 1))
                        return false;
                    for (int y2 = bar.top; y2 <= bar.bottom; ++y2)
                        for (int x2 = x + 2; x2 <= x + 4; ++x2)
                            if (ink.hidden(x2, y2))
                                return false;
                    return true;
                };
                if (length >= 0.75 * h && length <= 1.3 * h && !ink.anyIn(x + 2, x + 4, bar.top, bar.bottom) && wholeInView()) {
                    const double offset = std::round(centreOf(bar) - reportedCentre);
                    v.byCaretBar = true;
                    if (std::abs(offset) <= kAgreeSlack) {
                        v.outcome = Outcome::agrees;
                        v.why = QStringLiteral("the application's caret is drawn in its rectangle");
                    } else {
                        v.outcome = Outcome::corrected;
                        v.offset = offset;
                        v.caret = caret.translated(0, offset);
                        v.why = QStringLiteral("the application's caret is drawn %1 px %2 its reported place")
                                    .arg(std::abs(offset))
                                    .arg(offset > 0 ? QStringLiteral("below") : QStringLiteral("above"));
                    }
                    return v;
                }
                inBar = false;
            }
        }
    }

    // Otherwise the line the last glyph's ink belongs to: the one in the caret's rectangle when it
    // is one of them, else the only one; several lines that all end there tell nothing.
    std::vector<Rows> lines;
    for (const Rows& r : runs) {
        if (r.bottom - r.top + 1 > 1.6 * h)
            continue; // more than one line of text: not the glyph's line alone
        const auto clear = [&](int x0, int x1) { return x1 < x0 || !ink.anyIn(x0, x1, r.top, r.bottom); };
        if (clear(afterX0, std::min(afterX1, caretX - 2)) && clear(std::max(afterX0, caretX + 3), afterX1))
            lines.push_back(r);
    }
    std::optional<Rows> best;
    for (const Rows& r : lines)
        if (region.top() + r.top >= caret.top() - kAgreeSlack && region.top() + r.bottom + 1 <= caret.bottom() + kAgreeSlack)
            best = r;
    if (!best && lines.size() == 1)
        best = lines.front();
    if (!best) {
        v.why = lines.empty() ? QStringLiteral("no drawn line ends at the caret near where it is reported")
                              : QStringLiteral("%1 drawn lines end at the caret").arg(lines.size());
        return v;
    }
    const double inkTop = region.top() + best->top;
    const double inkBottom = region.top() + best->bottom + 1;
    v.lineInk = std::pair(inkTop, inkBottom);
    if (inkTop >= caret.top() - kAgreeSlack && inkBottom <= caret.bottom() + kAgreeSlack) {
        v.outcome = Outcome::agrees;
        v.why = QStringLiteral("the caret's line is drawn in its rectangle");
        return v;
    }
    v.outcome = Outcome::corrected;
    v.offset = std::round(centreOf(*best) - reportedCentre);
    v.caret = caret.translated(0, v.offset);
    v.why = QStringLiteral("the caret's line is drawn %1 px %2 its reported place")
                .arg(std::abs(v.offset))
                .arg(v.offset > 0 ? QStringLiteral("below") : QStringLiteral("above"));
    return v;
}

} // namespace

} // namespace qb::core::caretcheck

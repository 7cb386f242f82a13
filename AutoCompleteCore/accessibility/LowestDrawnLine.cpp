#include "AutoCompleteCore/accessibility/LowestDrawnLine.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdlib>
#include <utility>
#include <vector>

namespace qb::core::drawnline {

namespace {

// As the caret check judges ink: text stands well apart from its field's background, a line's
// highlight or a selection's tint does not.
constexpr int kInkContrast = 96;
constexpr double kTallestLine = 1.6;
// No letter's stroke runs down more than this many lines without a break.
constexpr double kTallestStroke = 2.5;

int brightness(QRgb p) { return (qRed(p) * 299 + qGreen(p) * 587 + qBlue(p) * 114) / 1000; }

} // namespace

std::optional<Rows> lowestDrawnLine(const QImage& capture, const QRect& region, double lineHeight,
                                    const std::optional<QRegion>& shown)
{
    if (capture.isNull() || capture.size() != region.size() || !(lineHeight > 0))
        return std::nullopt;
    const QImage image = capture.convertToFormat(QImage::Format_RGB32);
    const int w = image.width(), h = image.height();
    std::vector<bool> visible(std::size_t(w) * std::size_t(h), true);
    if (shown) {
        const QRegion local = shown->translated(-region.topLeft()).intersected(QRect(0, 0, w, h));
        std::fill(visible.begin(), visible.end(), false);
        for (const QRect& r : local)
            for (int y = r.top(); y <= r.bottom(); ++y)
                std::fill_n(visible.begin() + std::ptrdiff_t(y) * w + r.left(), r.width(), true);
    }
    std::array<int, 256> histogram{};
    for (int y = 0; y < h; ++y) {
        const auto* line = reinterpret_cast<const QRgb*>(image.constScanLine(y));
        for (int x = 0; x < w; ++x)
            if (visible[std::size_t(y) * w + x])
                ++histogram[std::size_t(brightness(line[x]))];
    }
    if (*std::max_element(histogram.begin(), histogram.end()) == 0)
        return std::nullopt;
    const int background = int(std::max_element(histogram.begin(), histogram.end()) - histogram.begin());
    std::vector<bool> ink(std::size_t(w) * std::size_t(h), false);
    for (int y = 0; y < h; ++y) {
        const auto* line = reinterpret_cast<const QRgb*>(image.constScanLine(y));
        for (int x = 0; x < w; ++x) {
            const std::size_t i = std::size_t(y) * w + x;
            ink[i] = visible[i] && std::abs(brightness(line[x]) - background) >= kInkContrast;
        }
    }
    // A narrow band of columns inked without a break down several lines is no letter's stroke: a
    // scroll bar, a frame or a ruler the field draws beside its text. It is left out, or it would
    // join every line it passes into one run far taller than a line. A band wider than a line is
    // an image, and stays.
    const int tallestStroke = int(std::ceil(kTallestStroke * lineHeight));
    std::vector<std::vector<std::pair<int, int>>> bars(static_cast<std::size_t>(w)); // per column: its tall runs
    for (int x = 0; x < w; ++x)
        for (int y = 0; y < h;) {
            if (!ink[std::size_t(y) * w + x]) {
                ++y;
                continue;
            }
            int end = y;
            while (end < h && ink[std::size_t(end) * w + x])
                ++end;
            if (end - y > tallestStroke)
                bars[std::size_t(x)].emplace_back(y, end);
            y = end;
        }
    for (int x = 0; x < w;) {
        if (bars[std::size_t(x)].empty()) {
            ++x;
            continue;
        }
        int end = x;
        while (end < w && !bars[std::size_t(end)].empty())
            ++end;
        if (end - x <= lineHeight)
            for (int c = x; c < end; ++c)
                for (const auto& [top, bottom] : bars[std::size_t(c)])
                    for (int r = top; r < bottom; ++r)
                        ink[std::size_t(r) * w + c] = false;
        x = end;
    }
    const auto inkIn = [&](int y) {
        int count = 0;
        for (int x = 0; x < w; ++x)
            if (ink[std::size_t(y) * w + x])
                ++count;
        return count;
    };
    const auto hiddenIn = [&](int y) {
        if (y < 0 || y >= h)
            return false;
        for (int x = 0; x < w; ++x)
            if (!visible[std::size_t(y) * w + x])
                return true;
        return false;
    };
    // From the bottom up: the first inked row, then up to the row above the run's first gap of
    // two rows.
    int y = h - 1;
    while (y >= 0 && inkIn(y) == 0)
        --y;
    if (y < 0)
        return std::nullopt;
    int bottom = y;
    int top = y;
    for (int gap = 0; y >= 0 && gap <= 1; --y) {
        if (inkIn(y) > 0) {
            top = y;
            gap = 0;
        } else {
            ++gap;
        }
    }
    const int line = int(std::ceil(lineHeight));
    const int tallest = int(kTallestLine * lineHeight);
    if (bottom - top + 1 > tallest) {
        // Lines drawn touching (an accent over a letter under a descent): the lowest line begins
        // after the row with the least ink between a line and a line and a half up from the run's
        // bottom.
        int thinnest = -1, least = w + 1;
        for (int r = bottom - line + 1; r >= std::max(top, bottom - tallest + 1); --r)
            if (const int n = inkIn(r); n < least) {
                least = n;
                thinnest = r;
            }
        if (thinnest < 0 || least == 0 || 2 * least > inkIn(bottom - line / 2))
            return std::nullopt;
        top = thinnest + 1;
    }
    // The line above: the next run of inked rows up, its top within two lines of this one's.
    std::optional<int> pitch;
    int above = top - 1;
    while (above >= 0 && above >= top - 2 * line && inkIn(above) == 0)
        --above;
    if (above >= 0 && above >= top - 2 * line) {
        for (int gap = 0; above >= 0 && gap <= 1; --above)
            gap = inkIn(above) > 0 ? 0 : gap + 1;
        const int aboveTop = above + 3; // the row after the two-row gap that ended the run
        if (top - aboveTop >= line / 2 && top - aboveTop <= 2 * line)
            pitch = top - aboveTop;
    }
    // A line another window covers in part (the rows next to its ink are not the application's)
    // goes on under the cover: it is taken as a whole line tall.
    const bool coveredBelow = hiddenIn(bottom + 1);
    if (coveredBelow)
        bottom = std::min(h - 1, std::max(bottom, top + line - 1));
    if (hiddenIn(top - 1))
        top = std::max(0, std::min(top, bottom - line + 1));
    return Rows{region.top() + top, region.top() + bottom, coveredBelow, pitch};
}

} // namespace qb::core::drawnline

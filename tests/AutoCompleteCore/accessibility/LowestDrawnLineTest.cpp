// The lowest line of text drawn in a capture of a field.
#include "AutoCompleteCore/accessibility/LowestDrawnLine.h"

#include <QPainter>

#include <gtest/gtest.h>

using qb::core::drawnline::lowestDrawnLine;

TEST(LowestDrawnLine, TheLowestRunOfInkedRowsNoTallerThanALineAndOnlyWhatTheApplicationShows)
{
    struct Block {
        QRect rect;
        QColor colour = Qt::black;
    };
    struct Case {
        const char* what;
        std::vector<Block> drawn;
        std::optional<QRegion> shown; // image coordinates
        std::optional<std::pair<int, int>> expected; // rows, global
    };
    const QRect region(50, 200, 300, 200);
    const Case cases[] = {
        {"one line", {{QRect(10, 20, 80, 14)}}, std::nullopt, std::pair(220, 233)},
        {"the lowest of three", {{QRect(10, 20, 80, 14)}, {QRect(10, 40, 80, 14)}, {QRect(10, 60, 30, 14)}}, std::nullopt,
         std::pair(260, 273)},
        // A row without ink inside a line (between an accent and its letter) is part of it.
        {"a one-row gap inside a line", {{QRect(10, 40, 80, 3)}, {QRect(10, 44, 80, 10)}}, std::nullopt, std::pair(240, 253)},
        {"a faint highlight is no ink", {{QRect(10, 20, 80, 14)}, {QRect(0, 60, 300, 17), QColor(235, 235, 245)}},
         std::nullopt, std::pair(220, 233)},
        {"taller than a line and a half: no line", {{QRect(10, 20, 80, 40)}}, std::nullopt, std::nullopt},
        // Two lines touching where an accent meets a descent: the lower one from its thinnest row.
        {"two lines touching", {{QRect(10, 40, 80, 16)}, {QRect(40, 56, 2, 2)}, {QRect(10, 58, 80, 16)}}, std::nullopt,
         std::pair(258, 273)},
        // The program's own bubble shows over the lower part of the line (and its margin): the line
        // is a whole line tall, not the four rows left in view.
        {"cut by another window below", {{QRect(10, 20, 80, 17)}}, QRegion(0, 0, 300, 24), std::pair(220, 236)},
        {"cut by another window above", {{QRect(10, 20, 80, 17)}}, QRegion(0, 33, 300, 167), std::pair(220, 236)},
        {"nothing drawn", {}, std::nullopt, std::nullopt},
        // The field's scroll bar beside its lines, down most of its height: no part of any line.
        {"a scroll bar beside the lines", {{QRect(10, 20, 80, 14)}, {QRect(10, 40, 80, 14)}, {QRect(288, 5, 6, 180)}},
         std::nullopt, std::pair(240, 253)},
        // An image as wide as a few letters and taller than the lines is no scroll bar.
        {"an image under the lines", {{QRect(10, 20, 80, 14)}, {QRect(10, 60, 40, 60)}}, std::nullopt, std::nullopt},
        // Another window shows over the lower part: its pixels are not the field's.
        {"another window's ink left out", {{QRect(10, 20, 80, 14)}, {QRect(10, 120, 80, 14)}}, QRegion(0, 0, 300, 100),
         std::pair(220, 233)},
    };
    for (const Case& c : cases) {
        QImage capture(region.size(), QImage::Format_RGB32);
        capture.fill(Qt::white);
        {
            QPainter painter(&capture);
            for (const Block& b : c.drawn)
                painter.fillRect(b.rect, b.colour);
        }
        const auto rows = lowestDrawnLine(capture, region, 17,
                                          c.shown ? std::optional<QRegion>(c.shown->translated(region.topLeft())) : std::nullopt);
        ASSERT_EQ(rows.has_value(), c.expected.has_value()) << c.what;
        if (rows) {
            EXPECT_EQ(rows->top, c.expected->first) << c.what;
            EXPECT_EQ(rows->bottom, c.expected->second) << c.what;
        }
    }
    // The pitch from the line above, and whether the rows under the line are another window's.
    QImage three(region.size(), QImage::Format_RGB32);
    three.fill(Qt::white);
    {
        QPainter painter(&three);
        for (const int top : {20, 40, 60})
            painter.fillRect(QRect(10, top, 80, 14), Qt::black);
    }
    const auto whole = lowestDrawnLine(three, region, 17);
    ASSERT_TRUE(whole);
    EXPECT_EQ(whole->pitch, 20);
    EXPECT_FALSE(whole->coveredBelow);
    const auto covered = lowestDrawnLine(three, region, 17, QRegion(region.adjusted(0, 0, 0, -126)));
    ASSERT_TRUE(covered);
    EXPECT_TRUE(covered->coveredBelow);
}

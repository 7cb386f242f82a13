#include "AutoCompleteCore/overlay/BubbleCaretView.h"
#include "AutoCompleteCore/overlay/BubbleMirrorTextView.h"
#include "Base/runtime/ManualMainLoop.h"

#include <gtest/gtest.h>

#include <QFontMetricsF>
#include <QImage>

#include <cmath>
#include <vector>

using namespace qb::core;
using View = BubbleMirrorTextView;

TEST(BubbleMirrorScroll, FollowsTheCaretThenRevealsTheGhost)
{
    // Lines 17 pt apart; a six-line viewport of 102 pt. Line 9 spans 136...153.
    struct Case {
        const char* name;
        double current, maxScroll;
        View::LineRange caretLine;
        double ghostEndY;
        double offset;
    };
    const Case cases[] = {
        {"everything fits", 40, 0, {136, 153}, 153, 0},
        {"caret on the first line", 0, 68, {0, 17}, 17, 0},
        {"caret line 9: its bottom 6 pt above the viewport's", 0, 68, {136, 153}, 153, 57},
        {"ghost ends two lines on: revealed", 0, 102, {136, 153}, 187, 85},
        {"long ghost: only until the caret line's top is 6 pt inside", 0, 218, {136, 153}, 300, 130},
        {"caret above the viewport", 100, 200, {20, 37}, 37, 14},
        {"caret on the first line while scrolled", 50, 200, {0, 17}, 17, 0},
        {"offset beyond the end is clamped first", 500, 68, {136, 153}, 153, 68},
        {"caret already comfortably inside", 40, 68, {68, 85}, 85, 40},
    };
    for (const Case& c : cases)
        EXPECT_DOUBLE_EQ(View::followCaret(c.current, c.maxScroll, 102, c.caretLine, c.ghostEndY), c.offset) << c.name;
}

TEST(BubbleMirrorScroll, FadeStopsMarkEdgesWithHiddenText)
{
    const double f = 14.0 / 102;
    struct Case {
        double offset, maxScroll, viewport;
        View::FadeStops stops;
    };
    const Case cases[] = {
        {0, 98, 102, {0, 1 - f}},       // at the top, more below
        {49, 98, 102, {f, 1 - f}},      // in the middle
        {98, 98, 102, {f, 1}},          // at the end
        {0.5, 98, 102, {0, 1 - f}},     // half a point is still the top
        {97.5, 98, 102, {f, 1}},        // and half a point before the end is the end
        {0, 0, 0, {0, 1}},              // empty: no fade, no division by zero
    };
    for (const Case& c : cases) {
        const View::FadeStops s = View::fadeStops(c.offset, c.maxScroll, c.viewport);
        EXPECT_DOUBLE_EQ(s.top, c.stops.top) << c.offset;
        EXPECT_DOUBLE_EQ(s.bottom, c.stops.bottom) << c.offset;
    }
}

TEST(BubbleCaret, ShapeAndBlinkArePureFunctions)
{
    EXPECT_EQ(caret::rectAt(10, 20, 10, 4), QRectF(10, 9, 2, 15)); // one point above the cap height
    EXPECT_EQ(caret::rectAt(0, 2, 1, 0.5), QRectF(0, 0, 2, 4));    // never shorter than 4 pt

    struct Case {
        double now;
        bool lit;
    };
    const double anchor = 10;
    const Case cases[] = {{9, true}, {10, true}, {10.49, true}, {10.5, false}, {10.99, false},
                          {11, true}, {12.25, true}, {12.7, false}, {1000.2, true}, {1000.6, false}};
    for (const Case& c : cases)
        EXPECT_EQ(caret::litAt(c.now, anchor), c.lit) << c.now;
    EXPECT_DOUBLE_EQ(caret::nextEdge(9, anchor), 10);
    EXPECT_DOUBLE_EQ(caret::nextEdge(10.2, anchor), 10.5);
    EXPECT_DOUBLE_EQ(caret::nextEdge(10.5, anchor), 11);
}

TEST(BubbleMirrorScroll, LineBreaksKeepUtf16Offsets)
{
    const QString in = QStringLiteral("a\r\nb\nc\u2029d\re\u0085");
    const QString out = View::layoutText(in);
    EXPECT_EQ(out, QStringLiteral("a\u2028\u200Bb\u2028c\u2028d\u2028e\u2028"));
    EXPECT_EQ(out.size(), in.size());
}

namespace {

struct BubbleMirrorFixture : ::testing::Test {
    qb::base::ManualMainLoop loop;
    View view{loop};
    QFont font;
    std::vector<BubbleMirrorViewportMetrics> reports;

    void SetUp() override
    {
        font = QFont(QStringLiteral("DejaVu Sans"));
        font.setPixelSize(14);
        view.onViewportChange = [this](const BubbleMirrorViewportMetrics& m) { reports.push_back(m); };
    }
    QSizeF render(const QString& before, const QString& ghost, const QString& after, double width = 300,
                  double maxHeight = 1000)
    {
        return view.render(before, ghost, after, width, maxHeight, font, Qt::black, Qt::blue, true);
    }
    double advance(const QString& s) const { return QFontMetricsF(font).horizontalAdvance(s); }
    static QString lines(int from, int to)
    {
        QStringList l;
        for (int i = from; i <= to; ++i)
            l << QStringLiteral("line %1").arg(i);
        return l.join(u'\n');
    }
};

} // namespace

TEST_F(BubbleMirrorFixture, EmptyTextsHideTheCaret)
{
    EXPECT_EQ(render(QString(), QString(), QString()), QSizeF(300, 0));
    EXPECT_FALSE(view.caretContentRect());
    EXPECT_TRUE(view.caretView()->isHidden());
    EXPECT_EQ(view.ghostEndY(), 0);
    EXPECT_EQ(view.scrollOffset(), 0);
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_EQ(reports.back(), BubbleMirrorViewportMetrics{});
}

TEST_F(BubbleMirrorFixture, CaretSitsBetweenTheTextAndTheGhost)
{
    const QFontMetricsF fm(font);
    // One line: the caret at the right edge of the text before it, spanning cap height to descent.
    render(QStringLiteral("word"), QStringLiteral(" more"), QString());
    ASSERT_TRUE(view.caretContentRect());
    const QRectF one = *view.caretContentRect();
    EXPECT_NEAR(one.x(), advance(QStringLiteral("word")), 0.5);
    EXPECT_EQ(one.width(), 2);
    EXPECT_EQ(view.caretLineRange().top, 0);
    const double baseline = fm.ascent();
    EXPECT_NEAR(one.top(), baseline - fm.capHeight() - 1, 0.01);
    EXPECT_NEAR(one.bottom(), baseline + fm.descent(), 0.01);
    EXPECT_FALSE(view.caretView()->isHidden());

    // A line break before the caret: at the left edge of the empty last line.
    render(QStringLiteral("hello\n"), QString(), QString());
    const double lineHeight = view.caretLineRange().bottom - view.caretLineRange().top;
    EXPECT_EQ(view.caretContentRect()->x(), 0);
    EXPECT_NEAR(view.caretLineRange().top, lineHeight, 0.01);
    EXPECT_EQ(view.ghostEndY(), view.caretLineRange().bottom);

    // A ghost that wraps to the next line: the caret stays at the right edge of the last glyph
    // before it, and the ghost's end is the second line's bottom.
    const double wrapWidth = advance(QStringLiteral("aaaa bb"));
    render(QStringLiteral("aaaa"), QStringLiteral(" bbbb"), QString(), wrapWidth);
    EXPECT_EQ(view.caretLineRange().top, 0);
    EXPECT_NEAR(view.caretContentRect()->x(), advance(QStringLiteral("aaaa")), 0.5);
    EXPECT_NEAR(view.ghostEndY(), 2 * lineHeight, 0.01);

    // The caret index counts UTF-16 units: a surrogate pair before it is two.
    render(QStringLiteral("a\U0001F600"), QStringLiteral("b"), QString());
    EXPECT_NEAR(view.caretContentRect()->x(), advance(QStringLiteral("a\U0001F600")), 0.5);
}

TEST_F(BubbleMirrorFixture, TallTextScrollsToTheCaretAndManualScrollHoldsUntilTyping)
{
    render(QStringLiteral("x"), QString(), QString());
    const double lh = view.caretLineRange().bottom;
    const double viewport = 6 * lh;
    // Ten lines, the caret at the end of line 9.
    const QString before = lines(1, 9);
    const QString after = QStringLiteral("\nline 10");
    EXPECT_EQ(render(before, QString(), after, 300, viewport), QSizeF(300, viewport));
    EXPECT_NEAR(view.caretLineRange().top, 8 * lh, 0.01);
    EXPECT_NEAR(view.contentHeight(), std::ceil(10 * lh), 0.01);
    EXPECT_NEAR(view.scrollOffset(), 9 * lh - viewport + 6, 0.01);
    EXPECT_NEAR(view.caretView()->caretFrame().y(), view.caretContentRect()->y() - view.scrollOffset(), 1e-9);

    // A six-line ghost pulls the view down only until line 9's top is 6 pt inside.
    render(before, QStringLiteral(" g\ng\ng\ng\ng\ng"), after, 300, viewport);
    EXPECT_NEAR(view.ghostEndY(), 14 * lh, 0.01);
    EXPECT_NEAR(view.scrollOffset(), 8 * lh - 6, 0.01);

    // The user scrolls; a new ghost keeps the position, even with the caret out of view; typing
    // returns to following the caret.
    reports.clear();
    view.scrollBy(30);
    EXPECT_TRUE(view.manualScrollActive());
    EXPECT_NEAR(view.scrollOffset(), 8 * lh - 36, 0.01);
    ASSERT_EQ(reports.size(), 1u);
    view.scrollBy(10000);
    EXPECT_EQ(view.scrollOffset(), 0);
    render(before, QStringLiteral(" h\nh\nh\nh\nh\nh"), after, 300, viewport);
    EXPECT_EQ(view.scrollOffset(), 0);
    render(before + QStringLiteral("!"), QString(), after, 300, viewport);
    EXPECT_FALSE(view.manualScrollActive());
    EXPECT_NEAR(view.scrollOffset(), 9 * lh - viewport + 6, 0.01);

    // At the top end a further upward scroll only reports the unchanged metrics.
    view.scrollBy(10000);
    EXPECT_EQ(view.scrollOffset(), 0);
    reports.clear();
    view.scrollBy(5);
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_EQ(reports.back(), view.metrics());
    EXPECT_EQ(view.currentFadeStops(), (View::FadeStops{0, 1 - 14 / viewport}));
}

TEST_F(BubbleMirrorFixture, ScrollOnFittingContentChangesNothing)
{
    render(QStringLiteral("short"), QString(), QString());
    reports.clear();
    view.scrollBy(20);
    EXPECT_FALSE(view.manualScrollActive());
    EXPECT_EQ(view.scrollOffset(), 0);
    EXPECT_TRUE(reports.empty());
}

TEST_F(BubbleMirrorFixture, RenderedCaretIsLitInTheFirstHalfOfEachSecond)
{
    view.caretView()->caretColor = QColor(255, 0, 0);
    view.resize(300, 40);
    loop.advance(5);
    render(QStringLiteral("abc"), QStringLiteral("def"), QString());
    view.setBlinkActive(true);
    const double anchor = loop.now();
    EXPECT_EQ(view.blinkPhaseAnchor, anchor);
    const QRectF caretRect = *view.caretContentRect();
    const QPoint probe(int(caretRect.center().x()), int(caretRect.center().y()));
    const auto redAtCaret = [&] {
        QImage image(view.size(), QImage::Format_ARGB32_Premultiplied);
        image.fill(Qt::white);
        view.render(&image);
        const QColor c = image.pixelColor(probe);
        return c.red() > 200 && c.green() < 80 && c.blue() < 80;
    };
    loop.advance(0.2);
    EXPECT_TRUE(redAtCaret());
    loop.advance(0.5); // 0.7 s into the cycle
    EXPECT_FALSE(redAtCaret());
    loop.advance(0.5); // 1.2 s
    EXPECT_TRUE(redAtCaret());

    // Switching on again keeps the phase; switching off leaves a steady caret.
    view.setBlinkActive(true);
    EXPECT_EQ(view.blinkPhaseAnchor, anchor);
    loop.advance(0.4); // 1.6 s: dark while blinking
    EXPECT_FALSE(redAtCaret());
    view.setBlinkActive(false);
    EXPECT_TRUE(redAtCaret());
    EXPECT_FALSE(view.caretView()->blinkAnchor());
}

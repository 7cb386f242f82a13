// A caret taken from the character before it, checked against where the application draws the
// caret's line: simulated fields whose reported geometry is shifted from a synthetic screen on
// which their text is drawn.
#include "FieldReadingFixture.h"

#include <QPainter>

#include <cmath>

using namespace qb::platform;
using namespace qb::platform::sim;
using namespace qb::core;
using qb::test::FieldReadingFixture;

namespace {

class CaretDrawingCheckTest : public FieldReadingFixture {
protected:
    SimElement& notes(const QString& bundle, const QString& text)
    {
        SimFieldSpec s;
        s.role = QStringLiteral("AXTextArea");
        s.text = text;
        s.frame = QRectF(100, 100, 400, 200);
        return desk.openField(bundle, bundle.section(QLatin1Char('.'), -1), s);
    }

    std::optional<QRectF> caretOf(const SimElement& field)
    {
        const auto r = caretReader.getCursorBounds(desk.elementRef(field), field.state.selection.location, false);
        return r ? std::optional<QRectF>(r->first) : std::nullopt;
    }

    // The screen with every visible character of `text` drawn as a block of ink in its reported
    // box moved down by `drawnLower` pixels.
    QImage screenDrawing(const SimElement& field, const QString& text, double drawnLower, bool dark = false,
                         std::optional<QRectF> caretBar = std::nullopt)
    {
        QImage screen(800, 600, QImage::Format_RGB32);
        screen.fill(dark ? QColor(30, 30, 30) : Qt::white);
        QPainter painter(&screen);
        const auto element = desk.elementRef(field);
        for (qint64 i = 0; i < text.size(); ++i) {
            if (text.at(i).isSpace())
                continue;
            const auto v = ax.parameterizedAttributeValue(element, QStringLiteral("AXBoundsForRange"), AccessibilityValue(qb::platform::TextRange{i, 1}));
            const auto box = v ? v->toRect() : std::nullopt;
            if (box)
                painter.fillRect(box->adjusted(1, 1, -1, -3).translated(0, drawnLower), dark ? QColor(230, 230, 230) : Qt::black);
        }
        if (caretBar)
            painter.fillRect(caretBar->translated(0, drawnLower), dark ? QColor(230, 230, 230) : Qt::black);
        return screen;
    }

    void useScreen(const QImage& screen)
    {
        caretReader.screenPixels = [screen](const QRect& r) { return screen.copy(r); };
    }
};

} // namespace

TEST_F(CaretDrawingCheckTest, ACaretIsTrustedWhereItsLineIsDrawnAndCorrectedWhereItIsDrawnElsewhere)
{
    struct Case {
        const char* what;
        const char* text;
        double drawnLower;      // where the application draws its text, against what it reports
        bool dark;
        bool caretDrawn;        // the application's caret bar is on screen (not blinked off)
        std::optional<double> expected; // how far the caret moves; none: no caret
    };
    const Case cases[] = {
        {"drawn where reported", "one\ntwo", 0, false, false, 0.0},
        {"drawn where reported, light text on dark", "one\ntwo", 0, true, false, 0.0},
        {"drawn where reported, with its caret", "one\ntwo", 0, false, true, 0.0},
        // The line pitch here is 17: the reported caret stands over the previous line's text,
        // which goes on past the caret.
        {"drawn 25 px lower, over the previous line", "one\nsecond line is long\nthird", 25, false, false, 25.0},
        {"drawn 25 px lower, with its caret", "one\nsecond line is long\nthird", 25, false, true, 25.0},
        {"drawn 25 px lower, after a space", "one\nthree ", 25, false, false, 25.0},
        {"first line drawn 5 px lower, with its caret", "one two", 5, false, true, 5.0},
        {"first line drawn 5 px higher", "one two", -5, false, false, -5.0},
        // Two lines end where the caret is, neither where it is reported: no telling which; or
        // nothing is drawn yet (keys the application has not painted): no evidence either way.
        {"two lines end at the caret", "one\ntwo", 25, false, false, 0.0},
        {"nothing drawn near the caret", "one\ntwo", 300, false, false, 0.0},
    };
    int n = 0;
    for (const Case& c : cases) {
        const QString text = QString::fromLatin1(c.text);
        SimElement& field = notes(QStringLiteral("com.example.D%1").arg(n++), text);
        caretReader.screenPixels = nullptr;
        const auto reported = caretOf(field);
        ASSERT_TRUE(reported) << c.what;
        const QRectF bar(reported->left(), reported->top(), 1, reported->height());
        useScreen(c.caretDrawn ? screenDrawing(field, text, c.drawnLower, c.dark, bar)
                               : screenDrawing(field, text, c.drawnLower, c.dark));
        const auto checked = caretOf(field);
        ASSERT_EQ(checked.has_value(), c.expected.has_value()) << c.what;
        if (checked) {
            EXPECT_NEAR(checked->top() - reported->top(), *c.expected, 1) << c.what;
            EXPECT_EQ(checked->left(), reported->left()) << c.what;
            EXPECT_EQ(checked->height(), reported->height()) << c.what;
        }
    }
}

TEST_F(CaretDrawingCheckTest, WhileTheProgramsOwnPanelsShowTheApplicationsLastVerdictStands)
{
    const QString text = QStringLiteral("one\nthree");
    SimElement& shifted = notes(QStringLiteral("com.example.Shifted"), text);
    const auto reported = caretOf(shifted);
    ASSERT_TRUE(reported);
    useScreen(screenDrawing(shifted, text, 25));
    ASSERT_TRUE(caretOf(shifted));
    bool panels = true;
    caretReader.ownPanelsVisible = [&] { return panels; };
    // The ghost now covers the line's end: the screen is not looked at again.
    useScreen(QImage(800, 600, QImage::Format_RGB32));
    const auto held = caretOf(shifted);
    ASSERT_TRUE(held);
    EXPECT_NEAR(held->top() - reported->top(), 25, 1);
    // Another application has no verdict yet: its caret is taken as reported until it is checked.
    SimElement& other = notes(QStringLiteral("com.example.Other"), text);
    const auto otherCaret = caretOf(other);
    ASSERT_TRUE(otherCaret);
    caretReader.screenPixels = nullptr;
    EXPECT_EQ(otherCaret, caretOf(other));
    // With the panels gone, the screen is judged again.
    panels = false;
    useScreen(screenDrawing(shifted, text, 0));
    EXPECT_EQ(caretOf(shifted), reported);
}

// The application's caret places the line exactly; its text's ink only to within the line's
// descent. A 5 px offset the drawn caret showed stays while the caret blinks off and the ink
// agrees with it or tells nothing.
TEST_F(CaretDrawingCheckTest, AnOffsetTheDrawnCaretShowedStaysWhileItBlinksOff)
{
    const QString text = QStringLiteral("one two");
    SimElement& field = notes(QStringLiteral("com.example.Blink"), text);
    const auto reported = caretOf(field);
    ASSERT_TRUE(reported);
    const QRectF bar(reported->left(), reported->top(), 1, reported->height());
    useScreen(screenDrawing(field, text, 5, false, bar));
    const auto withBar = caretOf(field);
    ASSERT_TRUE(withBar);
    EXPECT_EQ(withBar->top() - reported->top(), 5);
    useScreen(screenDrawing(field, text, 5));
    EXPECT_EQ(caretOf(field), withBar);
    // Nor does a look that tells nothing (no line ends at the caret: something stands after it).
    QImage cluttered = screenDrawing(field, text, 5);
    QPainter(&cluttered).fillRect(QRectF(reported->right() + 4, reported->top() - 20, 40, 60), Qt::black);
    useScreen(cluttered);
    EXPECT_EQ(caretOf(field), withBar);
    // Drawn elsewhere for good: the ink's own verdict.
    useScreen(screenDrawing(field, text, 30));
    const auto moved = caretOf(field);
    ASSERT_TRUE(moved);
    EXPECT_NEAR(moved->top() - reported->top(), 30, 1);
}

// An editor whose caret is drawn lower than reported by more than a third of its height, its
// capitals clear of the line's box: the caret's offset stays while the ink alone, which fits in the
// reported rectangle and in the moved one both, is all a look sees (the caret blinked off).
TEST_F(CaretDrawingCheckTest, AnOffsetTheDrawnCaretShowedStaysWhileTheInkFitsItToo)
{
    const QString text = QStringLiteral("one two");
    SimElement& field = notes(QStringLiteral("com.example.Capitals"), text);
    const auto reported = caretOf(field);
    ASSERT_TRUE(reported);
    const double lower = std::ceil(reported->height() / 3) + 1;
    // Capitals from 8 px under the box's top to its bottom, drawn where the report has them.
    const auto capitals = [&](std::optional<QRectF> bar) {
        QImage screen(800, 600, QImage::Format_RGB32);
        screen.fill(Qt::white);
        QPainter painter(&screen);
        const auto element = desk.elementRef(field);
        for (qint64 i = 0; i < text.size(); ++i) {
            const auto v = ax.parameterizedAttributeValue(element, QStringLiteral("AXBoundsForRange"), AccessibilityValue(qb::platform::TextRange{i, 1}));
            if (const auto box = v ? v->toRect() : std::nullopt; box && !text.at(i).isSpace())
                painter.fillRect(QRectF(box->left() + 1, box->top() + 8, box->width() - 2, box->height() - 8), Qt::black);
        }
        if (bar)
            painter.fillRect(*bar, Qt::black);
        return screen;
    };
    useScreen(capitals(QRectF(reported->left(), reported->top() + lower, 1, reported->height())));
    const auto withBar = caretOf(field);
    ASSERT_TRUE(withBar);
    ASSERT_EQ(withBar->top() - reported->top(), lower);
    useScreen(capitals(std::nullopt));
    EXPECT_EQ(caretOf(field), withBar);
}

// A first look that catches the application's caret blinked off sees only the line's ink, which
// here agrees with the shifted report; a look across the blink finds the caret and its offset. An
// application that never draws a caret costs the wait only on its first two reads.
TEST_F(CaretDrawingCheckTest, ACaretBlinkedOffAtTheFirstLookIsLookedForAgainAcrossABlink)
{
    const QString text = QStringLiteral("one two");
    SimElement& field = notes(QStringLiteral("com.example.Blinking"), text);
    const auto reported = caretOf(field);
    ASSERT_TRUE(reported);
    const QRectF bar(reported->left(), reported->top(), 1, reported->height());
    const QImage off = screenDrawing(field, text, 5);
    const QImage on = screenDrawing(field, text, 5, false, bar);
    int waits = 0;
    caretReader.awaitCaretBlink = [&] {
        ++waits;
        useScreen(waits % 2 ? off : on); // off again at the first look across, on at the second
        return true;
    };
    useScreen(off);
    const auto found = caretOf(field);
    ASSERT_TRUE(found);
    EXPECT_EQ(found->top() - reported->top(), 5);
    EXPECT_EQ(waits, 2);

    SimElement& plain = notes(QStringLiteral("com.example.NoCaret"), text);
    caretReader.screenPixels = nullptr;
    const auto plainReported = caretOf(plain);
    ASSERT_TRUE(plainReported);
    const QImage inkOnly = screenDrawing(plain, text, 0);
    waits = 0;
    caretReader.awaitCaretBlink = [&] {
        ++waits;
        return true;
    };
    for (int read = 0; read < 4; ++read) {
        useScreen(inkOnly);
        EXPECT_EQ(caretOf(plain), plainReported) << "read " << read;
    }
    EXPECT_EQ(waits, 4) << "two looks across a blink on each of the first two reads, none after";
}

// Where no look at the reported column can find the application's caret, the field's read (and
// the suggestion waiting for it) does not wait across a blink for it, with the caret on or off at
// the look: an application that draws its text and caret a few pixels right of the geometry it
// reports (a toolkit's line edit that leaves its inner margin out), and one whose screen already
// shows keys typed since the read (the caret ends the text as read; the drawn line goes on).
TEST_F(CaretDrawingCheckTest, ACaretNoLookCanFindAtTheReportedColumnIsNotWaitedForAcrossABlink)
{
    struct Case {
        const char* what;
        const char* read;  // the field's text as the read finds it
        const char* drawn; // the text on screen
        int drawnRight;    // pixels right of the reported geometry
    };
    const Case cases[] = {
        {"drawn right of its report", "Once upon a time", "Once upon a time", 5},
        {"drawn with keys typed since the read", "Once upon ", "Once upon a time", 0},
    };
    int n = 0;
    for (const Case& c : cases) {
        const QString read = QString::fromLatin1(c.read);
        const QString drawn = QString::fromLatin1(c.drawn);
        SimElement& field = notes(QStringLiteral("com.example.Vain%1").arg(n), read);
        SimElement& later = notes(QStringLiteral("com.example.VainLater%1").arg(n++), drawn);
        caretReader.screenPixels = nullptr;
        const auto reported = caretOf(field);
        const auto drawnCaret = caretOf(later);
        ASSERT_TRUE(reported && drawnCaret) << c.what;
        const auto screen = [&](bool caretOn) {
            const QRectF bar(drawnCaret->left(), drawnCaret->top(), 1, drawnCaret->height());
            const QImage asReported = caretOn ? screenDrawing(later, drawn, 0, false, bar) : screenDrawing(later, drawn, 0);
            QImage shot(asReported.size(), QImage::Format_RGB32);
            shot.fill(Qt::white);
            QPainter(&shot).drawImage(c.drawnRight, 0, asReported);
            return shot;
        };
        const QImage on = screen(true);
        const QImage off = screen(false);
        int waits = 0;
        caretReader.awaitCaretBlink = [&] {
            useScreen(++waits % 2 ? off : on);
            return true;
        };
        for (int look = 0; look < 4; ++look) {
            useScreen(look % 2 ? off : on);
            EXPECT_EQ(caretOf(field), reported) << c.what << ", read " << look;
        }
        EXPECT_EQ(waits, 0) << c.what << ": waited across a blink for a caret no look finds";
    }
}

// A look taken before the application drew the line just begun sees only the line above ending at
// the caret's column: that ink alone does not move the caret a whole line until a look a moment
// later agrees. The same ink at the second look (a caret reported a line off for good) stands.
TEST_F(CaretDrawingCheckTest, AWholeLineMoveSeenInInkAloneWaitsForASecondLook)
{
    const QString text = QStringLiteral("one\ntwo");
    SimElement& field = notes(QStringLiteral("com.example.Repaint"), text);
    caretReader.screenPixels = nullptr;
    const auto reported = caretOf(field);
    ASSERT_TRUE(reported);
    const QImage both = screenDrawing(field, text, 0);
    int waits = 0;
    caretReader.awaitCaretBlink = [&] {
        ++waits;
        useScreen(both); // the application has drawn its second line meanwhile
        return true;
    };
    useScreen(screenDrawing(field, QStringLiteral("one"), 0));
    EXPECT_EQ(caretOf(field), reported);
    EXPECT_GE(waits, 1);

    const QString later = QStringLiteral("one\nthree ");
    SimElement& shifted = notes(QStringLiteral("com.example.Lower"), later);
    caretReader.screenPixels = nullptr;
    const auto shiftedReported = caretOf(shifted);
    ASSERT_TRUE(shiftedReported);
    const QImage lower = screenDrawing(shifted, later, 25);
    caretReader.awaitCaretBlink = [&] {
        useScreen(lower);
        return true;
    };
    useScreen(lower);
    const auto corrected = caretOf(shifted);
    ASSERT_TRUE(corrected);
    EXPECT_NEAR(corrected->top() - shiftedReported->top(), 25, 1);
}

// Another window covers part of what the check looks at: its drawing (here a bar as tall as a
// caret, at the caret's column a line higher, as a letter's stem of a window above would be) is
// not the field's, and a covered look corrects nothing by ink alone (the last verdict stands);
// the application's own caret, wholly in view, still places the line.
TEST_F(CaretDrawingCheckTest, WhereAnotherWindowCoversTheCaretsSurroundingsItsPixelsCorrectNothing)
{
    struct Case {
        const char* what;
        double drawnLower;                // where the application draws its text
        bool caretDrawn;                  // and its caret bar
        std::optional<double> verdictBefore; // an uncovered look before, drawn this much lower
        double expected;                  // how far the caret moves
    };
    const Case cases[] = {
        {"drawn where reported, a stem above in the covering window", 0, false, std::nullopt, 0},
        {"drawn where reported with its caret, a stem above", 0, true, std::nullopt, 0},
        {"drawn 5 px lower with its caret, a stem above", 5, true, std::nullopt, 5},
        {"drawn 25 px lower, covered: nothing new is trusted", 25, false, std::nullopt, 0},
        {"drawn 25 px lower, covered after an uncovered look found it", 25, false, 25.0, 25},
    };
    int n = 0;
    for (const Case& c : cases) {
        const QString text = QStringLiteral("one\nthree");
        SimElement& field = notes(QStringLiteral("com.example.Covered%1").arg(n++), text);
        caretReader.screenPixels = nullptr;
        caretReader.shownByApplication = nullptr;
        const auto reported = caretOf(field);
        ASSERT_TRUE(reported) << c.what;
        if (c.verdictBefore) {
            useScreen(screenDrawing(field, text, *c.verdictBefore));
            ASSERT_TRUE(caretOf(field)) << c.what;
        }
        // The covering window: from the top of the screen down to a few pixels above the caret's
        // line, with a caret-tall bar at the caret's column.
        const QRect cover(0, 0, 800, int(reported->top()) - 3);
        const QRectF bar(reported->left(), reported->top(), 1, reported->height());
        QImage screen = c.caretDrawn ? screenDrawing(field, text, c.drawnLower, false, bar) : screenDrawing(field, text, c.drawnLower);
        {
            QPainter painter(&screen);
            painter.fillRect(cover, Qt::white);
            painter.fillRect(QRectF(reported->left(), cover.bottom() - reported->height(), 2, reported->height()), Qt::black);
        }
        useScreen(screen);
        const qint32 pid = desk.elementRef(field).pid().value_or(0);
        caretReader.shownByApplication = [&, pid](const QRect& r, qint32 asked) -> std::optional<QRegion> {
            EXPECT_EQ(asked, pid);
            return QRegion(r) - QRegion(cover);
        };
        const auto checked = caretOf(field);
        ASSERT_TRUE(checked) << c.what;
        EXPECT_NEAR(checked->top() - reported->top(), c.expected, 1) << c.what;
    }
}

// A field that tells only the caret's line number (no character has a box): the estimate puts the
// line at the field's top plus a fixed pitch per line, where an application with a margin above
// its text, or taller lines, does not draw it. Where the caret ends the text and has something
// before it on its line, its line is the lowest one the field draws; elsewhere the estimate
// stands (and is told as one).
TEST_F(CaretDrawingCheckTest, AnEstimatedCaretThatEndsTheTextIsMovedOntoTheLowestDrawnLine)
{
    struct Case {
        const char* what;
        const char* text;
        qint64 caret;
        std::vector<int> drawnTops; // the tops of the lines drawn, 14 px of ink each
        bool dark;
        std::optional<int> expectedTop; // none: the estimate stands
    };
    const Case cases[] = {
        {"the only line, drawn 19 px below the field's top", "Once upon a time", 16, {119}, false, 119},
        {"the third line of three, 20 px apart", "one\ntwo\nthree", 13, {119, 139, 159}, false, 159},
        {"light text on dark", "one\ntwo\nthree", 13, {119, 139, 159}, true, 159},
        {"blanks after the caret", "one\ntwo \n\n", 7, {119, 139}, false, 139},
        {"text after the caret", "one\ntwo\nthree", 7, {119, 139, 159}, false, std::nullopt},
        {"nothing before the caret on its line", "one\n", 4, {119}, false, std::nullopt},
        {"nothing drawn", "one two", 7, {}, false, std::nullopt},
    };
    int n = 0;
    for (const Case& c : cases) {
        SimFieldSpec spec;
        spec.text = QString::fromLatin1(c.text);
        spec.frame = QRectF(100, 100, 400, 200);
        spec.quirks.noBoundsForRange = true;
        SimElement& field = desk.openField(QStringLiteral("com.example.E%1").arg(n), QStringLiteral("E%1").arg(n), spec);
        ++n;
        desk.setSelection(field, {c.caret, 0});
        QImage screen(800, 600, QImage::Format_RGB32);
        screen.fill(c.dark ? QColor(30, 30, 30) : Qt::white);
        {
            QPainter painter(&screen);
            for (const int top : c.drawnTops)
                painter.fillRect(QRect(110, top, 60, 14), c.dark ? QColor(230, 230, 230) : Qt::black);
        }
        useScreen(screen);
        const auto r = caretReader.getCursorBounds(desk.elementRef(field), c.caret, false);
        ASSERT_TRUE(r) << c.what;
        if (c.expectedTop) {
            EXPECT_EQ(r->second, CursorBoundsSource::derivedLine) << c.what;
            EXPECT_EQ(r->first.top(), *c.expectedTop) << c.what;
            EXPECT_EQ(r->first.height(), 14) << c.what;
        } else {
            EXPECT_EQ(r->second, CursorBoundsSource::lineNumberEstimate) << c.what;
        }
    }
}

// The program's own bubble shows just under the caret's line, and the user goes on to a new line
// under it: the lowest line seen is still the old one. The caret's line is the new one, a pitch
// (seen between the lines above) further down, not the old one the bubble keeps beside.
TEST_F(CaretDrawingCheckTest, ANewLineUnderAnotherWindowIsAPitchBelowTheLastLineSeenWhole)
{
    SimFieldSpec spec;
    spec.text = QStringLiteral("one\ntwo");
    spec.frame = QRectF(100, 100, 400, 200);
    spec.quirks.noBoundsForRange = true;
    SimElement& field = desk.openField(QStringLiteral("com.example.Under"), QStringLiteral("Under"), spec);
    desk.setSelection(field, {7, 0});
    const auto drawn = [](int lines) {
        QImage screen(800, 600, QImage::Format_RGB32);
        screen.fill(Qt::white);
        QPainter painter(&screen);
        for (int i = 0; i < lines; ++i)
            painter.fillRect(QRect(110, 119 + 20 * i, 60, 14), Qt::black);
        return screen;
    };
    std::optional<int> coveredFrom;
    caretReader.shownByApplication = [&](const QRect& r, qint32) {
        return coveredFrom ? QRegion(r) - QRegion(0, *coveredFrom, 800, 600) : QRegion(r);
    };
    // Two lines seen whole (the third is not drawn yet).
    useScreen(drawn(2));
    const auto whole = caretReader.getCursorBounds(desk.elementRef(field), 7, false);
    ASSERT_TRUE(whole && whole->second == CursorBoundsSource::derivedLine);
    EXPECT_EQ(whole->first.top(), 139);
    // The third line begun under a bubble that covers everything from row 149 down.
    desk.setText(field, QStringLiteral("one\ntwo\nthree"), qb::platform::TextRange{13, 0});
    useScreen(drawn(3));
    coveredFrom = 149;
    const auto under = caretReader.getCursorBounds(desk.elementRef(field), 13, false);
    ASSERT_TRUE(under && under->second == CursorBoundsSource::derivedLine);
    EXPECT_EQ(under->first.top(), 159);
}

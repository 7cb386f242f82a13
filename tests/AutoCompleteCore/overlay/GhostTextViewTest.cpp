#include "AutoCompleteCore/overlay/GhostTextGeometry.h"
#include "AutoCompleteCore/overlay/GhostTextView.h"

#include <gtest/gtest.h>

#include <QFontDatabase>
#include <QGlyphRun>
#include <QImage>
#include <QRawFont>
#include <QTextLayout>

#include <cmath>

using namespace qb::core;

TEST(GhostTextGeometry, IndentsAndVerticalRules)
{
    struct Tail {
        double head;
        double tail;
    };
    for (const Tail& t : {Tail{0, -4}, Tail{3, -4}, Tail{4, -4}, Tail{10, -10}, Tail{-7, -4}, Tail{NAN, -4}})
        EXPECT_EQ(ghost::tailIndent(t.head), t.tail) << t.head;
    EXPECT_EQ(ghost::clampIndent(-3), 0);
    EXPECT_EQ(ghost::clampIndent(INFINITY), 0);

    struct Vertical {
        std::optional<double> resolver, custom;
        double natural;
        std::optional<double> caret;
        double offset, spacing;
    };
    const Vertical cases[] = {
        {std::nullopt, 24, 17, std::nullopt, 3.5, 7},
        {std::nullopt, 24, 17, 18, 0, 7},
        {std::nullopt, 24, 17, 0, 3.5, 7}, // a zero caret height is no caret height
        {-1.5, 24, 17, 18, -1.5, 7},
        {0, 24, 17, std::nullopt, 3.5, 7}, // a resolver offset of exactly 0 counts as absent
        {std::nullopt, 17.6, 17, std::nullopt, 0, 0.6},
        {std::nullopt, 15, 17, std::nullopt, 0, 0},
        {std::nullopt, std::nullopt, 17, std::nullopt, 0, 0},
    };
    for (const Vertical& c : cases) {
        EXPECT_NEAR(ghost::verticalOffset(c.resolver, c.custom, c.natural, c.caret), c.offset, 1e-9);
        EXPECT_NEAR(ghost::lineSpacing(c.custom, c.natural), c.spacing, 1e-9);
    }
}

TEST(GhostTextGeometry, FadeStopsTable)
{
    struct Case {
        double view;
        std::optional<double> clip;
        bool suppressed;
        std::optional<std::pair<double, double>> stops;
    };
    const Case cases[] = {
        {120, 60, false, std::pair{0.2, 0.5}},
        {120, 60, true, std::pair{0.499, 0.5}},
        {120, 100, false, std::pair{0.5, 100.0 / 120}},
        {120, 30, false, std::pair{0.2, 0.25}},
        {120, 20, false, std::pair{1.0 / 6, 1.0 / 6}}, // the fade may not start below the cut
        {120, 15, false, std::nullopt},
        {15, std::nullopt, false, std::nullopt},
        {120, 200, false, std::pair{1.0, 1.0}}, // a clip below the view: no fade inside it
        {120, NAN, false, std::pair{80.0 / 120, 1.0}}, // a broken clip height falls back to the view
    };
    for (const Case& c : cases) {
        const auto stops = ghost::fadeStops(c.view, c.clip, c.suppressed);
        ASSERT_EQ(stops.has_value(), c.stops.has_value()) << c.clip.value_or(-1);
        if (stops) {
            EXPECT_NEAR(stops->fadeStart, c.stops->first, 1e-9) << c.clip.value_or(-1);
            EXPECT_NEAR(stops->cut, c.stops->second, 1e-9) << c.clip.value_or(-1);
        }
    }
}

namespace {

QFont testFont(double size)
{
    const QString family = QStringLiteral("DejaVu Sans");
    EXPECT_TRUE(QFontDatabase::families().contains(family)) << "fonts-dejavu-core is needed (scripts/bootstrap)";
    QFont f(family);
    f.setPointSizeF(size);
    return f;
}

// Leftmost column with ink in rows [top, bottom), or -1.
int firstInkColumn(const QImage& img, int top, int bottom)
{
    for (int x = 0; x < img.width(); ++x)
        for (int y = std::max(0, top); y < std::min(bottom, img.height()); ++y)
            if (qAlpha(img.pixel(x, y)) > 40)
                return x;
    return -1;
}

int lastInkRow(const QImage& img)
{
    for (int y = img.height() - 1; y >= 0; --y)
        for (int x = 0; x < img.width(); ++x)
            if (qAlpha(img.pixel(x, y)) > 0)
                return y;
    return -1;
}

int lastInkColumn(const QImage& img)
{
    for (int x = img.width() - 1; x >= 0; --x)
        for (int y = 0; y < img.height(); ++y)
            if (qAlpha(img.pixel(x, y)) > 0)
                return x;
    return -1;
}

struct Rendered {
    std::unique_ptr<OverlayViewController> controller = std::make_unique<OverlayViewController>();
    QImage render()
    {
        controller->view()->resize(400, 120);
        controller->view()->ensurePolished();
        QWidget* w = controller->view();
        w->setAttribute(Qt::WA_DontShowOnScreen);
        w->show();
        QImage img(w->size(), QImage::Format_ARGB32_Premultiplied);
        img.fill(Qt::transparent);
        w->render(&img, QPoint(), QRegion(), QWidget::DrawChildren);
        return img;
    }
};

} // namespace

TEST(GhostTextRendering, FirstLineStartsAtTheCaretAndContinuationAtThePadding)
{
    Rendered r;
    OverlayViewController::ShowInputs in;
    in.text = QStringLiteral("Hello wonderful world of ghostly continuation lines that wrap around");
    in.font = testFont(14);
    in.xOffset = 150;
    in.headIndent = 20;
    in.customLineHeight = 30;
    in.textColor = Qt::black;
    r.controller->configure(in);
    r.controller->view()->resize(400, 120);
    GhostTextView* ghost = r.controller->ghostTextView();
    ghost->updateTextStorage();
    ASSERT_GE(ghost->lineCount(), 2);
    const QImage img = r.render();

    const QRectF first = ghost->lineRect(0);
    const QRectF second = ghost->lineRect(1);
    EXPECT_NEAR(second.top() - first.top(), 30, 0.01); // one custom line height apart
    // The ink of the first line starts at the first-line indent (a capital's side bearing is a
    // pixel or two), the second line's at the head indent.
    const int firstInk = firstInkColumn(img, int(first.top()), int(first.bottom()));
    EXPECT_GE(firstInk, 150);
    EXPECT_LE(firstInk, 153);
    const int secondInk = firstInkColumn(img, int(second.top() + 2), int(second.bottom()));
    EXPECT_GE(secondInk, 20);
    EXPECT_LE(secondInk, 24);
    // Continuation lines keep clear of the right edge by the head indent.
    for (int i = 1; i < ghost->lineCount(); ++i)
        EXPECT_LE(ghost->lineRect(i).right(), 400 - 20 + 0.01);
}

TEST(GhostTextRendering, NothingShowsBelowTheClipHeight)
{
    for (bool suppressed : {false, true}) {
        Rendered r;
        OverlayViewController::ShowInputs in;
        in.text = QString(QStringLiteral("many words that wrap onto several lines ")).repeated(6);
        in.font = testFont(14);
        in.xOffset = 10;
        in.textColor = Qt::black;
        in.fadeSuppressed = suppressed;
        r.controller->configure(in);
        r.controller->ghostTextView()->setClipHeight(50);
        const QImage img = r.render();
        ASSERT_GE(r.controller->ghostTextView()->lineCount(), 4);
        const int last = lastInkRow(img);
        EXPECT_GE(last, 30) << "text above the clip still shows";
        EXPECT_LT(last, 50) << "suppressed=" << suppressed;
    }
}

TEST(GhostTextRendering, EmptyTextDrawsNothingAndKeepsIndents)
{
    Rendered r;
    OverlayViewController::ShowInputs in;
    in.text = QStringLiteral("abc");
    in.font = testFont(14);
    in.xOffset = 40;
    in.headIndent = 12;
    in.customLineHeight = 22;
    in.textColor = Qt::black;
    r.controller->configure(in);
    GhostTextView* ghost = r.controller->ghostTextView();
    ghost->clear();
    EXPECT_EQ(lastInkRow(r.render()), -1);
    EXPECT_EQ(ghost->currentFirstLineIndent, 40);
    EXPECT_EQ(ghost->currentTailIndent, -12);
    EXPECT_EQ(ghost->customLineHeight, std::nullopt);
    r.controller->updateIndents(-5, 3);
    EXPECT_EQ(ghost->currentFirstLineIndent, 0);
    EXPECT_EQ(ghost->currentTailIndent, -4);
}

TEST(GhostTextRendering, AWordThatDoesNotFitAfterTheCaretStartsTheNextLine)
{
    Rendered r;
    OverlayViewController::ShowInputs in;
    in.text = QStringLiteral(" jumps over the lazy dog");
    in.font = testFont(14);
    in.xOffset = 370; // 400 wide view, 4 pt tail: 26 pt left after the caret
    in.customLineHeight = 24;
    in.textColor = Qt::black;
    r.controller->configure(in);
    const QImage img = r.render(); // lays the view out at 400 x 120
    GhostTextView* ghost = r.controller->ghostTextView();
    ASSERT_EQ(ghost->width(), 400);
    ASSERT_EQ(ghost->lineCount(), 1);
    EXPECT_NEAR(ghost->lineRect(0).top(), 24, 0.01);
    EXPECT_EQ(ghost->lineRect(0).left(), 0);
    EXPECT_EQ(firstInkColumn(img, 0, 24), -1); // nothing at the caret
    const int ink = firstInkColumn(img, 24, 48);
    EXPECT_GE(ink, 0);
    EXPECT_LE(ink, 3);
}

// The fit rule a one-line field relies on says "one line" exactly when the view lays the ghost out
// on one line, whatever the kerning, weight and indents.
TEST(GhostTextRendering, TheFitRuleAgreesWithTheLayout)
{
    struct Case {
        const char* text;
        double xOffset, headIndent;
        std::optional<double> kern;
        bool bold;
    };
    const Case cases[] = {
        {" now", 300, 0, std::nullopt, false},
        {" jumps over", 300, 0, std::nullopt, false},
        {" jumps over", 300, 0, 1.5, false},
        {" jumps over", 300, 12, std::nullopt, true},
        {" a", 385, 0, std::nullopt, false},
        {" the quick brown fox jumps over the lazy dog", 10, 8, std::nullopt, false},
        {"nospacesatallinthisverylongwordthatrunsonandon", 200, 0, std::nullopt, false},
        {" two\nlines", 10, 0, std::nullopt, false},
    };
    for (const Case& c : cases) {
        Rendered r;
        OverlayViewController::ShowInputs in;
        in.text = QString::fromUtf8(c.text);
        in.font = testFont(14);
        in.xOffset = c.xOffset;
        in.headIndent = c.headIndent;
        in.kern = c.kern;
        in.bold = c.bold;
        in.textColor = Qt::black;
        r.controller->configure(in);
        r.render(); // lays the view out at 400 x 120
        GhostTextView* ghost = r.controller->ghostTextView();
        // On one line and inside the view: a word longer than the line runs past its end.
        const bool oneLine = ghost->lineCount() == 1 && ghost->lineRect(0).top() == 0
            && ghost->lineRect(0).right() <= 400 - std::max(4.0, c.headIndent) + 0.5 && !in.text.contains(QLatin1Char('\n'));
        EXPECT_EQ(ghost::fitsFirstLine(ghost->unwrappedWidth(), in.text.contains(QLatin1Char('\n')), c.xOffset, 400, c.headIndent),
                  oneLine)
            << c.text;
    }
}

// A one-line field's ghost is laid out on the caret's line alone: what fits there is drawn in
// full, what does not is cut before the right edge, and no line goes below it, whatever the text
// (long words, a line break, a first word too long for the room left).
TEST(GhostTextRendering, AOneLineFieldsGhostNeverTakesASecondLine)
{
    struct Case {
        const char* text;
        double xOffset;
        bool whole; // fits, so laid out in full
    };
    const Case cases[] = {
        {" now", 300, true},
        {" the quick brown fox jumps over the lazy dog", 200, false},
        {" nospacesatallinthisverylongwordthatrunsonandonandon", 200, false},
        {" a\nsecond line", 100, false},
        {" wonderful", 385, false},
    };
    for (const Case& c : cases) {
        Rendered r;
        OverlayViewController::ShowInputs in;
        in.text = QString::fromUtf8(c.text);
        in.font = testFont(14);
        in.xOffset = c.xOffset;
        in.textColor = Qt::black;
        in.oneLineField = true;
        r.controller->containerWidth = 400;
        r.controller->configure(in);
        const QImage img = r.render(); // lays the view out at 400 x 120
        const GhostTextView* ghost = r.controller->ghostTextView();
        EXPECT_EQ(r.controller->fitsOneLine(), c.whole) << c.text;
        ASSERT_EQ(ghost->lineCount(), 1) << c.text;
        const QRectF line = ghost->lineRect(0);
        EXPECT_EQ(line.top(), 0) << c.text;
        // Nothing is drawn below the caret's line, nor past the right edge (4 pt in).
        EXPECT_LE(lastInkRow(img), int(std::ceil(line.bottom()))) << c.text;
        EXPECT_LE(lastInkColumn(img), 396) << c.text;
        if (c.whole) {
            EXPECT_GE(line.right(), c.xOffset + ghost->unwrappedWidth() - 0.5) << c.text;
        }
    }
}

// A field that shapes with HarfBuzz (GTK, the browsers) lays a colour emoji out at its font's
// advance: Noto Color Emoji's is 2550/2048 em, wider than this toolkit's bitmap layout. With the
// switch set, each emoji adds exactly that advance, and the field's tracking still applies to it;
// without it, nothing changes. Text without emoji is never touched.
TEST(GhostTextRendering, EmojiTakeTheirFontAdvanceWhereTheFieldDoes)
{
    ASSERT_TRUE(QFontDatabase::families().contains(QStringLiteral("Noto Color Emoji")))
        << "fonts-noto-color-emoji is needed (scripts/bootstrap)";
    QFont font(QStringLiteral("DejaVu Sans Mono"));
    font.setPixelSize(13);
    const double emojiAdvance = 2550.0 / 2048.0 * 13;
    const auto width = [&](const char* text, bool atFontAdvance, std::optional<double> kern) {
        Rendered r;
        OverlayViewController::ShowInputs in;
        in.text = QString::fromUtf8(text);
        in.font = font;
        in.kern = kern;
        in.textColor = Qt::black;
        in.emojiAtFontAdvance = atFontAdvance;
        r.controller->configure(in);
        return r.controller->ghostTextView()->unwrappedWidth();
    };
    for (const std::optional<double> kern : {std::optional<double>(), std::optional<double>(0.5)}) {
        const double tracking = kern.value_or(0);
        const double letters = width("  and ", true, kern); // the text with the two emoji left out
        EXPECT_NEAR(width(" 🙂 and 🎉", true, kern) - letters, 2 * (emojiAdvance + tracking), 0.05);
        EXPECT_NEAR(width(" 👍🏽 and 🇫🇷", true, kern) - letters, 2 * (emojiAdvance + tracking), 0.05);
        EXPECT_LT(width(" 🙂 and 🎉", false, kern) - letters, 2 * (emojiAdvance + tracking) - 1);
        EXPECT_DOUBLE_EQ(width(" café — naïve", true, kern), width(" café — naïve", false, kern));
    }
}

// An application that scales a colour emoji's bitmap strike by the strike's ppem (Noto Color
// Emoji: 109 ppem, 128 rows from ascender to descender) draws it 128/109 as large as this toolkit,
// which scales those 128 rows to the em. With the rule set the ghost's emoji ink grows by that
// ratio about the glyph's origin on the baseline: taller and reaching further right, its left
// edge and its bottom (a few rows below the baseline) nearly where they were; the layout's
// width is unchanged, and text without emoji is drawn exactly as without the rule.
TEST(GhostTextRendering, EmojiDrawnAtTheirStrikesPpemWhereTheFieldDoes)
{
    ASSERT_TRUE(QFontDatabase::families().contains(QStringLiteral("Noto Color Emoji")))
        << "fonts-noto-color-emoji is needed (scripts/bootstrap)";
    struct Case {
        const char* text;
        double points;
        bool emoji;
    };
    const Case cases[] = {
        {"🙂", 12, true},
        {" 🙂 and 🎉", 12, true},
        {"🎉", 18, true},
        {" café — naïve", 12, false},
    };
    const double ratio = 128.0 / 109.0;
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.text) + " at " + std::to_string(c.points) + " pt");
        const auto draw = [&](bool strikeAtEm, double* width) {
            Rendered r;
            OverlayViewController::ShowInputs in;
            in.text = QString::fromUtf8(c.text);
            in.font = testFont(c.points);
            in.textColor = Qt::black;
            in.emojiAtFontAdvance = true;
            in.emojiStrikeAtEm = strikeAtEm;
            in.customLineHeight = 40;
            r.controller->configure(in);
            *width = r.controller->ghostTextView()->unwrappedWidth();
            return r.render().convertToFormat(QImage::Format_ARGB32);
        };
        double plainWidth = 0, grownWidth = 0;
        const QImage plain = draw(false, &plainWidth);
        const QImage grown = draw(true, &grownWidth);
        EXPECT_DOUBLE_EQ(grownWidth, plainWidth);
        if (!c.emoji) {
            EXPECT_EQ(grown, plain);
            continue;
        }
        const auto inkBox = [](const QImage& img) {
            QRect box;
            for (int y = 0; y < img.height(); ++y)
                for (int x = 0; x < img.width(); ++x)
                    if (qAlpha(img.pixel(x, y)) > 0)
                        box |= QRect(x, y, 1, 1);
            return box;
        };
        const QRect before = inkBox(plain);
        const QRect after = inkBox(grown);
        ASSERT_FALSE(before.isEmpty());
        EXPECT_NEAR(after.height(), before.height() * ratio, 1.5);
        EXPECT_LE(std::abs(after.bottom() - before.bottom()), 1);
        EXPECT_LE(std::abs(after.left() - before.left()), 1);
        EXPECT_GE(after.right() - before.right(), 2);
    }
}

// An application with a face of its own for East Asian text (LibreOffice: 10.5 pt beside a 12 pt
// Western face) draws it at that size: the ghost lays the East Asian run, and the spaces and
// punctuation that follow it, out at the scaled size, so the run is as wide as the same text in
// the smaller font; the Western text before and after keeps its size. At scale 1 nothing changes.
TEST(GhostTextRendering, EastAsianTextTakesTheApplicationsAsianSize)
{
    QFont font(QStringLiteral("DejaVu Serif"));
    font.setPointSizeF(12);
    QFont asian = font;
    asian.setPointSizeF(10.5);
    const auto width = [](const QString& text, const QFont& f, double scale) {
        Rendered r;
        OverlayViewController::ShowInputs in;
        in.text = text;
        in.font = f;
        in.textColor = Qt::black;
        in.eastAsianScale = scale;
        r.controller->configure(in);
        return r.controller->ghostTextView()->unwrappedWidth();
    };
    const QString cjk = QString::fromUtf8("日本語のテキスト、");
    const QString western = QStringLiteral(" and so");
    EXPECT_NEAR(width(cjk, font, 10.5 / 12), width(cjk, asian, 1), 0.05);
    EXPECT_GT(width(cjk, font, 1) - width(cjk, asian, 1), 8) << "the case shows no difference";
    EXPECT_NEAR(width(western + cjk + western, font, 10.5 / 12),
                width(western, font, 1) + width(cjk, asian, 1) + width(western.mid(1), font, 1) + width(QStringLiteral(" "), asian, 1),
                0.05);
    EXPECT_DOUBLE_EQ(width(QString::fromUtf8(" café — naïve"), font, 10.5 / 12), width(QString::fromUtf8(" café — naïve"), font, 1));
}

// The toolkits fall back per glyph: an emoji comes from the colour emoji face and the text after
// it stays in the field's own face. The ghost draws that way in every drawing variant (bold,
// tracking, unantialiased on an opaque backdrop, emoji at their font advance): each glyph run
// that is not the emoji is in the field's face, and the letters are exactly as wide as that face
// lays them out alone, so the ghost's measured advance is the field's.
TEST(GhostTextRendering, TextAfterAnEmojiStaysInTheFieldsFace)
{
    ASSERT_TRUE(QFontDatabase::families().contains(QStringLiteral("Noto Color Emoji")))
        << "fonts-noto-color-emoji is needed (scripts/bootstrap)";
    struct Variant {
        const char* name;
        bool bold;
        std::optional<double> kern;
        bool opaque;
        bool emojiAtFontAdvance;
    };
    const Variant variants[] = {
        {"plain", false, std::nullopt, false, false},
        {"bold, emoji at their font advance", true, std::nullopt, false, true},
        {"tracking, opaque backdrop", false, 0.5, true, false},
    };
    const QString text = QString::fromUtf8(" 👍 done");
    const QString letters = QStringLiteral("  done"); // the same text with the emoji left out
    for (const char* family : {"DejaVu Sans Mono", "DejaVu Serif"}) {
        ASSERT_TRUE(QFontDatabase::families().contains(QString::fromLatin1(family))) << family << " is needed (fonts-dejavu)";
        QFont font{QString::fromLatin1(family)};
        font.setPixelSize(13);
        for (const Variant& v : variants) {
            SCOPED_TRACE(std::string(family) + ", " + v.name);
            const auto show = [&](const QString& t) {
                auto r = std::make_unique<Rendered>();
                GhostTextView* ghost = r->controller->ghostTextView();
                if (v.opaque)
                    ghost->opaqueBackdrop = QColor(Qt::white);
                OverlayViewController::ShowInputs in;
                in.text = t;
                in.font = font;
                in.bold = v.bold;
                in.kern = v.kern;
                in.textColor = Qt::black;
                in.emojiAtFontAdvance = v.emojiAtFontAdvance;
                r->controller->configure(in);
                return r;
            };
            const auto shown = show(text);
            const QList<QGlyphRun> runs = shown->controller->ghostTextView()->glyphRuns();
            qsizetype inFace = 0;
            qsizetype elsewhere = 0;
            for (const QGlyphRun& run : runs) {
                if (run.rawFont().familyName() == QLatin1String(family))
                    inFace += run.glyphIndexes().size();
                else
                    elsewhere += run.glyphIndexes().size();
            }
            EXPECT_EQ(inFace, letters.size()) << "the spaces and letters are not all drawn in " << family;
            EXPECT_EQ(elsewhere, 1) << "only the emoji comes from a fallback face";

            // The letters' advance as the field's face lays them out on their own.
            QFont face = font;
            face.setBold(v.bold);
            if (v.kern)
                face.setLetterSpacing(QFont::AbsoluteSpacing, *v.kern);
            QTextLayout alone(letters, face);
            QTextOption option;
            option.setUseDesignMetrics(true);
            alone.setTextOption(option);
            alone.beginLayout();
            QTextLine line = alone.createLine();
            line.setLineWidth(1e6);
            alone.endLayout();
            const double emoji = show(QString::fromUtf8("👍"))->controller->ghostTextView()->unwrappedWidth();
            EXPECT_NEAR(shown->controller->ghostTextView()->unwrappedWidth() - emoji, line.naturalTextWidth(), 0.05);
        }
    }
}

// Without translucency the panel is shaped to every pixel the ghost inks, and a pixel of partial
// alpha shows over black: a dark fringe. On an opaque backdrop every pixel the ghost draws, the
// colour emoji's edges as well as the letters, is either untouched or opaque, flattened onto the
// backdrop.
TEST(GhostTextRendering, OnAnOpaqueBackdropEveryDrawnPixelIsOpaque)
{
    ASSERT_TRUE(QFontDatabase::families().contains(QStringLiteral("Noto Color Emoji")))
        << "fonts-noto-color-emoji is needed (scripts/bootstrap)";
    for (const char* text : {" café — naïve", " 👍 done", " 🙂 and 🎉"}) {
        Rendered r;
        r.controller->ghostTextView()->opaqueBackdrop = QColor(Qt::white);
        OverlayViewController::ShowInputs in;
        in.text = QString::fromUtf8(text);
        in.font = testFont(13);
        in.textColor = QColor(128, 128, 128, 128);
        in.emojiAtFontAdvance = true;
        r.controller->configure(in);
        const QImage img = r.render().convertToFormat(QImage::Format_ARGB32);
        int inked = 0;
        int partial = 0;
        for (int y = 0; y < img.height(); ++y)
            for (int x = 0; x < img.width(); ++x) {
                const int a = qAlpha(img.pixel(x, y));
                inked += a > 0;
                partial += a > 0 && a < 255;
            }
        EXPECT_GT(inked, 50) << text;
        EXPECT_EQ(partial, 0) << text << ": pixels of partial alpha";
    }
}

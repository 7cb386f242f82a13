// The four-method caret chain and the Gecko height correction, on simulated fields that answer
// each method in their own way.
#include "FieldReadingFixture.h"

#include "Base/log/Logger.h"

using namespace qb::platform;
using namespace qb::platform::sim;
using namespace qb::core;
using qb::test::FieldReadingFixture;

namespace {

constexpr double kCharacter = 7.8; // 13 pt
constexpr double kLine = 17;

class CursorBoundsReaderTest : public FieldReadingFixture {
protected:
    SimElement& webArea(const QString& bundle, const QString& text, SimFieldQuirks quirks = {})
    {
        SimFieldSpec s;
        s.role = QStringLiteral("AXWebArea");
        s.text = text;
        s.frame = QRectF(100, 100, 400, 200);
        s.quirks = quirks;
        return desk.openField(bundle, bundle.section(QLatin1Char('.'), -1), s);
    }

    std::optional<std::pair<QRectF, CursorBoundsSource>> read(const SimElement& field, bool gecko = false)
    {
        return caretReader.getCursorBounds(desk.elementRef(field), field.state.selection.location, gecko);
    }
};

void expectCaret(const std::optional<std::pair<QRectF, CursorBoundsSource>>& actual, QRectF rect,
                 CursorBoundsSource source)
{
    ASSERT_TRUE(actual.has_value());
    EXPECT_EQ(actual->second, source);
    EXPECT_NEAR(actual->first.x(), rect.x(), 1e-6);
    EXPECT_NEAR(actual->first.y(), rect.y(), 1e-6);
    EXPECT_NEAR(actual->first.width(), rect.width(), 1e-6);
    EXPECT_NEAR(actual->first.height(), rect.height(), 1e-6);
}

} // namespace

TEST_F(CursorBoundsReaderTest, MethodChain)
{
    const double x2 = 104 + 2 * kCharacter; // after "ab"
    // The caret as the text markers report it: narrow, returned unchanged.
    expectCaret(read(webArea(QStringLiteral("com.example.A"), QStringLiteral("ab"))), QRectF(x2, 103, 0, kLine),
                CursorBoundsSource::textMarkerCaret);
    // A point: a 2 × 18 caret there.
    SimFieldQuirks point;
    point.markerCaretAsPoint = true;
    expectCaret(read(webArea(QStringLiteral("com.example.B"), QStringLiteral("ab"), point)), QRectF(x2, 103, 2, 18),
                CursorBoundsSource::textMarkerCaret);
    // The whole line box: a 2 pt caret at its left edge.
    SimFieldQuirks box;
    box.markerCaretAsLineBox = true;
    expectCaret(read(webArea(QStringLiteral("com.example.C"), QStringLiteral("ab"), box)), QRectF(104, 103, 2, kLine),
                CursorBoundsSource::textMarkerLineBox);
    // No height: the character bounds decide (right edge of the character before the caret).
    SimFieldQuirks flat;
    flat.markerCaretHeight = 0;
    expectCaret(read(webArea(QStringLiteral("com.example.D"), QStringLiteral("ab"), flat)), QRectF(x2 - 1, 103, 2, kLine),
                CursorBoundsSource::boundsForRange);

    // A native field without text markers, caret at 0: the left edge of the first character.
    SimFieldSpec native;
    native.text = QStringLiteral("hello");
    native.frame = QRectF(100, 100, 400, 200);
    SimElement& field = desk.openField(QStringLiteral("com.example.E"), QStringLiteral("E"), native);
    desk.setSelection(field, {0, 0});
    expectCaret(read(field), QRectF(104, 103, 2, kLine), CursorBoundsSource::boundsForRange);

    // An empty field answering only its line number: frame.x + 8 on the estimated line.
    SimFieldSpec estimate;
    estimate.frame = QRectF(100, 100, 400, 200);
    estimate.quirks.noBoundsForRange = true;
    expectCaret(read(desk.openField(QStringLiteral("com.example.F"), QStringLiteral("F"), estimate)),
                QRectF(108, 100, 2, 16.52), CursorBoundsSource::lineNumberEstimate);

    // Off-screen geometry (x = −32000) is ignored by both the character bounds and the estimate.
    SimFieldSpec hidden;
    hidden.text = QStringLiteral("hello");
    hidden.frame = QRectF(-32000, 100, 400, 200);
    EXPECT_FALSE(read(desk.openField(QStringLiteral("com.example.G"), QStringLiteral("G"), hidden)).has_value());
}

// A field that reports every character at its first line's height: past a line break its
// rectangle is not the caret's. The caret is put on its own line, from the line number and the
// first line's height, exactly where an honest field with the same text reports it; where that
// line would lie outside the field (scrolled away, or lines not as tall as the first), there is
// no caret rather than one over other text.
TEST_F(CursorBoundsReaderTest, ACharacterRectangleOffTheCaretsLineIsMovedOntoItOrNoCaret)
{
    struct Case {
        const char* what;
        QString text;
        QRectF frame;
        std::optional<CursorBoundsSource> expected; // none: no caret
    };
    const QRectF tall(100, 100, 400, 200);
    const QString manyLines = QStringLiteral("a\n").repeated(14) + QStringLiteral("end");
    const Case cases[] = {
        {"first line", QStringLiteral("one two"), tall, CursorBoundsSource::boundsForRange},
        {"second line", QStringLiteral("one\ntwo"), tall, CursorBoundsSource::derivedLine},
        {"third line, below an empty one", QStringLiteral("one\n\nthree"), tall, CursorBoundsSource::derivedLine},
        {"line breaks as CR LF", QStringLiteral("one\r\n\r\nthree"), tall, CursorBoundsSource::derivedLine},
        {"a line below the field's bottom", manyLines, tall, std::nullopt},
        {"a field too short for the second line", QStringLiteral("one\ntwo"), QRectF(100, 100, 400, 24), std::nullopt},
    };
    int n = 0;
    for (const Case& c : cases) {
        const auto open = [&](bool firstLineQuirk) -> SimElement& {
            SimFieldSpec spec;
            spec.text = c.text;
            spec.frame = c.frame;
            spec.quirks.boundsAtFirstLine = firstLineQuirk;
            const QString bundle = QStringLiteral("com.example.L%1").arg(n++);
            return desk.openField(bundle, bundle, spec);
        };
        const auto honest = read(open(false));
        const auto caret = read(open(true));
        ASSERT_EQ(caret.has_value(), c.expected.has_value()) << c.what;
        if (!caret)
            continue;
        EXPECT_EQ(caret->second, *c.expected) << c.what;
        ASSERT_TRUE(honest) << c.what;
        EXPECT_EQ(caret->first, honest->first) << c.what << ": not on the line where the field draws the caret";
    }
}

TEST_F(CursorBoundsReaderTest, GeckoCaretHeightCorrection)
{
    const QString firefox = QStringLiteral("org.mozilla.firefox");
    SimFieldQuirks tall;
    tall.markerCaretHeight = 40;
    SimElement& field = webArea(firefox, QStringLiteral("ab"), tall);
    const double x2 = 104 + 2 * kCharacter;
    const double lineBottom = 103 + kLine;

    // The glyph before the caret stands on the caret's line: its vertical extent wins.
    expectCaret(read(field, true), QRectF(x2, 103, 0, kLine), CursorBoundsSource::textMarkerCaret);
    EXPECT_DOUBLE_EQ(caretReader.referenceCaretHeight(), kLine);
    // Without Gecko the raw caret is returned.
    expectCaret(read(field, false), QRectF(x2, lineBottom - 40, 0, 40), CursorBoundsSource::textMarkerCaret);

    // No glyph beside the caret (empty text): the reference bounds the height, bottom kept.
    desk.setText(field, QString());
    const double x0 = 104;
    expectCaret(read(field, true), QRectF(x0, lineBottom - kLine, 0, kLine), CursorBoundsSource::textMarkerCaret);
    field.quirks.markerCaretHeight = 20; // not above 1.3 × 17
    expectCaret(read(field, true), QRectF(x0, lineBottom - 20, 0, 20), CursorBoundsSource::textMarkerCaret);
    field.quirks.markerCaretHeight = 4; // implausibly short
    expectCaret(read(field, true), QRectF(x0, lineBottom - kLine, 0, kLine), CursorBoundsSource::textMarkerCaret);
    EXPECT_DOUBLE_EQ(caretReader.referenceCaretHeight(), kLine);

    // Another element starts its reference afresh from its own caret.
    SimFieldQuirks thirty;
    thirty.markerCaretHeight = 30;
    SimElement& other = webArea(QStringLiteral("org.mozilla.firefoxdeveloperedition"), QString(), thirty);
    expectCaret(read(other, true), QRectF(x0, lineBottom - 30, 0, 30), CursorBoundsSource::textMarkerCaret);
    EXPECT_DOUBLE_EQ(caretReader.referenceCaretHeight(), 30);
}

TEST_F(CursorBoundsReaderTest, FirstLineAndFirstCharacterByTextMarkers)
{
    SimFieldQuirks inset;
    inset.textInset = 6;
    SimElement& field = webArea(QStringLiteral("com.example.H"), QStringLiteral("hello\nworld"), inset);
    const auto element = desk.elementRef(field);
    const auto line = caretReader.firstLineTextMarkerBounds(element);
    ASSERT_TRUE(line.has_value());
    EXPECT_DOUBLE_EQ(line->x(), 106);
    EXPECT_DOUBLE_EQ(line->height(), kLine);
    const auto first = caretReader.firstCharacterTextMarkerBounds(element);
    ASSERT_TRUE(first.has_value());
    EXPECT_DOUBLE_EQ(first->x(), 106);
    EXPECT_DOUBLE_EQ(first->width(), kCharacter);
    // A native field has no text markers.
    SimFieldSpec native;
    native.text = QStringLiteral("hello");
    EXPECT_FALSE(caretReader.firstLineTextMarkerBounds(
        desk.elementRef(desk.openField(QStringLiteral("com.example.I"), QStringLiteral("I"), native))).has_value());
}

namespace {
QStringList g_diag;
void captureDiag(const QByteArray& line) { g_diag << QString::fromUtf8(line).trimmed(); }
} // namespace

TEST_F(CursorBoundsReaderTest, DiagnosticLinesNameTheMethod)
{
    SimFieldQuirks box;
    box.markerCaretAsLineBox = true;
    SimElement& plain = webArea(QStringLiteral("com.example.A"), QStringLiteral("ab"));
    SimElement& wide = webArea(QStringLiteral("com.example.B"), QStringLiteral("ab"), box);
    SimFieldQuirks tall;
    tall.markerCaretHeight = 40;
    SimElement& gecko = webArea(QStringLiteral("org.mozilla.firefox"), QStringLiteral("ab"), tall);

    read(plain); // nothing is written while the switch is off
    qb::base::Logger::setSinkForTesting(captureDiag);
    g_diag.clear();
    read(plain);
    EXPECT_TRUE(g_diag.isEmpty());
    qb::base::Logger::cursorDiagEnabled = true;
    read(plain);
    read(wide);
    read(gecko, true);
    qb::base::Logger::cursorDiagEnabled = false;
    qb::base::Logger::setSinkForTesting(nullptr);

    ASSERT_EQ(g_diag.size(), 4);
    EXPECT_TRUE(g_diag[0].endsWith(QStringLiteral("getCursorBounds method=textmarker branch=narrow-caret raw=(119.6,103.0 0.0x17.0)")))
        << g_diag[0].toStdString();
    EXPECT_TRUE(g_diag[1].endsWith(
        QStringLiteral("getCursorBounds method=textmarker branch=WIDE-linebox raw=(104.0,103.0 392.0x17.0) used=(104.0,103.0 2.0x17.0)")))
        << g_diag[1].toStdString();
    EXPECT_TRUE(g_diag[2].endsWith(QStringLiteral("geckoCaret path=glyph glyph=(111.8,103.0 7.8x17.0) → (119.6,103.0 0.0x17.0)")))
        << g_diag[2].toStdString();
    EXPECT_TRUE(g_diag[3].endsWith(
        QStringLiteral("getCursorBounds method=textmarker branch=narrow-caret raw=(119.6,80.0 0.0x40.0) → (119.6,103.0 0.0x17.0)")))
        << g_diag[3].toStdString();
}

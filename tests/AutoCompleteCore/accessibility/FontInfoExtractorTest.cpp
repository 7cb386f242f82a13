// The font reader over the five shapes in which applications hand out their fonts.
#include "FieldReadingFixture.h"

#include "Base/log/Logger.h"
#include "Platform/AccessibilityFonts.h"

using namespace qb::platform;
using namespace qb::platform::sim;
using namespace qb::core;
using qb::test::FieldReadingFixture;

namespace {

class FontInfoExtractorTest : public FieldReadingFixture {
protected:
    std::optional<FontInfo> fontOf(const SimFont& font, const QString& text = QStringLiteral("abc"),
                                   const QString& role = QStringLiteral("AXTextArea"), bool measureAdvance = false)
    {
        SimFieldSpec s;
        s.role = role;
        s.text = text;
        s.font = font;
        SimElement& field = desk.openField(QStringLiteral("com.example.Notes"), QStringLiteral("Notes"), s);
        return fontReader.extractFontInfo(desk.elementRef(field), field.state.selection.location,
                                          field.state.text.size(), measureAdvance);
    }
};

SimFont shaped(SimFontShape shape, const char* name, double size = 13, bool bold = false, bool italic = false)
{
    SimFont f;
    f.shape = shape;
    f.name = QString::fromUtf8(name);
    f.family = f.name;
    f.size = size;
    f.bold = bold;
    f.italic = italic;
    return f;
}

} // namespace

TEST_F(FontInfoExtractorTest, FiveShapes)
{
    fonts.add(QStringLiteral("Courier"), {QStringLiteral("Courier"), false, false, true});

    // The AXFont dictionary.
    auto f = fontOf(shaped(SimFontShape::axFontDictionary, "Helvetica", 13, true));
    ASSERT_TRUE(f.has_value());
    EXPECT_EQ(f->fontName, QStringLiteral("Helvetica"));
    EXPECT_EQ(f->familyName, QStringLiteral("Helvetica"));
    EXPECT_DOUBLE_EQ(f->pointSize, 13);
    EXPECT_TRUE(f->isBold);
    EXPECT_FALSE(f->sizeWasDefault);
    EXPECT_EQ(f->foregroundColor, QColor::fromRgbF(0, 0, 0, 1));

    // A platform font object, its traits and its colour.
    SimFont object = shaped(SimFontShape::fontObject, "Menlo", 11, false, true);
    object.color = Color{1, 0, 0, 1};
    f = fontOf(object);
    EXPECT_EQ(f->fontName, QStringLiteral("Menlo"));
    EXPECT_EQ(f->familyName, QStringLiteral("Menlo"));
    EXPECT_DOUBLE_EQ(f->pointSize, 11);
    EXPECT_FALSE(f->isBold);
    EXPECT_TRUE(f->isItalic);
    EXPECT_EQ(f->foregroundColor, QColor(Qt::red));

    // Only rich text: the font table names the font, no size is known.
    f = fontOf(shaped(SimFontShape::richTextOnly, "Helvetica", 15));
    EXPECT_EQ(f->fontName, QStringLiteral("Helvetica"));
    EXPECT_DOUBLE_EQ(f->pointSize, 13);
    EXPECT_TRUE(f->sizeWasDefault);
    EXPECT_FALSE(f->foregroundColor.has_value());

    // A text-engine font (its rich text uses the short table form, which names nothing); the
    // web-style weight adds bold.
    SimFont coreText = shaped(SimFontShape::coreTextFont, "Courier", 15, true);
    coreText.cssTraits = true;
    f = fontOf(coreText);
    EXPECT_EQ(f->fontName, QStringLiteral("Courier"));
    EXPECT_FALSE(f->nameWasDefault);
    EXPECT_DOUBLE_EQ(f->pointSize, 15);
    EXPECT_FALSE(f->sizeWasDefault);
    EXPECT_TRUE(f->isBold);

    // Only web-style attributes: the system UI font, bold and italic, default size.
    f = fontOf(shaped(SimFontShape::cssOnly, "ignored", 20, true, true));
    EXPECT_EQ(f->fontName, fonts.systemFamily);
    EXPECT_TRUE(f->nameWasDefault);
    EXPECT_FALSE(f->familyName.has_value());
    EXPECT_TRUE(f->isBold);
    EXPECT_TRUE(f->isItalic);
    EXPECT_TRUE(f->sizeWasDefault);
}

TEST_F(FontInfoExtractorTest, RangeChoiceAndPrecedence)
{
    // Caret at 0 of an empty field: nothing is read.
    ax.clear();
    EXPECT_FALSE(fontOf(SimFont{}, QString()).has_value());
    EXPECT_EQ(ax.readCount(QStringLiteral("AXAttributedStringForRange")), 0);

    // Caret at 0 of a non-empty field: the first character's font.
    SimFieldSpec s;
    s.text = QStringLiteral("abc");
    SimElement& field = desk.openField(QStringLiteral("com.example.Notes"), QStringLiteral("Notes"), s);
    desk.setSelection(field, {0, 0});
    EXPECT_TRUE(fontReader.extractFontInfo(desk.elementRef(field), 0, 3).has_value());

    // An AXFont dictionary without family or name beside a platform font: the font object wins.
    SimFont mixed;
    mixed.runAttributes = AccessibilityDictionary{
        {QStringLiteral("AXFont"), AccessibilityDictionary{{QStringLiteral("AXFontSize"), AccessibilityValue::integer(20)}}},
        {QStringLiteral("NSFont"), fontObjectValue(FontObject{QStringLiteral("Menlo"), 12, true, false})}};
    auto f = fontOf(mixed);
    EXPECT_EQ(f->fontName, QStringLiteral("Menlo"));
    EXPECT_DOUBLE_EQ(f->pointSize, 12);
    EXPECT_TRUE(f->isBold);

    // A value of the wrong kind under "AXFont" is no dictionary; nothing names a font.
    SimFont wrong;
    wrong.runAttributes = AccessibilityDictionary{{QStringLiteral("AXFont"), QStringLiteral("Helvetica 13")}};
    f = fontOf(wrong);
    EXPECT_EQ(f->fontName, fonts.systemFamily);
    EXPECT_TRUE(f->nameWasDefault);

    // The text-marker read never consults rich text.
    SimFont rich = shaped(SimFontShape::richTextOnly, "Helvetica");
    SimFieldSpec web;
    web.role = QStringLiteral("AXWebArea");
    web.text = QStringLiteral("abc");
    web.font = rich;
    SimElement& page = desk.openField(QStringLiteral("com.example.Web"), QStringLiteral("Web"), web);
    ax.clear();
    f = fontReader.extractFontInfoFromTextMarkers(desk.elementRef(page));
    EXPECT_EQ(f->fontName, fonts.systemFamily);
    EXPECT_TRUE(f->nameWasDefault);
    EXPECT_EQ(ax.readCount(QStringLiteral("AXRTFForRange")), 0);
    EXPECT_EQ(fontReader.extractFontInfo(desk.elementRef(page), 3, 3)->fontName, QStringLiteral("Helvetica"));
}

TEST(FontInfoExtractorRules, AXFontDictionary)
{
    using D = AccessibilityDictionary;
    struct Case {
        const char* name;
        D dictionary;
        std::optional<QString> fontName;
        double size;
        const char* sizeSource;
        bool bold, italic;
        const char* method;
    } cases[] = {
        {"visible name says bold",
         D{{QStringLiteral("AXFontFamily"), QStringLiteral("Helvetica Neue")},
           {QStringLiteral("AXFontName"), QStringLiteral("HelveticaNeue-Bold")},
           {QStringLiteral("AXFontSize"), AccessibilityValue::real(13)},
           {QStringLiteral("AXFontBold"), AccessibilityValue::integer(0)},
           {QStringLiteral("AXVisibleName"), QStringLiteral("Helvetica Neue Bold")}},
         QStringLiteral("Helvetica Neue"), 13, "AXFontSize(CGFloat)", true, false, "AXFontFamily"},
        {"no size", D{{QStringLiteral("AXFontName"), QStringLiteral("Menlo-Bd")}}, QStringLiteral("Menlo-Bd"), 13, "default",
         true, false, "AXFontName"},
        {"integer size, italic name", D{{QStringLiteral("AXFontName"), QStringLiteral("Georgia-Italic")},
                                        {QStringLiteral("AXFontSize"), AccessibilityValue::integer(18)}},
         QStringLiteral("Georgia-Italic"), 18, "AXFontSize(Int)", false, true, "AXFontName"},
        {"-Book is a regular weight", D{{QStringLiteral("AXFontName"), QStringLiteral("Avenir-Book")}},
         QStringLiteral("Avenir-Book"), 13, "default", false, false, "AXFontName"},
        {"-Black is heavy", D{{QStringLiteral("AXFontName"), QStringLiteral("Avenir-Black")}},
         QStringLiteral("Avenir-Black"), 13, "default", true, false, "AXFontName"},
        {"oblique visible name", D{{QStringLiteral("AXVisibleName"), QStringLiteral("Sans Oblique")}}, std::nullopt, 13,
         "default", false, true, "none"},
        {"flags", D{{QStringLiteral("AXFontFamily"), QStringLiteral("Plain")}, {QStringLiteral("AXFontBold"), AccessibilityValue::integer(1)},
                    {QStringLiteral("AXFontItalic"), AccessibilityValue::integer(1)}},
         QStringLiteral("Plain"), 13, "default", true, true, "AXFontFamily"},
        {"a size of another kind", D{{QStringLiteral("AXFontFamily"), QStringLiteral("Plain")},
                                     {QStringLiteral("AXFontSize"), QStringLiteral("13")}},
         QStringLiteral("Plain"), 13, "default", false, false, "AXFontFamily"},
    };
    for (const Case& c : cases) {
        const auto r = FontInfoExtractor::parseAXFontDictionary(c.dictionary);
        EXPECT_EQ(r.fontName, c.fontName) << c.name;
        EXPECT_DOUBLE_EQ(r.fontSize, c.size) << c.name;
        EXPECT_EQ(r.fontSizeSource, QString::fromLatin1(c.sizeSource)) << c.name;
        EXPECT_EQ(r.isBold, c.bold) << c.name;
        EXPECT_EQ(r.isItalic, c.italic) << c.name;
        EXPECT_EQ(r.extractionMethod, QString::fromLatin1(c.method)) << c.name;
    }
}

TEST(FontInfoExtractorRules, WebStyleAndRichText)
{
    const auto weight = [](AccessibilityValue v) {
        return FontInfoExtractor::cssWeightIsBold({{QStringLiteral("font-weight"), std::move(v)}});
    };
    EXPECT_TRUE(weight(AccessibilityValue::integer(700)));
    EXPECT_TRUE(weight(AccessibilityValue::real(600)));
    EXPECT_FALSE(weight(AccessibilityValue::real(599.5)));
    for (const char* bold : {"700", "+600", "bold", "Bolder"})
        EXPECT_TRUE(weight(QString::fromLatin1(bold))) << bold;
    for (const char* plain : {"500", "normal", "bolder-ish", "-700", "99999999999999999999", ""})
        EXPECT_FALSE(weight(QString::fromLatin1(plain))) << plain;
    EXPECT_FALSE(weight(true));
    EXPECT_FALSE(FontInfoExtractor::cssWeightIsBold({}));
    EXPECT_TRUE(FontInfoExtractor::cssStyleIsItalic({{QStringLiteral("font-style"), QStringLiteral("Oblique")}}));
    EXPECT_TRUE(FontInfoExtractor::cssStyleIsItalic({{QStringLiteral("font-style"), QStringLiteral("italic")}}));
    EXPECT_FALSE(FontInfoExtractor::cssStyleIsItalic({{QStringLiteral("font-style"), QStringLiteral("normal")}}));

    struct Case {
        const char* rtf;
        std::optional<QString> name;
    } cases[] = {
        {"{\\rtf1\\ansi{\\fonttbl{\\f0\\fnil\\fcharset0 Helvetica;}}\\f0 x}", QStringLiteral("Helvetica")},
        {"{\\rtf1{\\fonttbl{\\f0\\fswiss\\fcharset0 Helvetica Neue;}{\\f1 Menlo;}}}", QStringLiteral("Helvetica Neue")},
        {"{\\rtf1{\\fonttbl{\\f0\\fmodern Fira-Code;}}}", QStringLiteral("Fira-Code")},
        {"{\\rtf1\\ansi{\\fonttbl\\f0\\fswiss Helvetica;}\\f0 x}", std::nullopt}, // no inner brace
        {"{\\rtf1 no table}", std::nullopt},
        {"{\\rtf1{\\fonttbl{\\f1\\fnil Menlo;}}}", std::nullopt}, // no \f0 entry
    };
    for (const Case& c : cases)
        EXPECT_EQ(FontInfoExtractor::fontNameFromRTF(QString::fromLatin1(c.rtf)), c.name) << c.rtf;
}

namespace {
QStringList g_fontLines;
void captureFont(const QByteArray& line) { g_fontLines << QString::fromUtf8(line).trimmed(); }
} // namespace

TEST_F(FontInfoExtractorTest, GeometryDiagnosticsLineOncePerFont)
{
    SimFieldSpec s;
    s.text = QStringLiteral("abc");
    SimElement& field = desk.openField(QStringLiteral("com.example.Notes"), QStringLiteral("Notes"), s);
    const auto element = desk.elementRef(field);
    qb::base::Logger::geometryDiagEnabled = true;
    qb::base::Logger::setSinkForTesting(captureFont);
    g_fontLines.clear();
    fontReader.extractFontInfo(element, 3, 3);
    fontReader.extractFontInfo(element, 2, 3); // the same font: no second line
    field.font.bold = true;
    fontReader.extractFontInfo(element, 3, 3);
    fontReader.clearLoggedSignature();
    fontReader.extractFontInfo(element, 3, 3);
    qb::base::Logger::setSinkForTesting(nullptr);
    qb::base::Logger::geometryDiagEnabled = false;
    ASSERT_EQ(g_fontLines.size(), 3);
    EXPECT_TRUE(g_fontLines[0].endsWith(QStringLiteral(
        "[FONT-AX] Helvetica 13.0pt | bold=false | italic=false | method=AXFontFamily | sizeSource=AXFontSize(CGFloat) | family=Helvetica")))
        << g_fontLines[0].toStdString();
    EXPECT_TRUE(g_fontLines[1].contains(QStringLiteral("bold=true")));
    EXPECT_EQ(g_fontLines[2].mid(g_fontLines[2].indexOf(QStringLiteral("[FONT-AX]"))),
              g_fontLines[1].mid(g_fontLines[1].indexOf(QStringLiteral("[FONT-AX]"))));
}

namespace {

// A toolkit that draws each emoji, symbol and space next to one from a fallback face and reports
// that face for those characters, as GTK does; every other read passes through.
class FallbackFaceAccessibility final : public qb::test::ForwardingAccessibility {
public:
    explicit FallbackFaceAccessibility(Accessibility& inner) : ForwardingAccessibility(inner) {}
    AccessibilityResult<AccessibilityValue> parameterizedAttributeValue(const AccessibilityElement& e, const QString& a,
                                                                        const AccessibilityValue& p) override
    {
        auto value = m_inner.parameterizedAttributeValue(e, a, p);
        if (a != QLatin1String("AXAttributedStringForRange") || !value || !value->toAttributedString())
            return value;
        AttributedString s = *value->toAttributedString();
        const char32_t c = s.text.toUcs4().value(0);
        if (QChar::isLetterOrNumber(c) || QChar::isPunct(c))
            return value;
        for (auto& run : s.runs)
            run.attributes = {{QStringLiteral("AXFont"), AccessibilityDictionary{{QStringLiteral("AXFontFamily"), QStringLiteral("DejaVu Sans")},
                                                                                 {QStringLiteral("AXFontName"), QStringLiteral("DejaVu Sans")},
                                                                                 {QStringLiteral("AXFontSize"), AccessibilityValue::real(14)}}}};
        return AccessibilityValue(std::move(s));
    }

};

} // namespace

// The field's face is that of its text, not of the fallback face an emoji or a space beside it
// was drawn in; only a line with nothing else keeps the fallback.
TEST_F(FontInfoExtractorTest, AnEmojiBesideTheCaretKeepsTheFieldsOwnFace)
{
    FallbackFaceAccessibility toolkit(desk.accessibility());
    FontInfoExtractor reader(toolkit, fonts);
    struct Case {
        const char* text;
        const char* expected;
    };
    const Case cases[] = {
        {"Great work", "DejaVu Sans Mono"},
        {"Great work \xF0\x9F\x91\x8D", "DejaVu Sans Mono"},
        {"Great work \xF0\x9F\x91\x8D\xF0\x9F\x91\x8D ", "DejaVu Sans Mono"},
        {"\xD0\x9F\xD1\x80\xD0\xB8\xD0\xB2\xD0\xB5\xD1\x82 \xE2\x9C\x93", "DejaVu Sans Mono"}, // Cyrillic, then a check mark
        {"Done.\n\xF0\x9F\x91\x8D", "DejaVu Sans"}, // nothing else on the caret's line
    };
    for (const Case& c : cases) {
        SimFieldSpec s;
        s.text = QString::fromUtf8(c.text);
        s.font = shaped(SimFontShape::axFontDictionary, "DejaVu Sans Mono", 14);
        SimElement& field = desk.openField(QStringLiteral("com.example.Notes"), QStringLiteral("Notes"), s);
        const auto f = reader.extractFontInfo(desk.elementRef(field), s.text.size(), s.text.size());
        ASSERT_TRUE(f.has_value()) << c.text;
        EXPECT_EQ(f->fontName, QString::fromLatin1(c.expected)) << c.text;
    }
}

// A field that names no font gives, where asked, the mean width of the characters right before the
// caret (what a fixed-pitch face's size follows from); a field that names its font is not measured.
TEST_F(FontInfoExtractorTest, CharacterAdvanceOfAFieldThatNamesNoFont)
{
    struct Case {
        const char* text;
        SimFontShape shape;
        std::optional<double> advance;
    };
    const Case cases[] = {
        {"Hello there", SimFontShape::cssOnly, 12 * 0.6},           // the simulated layout: 0.6 em a character
        {"First line\n\nHello there", SimFontShape::cssOnly, 12 * 0.6}, // only the caret's line
        {"Hello there", SimFontShape::axFontDictionary, std::nullopt},  // a named font is not measured
        {"\u4f60\u597d", SimFontShape::cssOnly, std::nullopt},           // wide characters tell no advance
        {"\u4f60\u597d ab", SimFontShape::cssOnly, 12 * 0.6},             // only those after them
        {"a", SimFontShape::cssOnly, std::nullopt},                      // one character is too few
    };
    for (const Case& c : cases) {
        ax.clear();
        const auto f = fontOf(shaped(c.shape, "DejaVuSans", 12), QString::fromUtf8(c.text), QStringLiteral("AXTextArea"), true);
        ASSERT_TRUE(f.has_value()) << c.text;
        ASSERT_EQ(f->characterAdvance.has_value(), c.advance.has_value()) << c.text;
        if (c.advance) {
            EXPECT_NEAR(*f->characterAdvance, *c.advance, 0.01) << c.text;
        } else if (c.shape == SimFontShape::axFontDictionary) {
            EXPECT_EQ(ax.readCount(QStringLiteral("AXBoundsForRange")), 0);
        }
    }
    // Not asked: not measured.
    ax.clear();
    EXPECT_FALSE(fontOf(shaped(SimFontShape::cssOnly, "DejaVuSans", 12), QStringLiteral("Hello there"))->characterAdvance);
    EXPECT_EQ(ax.readCount(QStringLiteral("AXBoundsForRange")), 0);
}

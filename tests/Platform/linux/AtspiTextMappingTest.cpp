#include "Platform/linux/AtspiTextMapping.h"

#include <atspi/atspi-constants.h>
#include <gtest/gtest.h>

using namespace qb::platform;
using namespace qb::platform::atspi;

namespace {

const QString kEmojiText = QStringLiteral("a\U0001F600bc"); // a, one emoji (two UTF-16 units), b, c

TEST(AtspiTextMapping, CharacterAndUtf16OffsetsConvertBothWaysAroundNonBmpCharacters)
{
    struct Case {
        qint64 characters;
        qint64 units;
    };
    // Character offsets 0..4 sit at UTF-16 offsets 0, 1, 3, 4, 5; past the end clamps.
    for (const Case c : {Case{0, 0}, Case{1, 1}, Case{2, 3}, Case{3, 4}, Case{4, 5}, Case{9, 5}}) {
        EXPECT_EQ(utf16FromCharacters(kEmojiText, c.characters), c.units) << c.characters;
        EXPECT_EQ(charactersFromUtf16(kEmojiText, c.units), std::min<qint64>(c.characters, 4)) << c.units;
    }
    // A UTF-16 offset between the two halves of the emoji has not reached it yet.
    EXPECT_EQ(charactersFromUtf16(kEmojiText, 2), 1);
}

TEST(AtspiTextMapping, RangesConvertWithWholeSurrogatePairs)
{
    EXPECT_EQ(utf16Range(kEmojiText, 1, 2), (TextRange{1, 2}));
    EXPECT_EQ(utf16Range(kEmojiText, 3, 1), (TextRange{1, 3})); // reversed ends are ordered
    EXPECT_EQ(characterRange(kEmojiText, TextRange{1, 2}), std::make_pair(qint64(1), qint64(2)));
    // A range ending inside the pair takes the whole pair; one past the end clamps.
    EXPECT_EQ(characterRange(kEmojiText, TextRange{1, 1}), std::make_pair(qint64(1), qint64(2)));
    EXPECT_EQ(characterRange(kEmojiText, TextRange{3, 40}), std::make_pair(qint64(2), qint64(4)));
}

TEST(AtspiTextMapping, RolesMapToTheInterfaceVocabulary)
{
    struct Case {
        int role;
        bool multiLine;
        const char* expectedRole;
        const char* expectedSubrole;
    };
    const Case cases[] = {
        {ATSPI_ROLE_ENTRY, false, "AXTextField", ""},
        {ATSPI_ROLE_TEXT, true, "AXTextArea", ""},
        {ATSPI_ROLE_TEXT, false, "AXTextField", ""},
        {ATSPI_ROLE_PASSWORD_TEXT, false, "AXTextField", "AXSecureTextField"},
        {ATSPI_ROLE_DOCUMENT_WEB, false, "AXWebArea", ""},
        {ATSPI_ROLE_FRAME, false, "AXWindow", "AXStandardWindow"},
        {ATSPI_ROLE_APPLICATION, false, "AXApplication", ""},
    };
    for (const Case& c : cases) {
        const RoleMapping m = mapRole(c.role, c.multiLine);
        EXPECT_EQ(m.role, QLatin1String(c.expectedRole)) << c.role;
        EXPECT_EQ(m.subrole, QLatin1String(c.expectedSubrole)) << c.role;
    }
}

TEST(AtspiTextMapping, AttributeRunsBecomeTheFontDictionary)
{
    const AccessibilityDictionary d = fontAttributesFromRun({{QStringLiteral("family-name"), QStringLiteral("\"DejaVu Sans\"")},
                                                             {QStringLiteral("size"), QStringLiteral("13pt")},
                                                             {QStringLiteral("weight"), QStringLiteral("700")},
                                                             {QStringLiteral("style"), QStringLiteral("italic")},
                                                             {QStringLiteral("fg-color"), QStringLiteral("65535,0,0")}});
    const AccessibilityValue* font = findIn(d, QStringLiteral("AXFont"));
    ASSERT_TRUE(font);
    EXPECT_EQ(font->find(QStringLiteral("AXFontFamily"))->toString(), QStringLiteral("DejaVu Sans"));
    EXPECT_DOUBLE_EQ(*font->find(QStringLiteral("AXFontSize"))->toNumber(), 13.0 * 96 / 72); // points to logical pixels
    EXPECT_EQ(font->find(QStringLiteral("AXFontBold"))->toInteger(), 1);
    EXPECT_EQ(font->find(QStringLiteral("AXFontItalic"))->toInteger(), 1);
    EXPECT_EQ(findIn(d, QStringLiteral("AXForegroundColor"))->toColor(), (Color{1, 0, 0, 1}));
    EXPECT_EQ(findIn(d, QStringLiteral("font-weight"))->toString(), QStringLiteral("700"));

    // Regular text and 8-bit colours; no family means no font dictionary at all.
    const AccessibilityDictionary plain = fontAttributesFromRun({{QStringLiteral("family-name"), QStringLiteral("Sans")},
                                                                 {QStringLiteral("weight"), QStringLiteral("400")},
                                                                 {QStringLiteral("fg-color"), QStringLiteral("0,0,255")}});
    EXPECT_FALSE(findIn(plain, QStringLiteral("AXFont"))->find(QStringLiteral("AXFontBold")));
    EXPECT_EQ(findIn(plain, QStringLiteral("AXForegroundColor"))->toColor(), (Color{0, 0, 1, 1}));
    EXPECT_FALSE(findIn(fontAttributesFromRun({{QStringLiteral("size"), QStringLiteral("12")}}), QStringLiteral("AXFont")));
}

// The size a field is drawn at, from what each toolkit reports: GTK 3 and Qt give points, GTK 4 a
// bare size in pixels, any toolkit may give an explicit unit; points are drawn at the session's
// Xft.dpi, else at 96 per inch, except Qt 5, which then uses the screen's physical resolution.
TEST(AtspiTextMapping, FontSizeAsTheToolkitDrawsIt)
{
    struct Case {
        const char* toolkit;
        const char* version;
        const char* size;
        double forcedDpi, screenDpi;
        double pixels;
    };
    const Case cases[] = {
        {"GTK", "3.24.37", "11", 0, 100, 11.0 * 96 / 72},    // mousepad, gedit
        {"GTK", "3.24.37", "11", 120, 100, 11.0 * 120 / 72}, // the session's Xft.dpi
        {"GTK", "4.8.3", "14", 0, 100, 14},                   // GNOME Text Editor's Monospace 11
        {"GTK", "4.8.3", "14", 120, 100, 14},                 // pixels stay pixels
        {"GTK", "4.8.3", "11pt", 0, 100, 11.0 * 96 / 72},     // an explicit unit wins
        {"Qt", "5.15.8", "9", 0, 100, 9.0 * 100 / 72},        // FeatherPad on a 100-dpi screen
        {"Qt", "5.15.8", "9", 96, 100, 9.0 * 96 / 72},
        {"Qt", "6.4.2", "9", 0, 100, 9.0 * 96 / 72},
        {"Qt", "6.4.2", "12px", 0, 100, 12},
        {"Chromium", "", "13.33px", 0, 100, 13.33},
        {"Gecko", "", "11pt", 0, 100, 11.0 * 96 / 72},
        {"", "", "13pt", 0, 100, 13.0 * 96 / 72}, // unknown toolkit: points at 96 per inch
    };
    for (const Case& c : cases) {
        const FontSizeContext context{QString::fromLatin1(c.toolkit), QString::fromLatin1(c.version), c.forcedDpi, c.screenDpi};
        const AccessibilityDictionary d =
            fontAttributesFromRun({{QStringLiteral("family-name"), QStringLiteral("Monospace")},
                                   {QStringLiteral("size"), QString::fromLatin1(c.size)}},
                                  context);
        const AccessibilityValue* font = findIn(d, QStringLiteral("AXFont"));
        ASSERT_TRUE(font) << c.toolkit << " " << c.size;
        EXPECT_NEAR(*font->find(QStringLiteral("AXFontSize"))->toNumber(), c.pixels, 1e-9)
            << c.toolkit << " " << c.version << " " << c.size;
    }
}

} // namespace

// Qt's single-line boxes sit at the field's top; the line is drawn centred in the field.
TEST(AtspiTextMapping, SingleLineBoxesMoveToTheLineTheFieldDraws)
{
    const QRectF field(111, 111, 458, 28);
    struct Case {
        const char* what;
        QRectF box;
        double top;
    };
    const Case cases[] = {
        {"at the field's top", QRectF(252, 111, 10, 20), 115},
        {"already on the line", QRectF(252, 115, 10, 20), 115},
        {"as tall as the field", QRectF(252, 111, 10, 28), 111},
        {"no height", QRectF(252, 111, 10, 0), 111},
    };
    for (const Case& c : cases) {
        const QRectF drawn = qb::platform::atspi::singleLineBoxAsDrawn(c.box, field);
        EXPECT_EQ(drawn.top(), c.top) << c.what;
        EXPECT_EQ(drawn.size(), c.box.size()) << c.what;
        EXPECT_EQ(drawn.left(), c.box.left()) << c.what;
    }
}

// The faces named for a field's text on Linux: the families toolkits report, cleaned to names
// fontconfig resolves, and the toolkit's default face where a run names none.
#include "Platform/linux/AtspiTextMapping.h"
#include "Platform/linux/FontconfigFontCatalog.h"
#include "Platform/linux/ToolkitDefaultFont.h"

#include <gtest/gtest.h>

#include <QtEndian>

using namespace qb::platform;
using namespace qb::platform::atspi;

namespace {

QString familyOf(const AccessibilityDictionary& d)
{
    const AccessibilityValue* font = findIn(d, QStringLiteral("AXFont"));
    const AccessibilityValue* family = font ? font->find(QStringLiteral("AXFontFamily")) : nullptr;
    return family && family->toString() ? *family->toString() : QString();
}

TEST(ToolkitDefaultFont, ReportedFamiliesBecomeNamesFontconfigResolves)
{
    struct Case {
        const char* reported;
        const char* family;
    };
    const Case cases[] = {
        {"!Monospace", "Monospace"}, // Pango's mark of a family not to substitute
        {"@Noto Sans CJK JP", "Noto Sans CJK JP"}, // Pango's vertical face
        {"\"DejaVu Sans\"", "DejaVu Sans"},
        {"'Noto Serif'", "Noto Serif"},
        {"Cantarell, Noto Sans, sans-serif", "Cantarell"},
        {"  Monospace  ", "Monospace"},
        {"!", ""},
        {"Sans", "sans-serif"}, // Pango's generic names
        {"Sans Serif", "sans-serif"},
        {"Mono", "monospace"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(familyOf(fontAttributesFromRun({{QStringLiteral("family-name"), QString::fromUtf8(c.reported)},
                                                  {QStringLiteral("size"), QStringLiteral("10")}})),
                  QString::fromUtf8(c.family))
            << c.reported;
    // A code editor's "!Monospace" is drawn in a fixed-pitch face, as the application draws it;
    // GTK's "Sans" in a proportional one that is installed.
    const FontconfigFontCatalog catalog;
    const auto mono = catalog.font(familyOf(fontAttributesFromRun({{QStringLiteral("family-name"), QStringLiteral("!Monospace")}})), 10);
    ASSERT_TRUE(mono);
    EXPECT_TRUE(mono->isFixedPitch);
    const auto sans = catalog.font(familyOf(fontAttributesFromRun({{QStringLiteral("family-name"), QStringLiteral("Sans")}})), 10);
    ASSERT_TRUE(sans);
    EXPECT_FALSE(sans->isFixedPitch);
}

TEST(ToolkitDefaultFont, ARunNamingNoFamilyTakesTheToolkitsDefaultFace)
{
    FontSizeContext gtk{QStringLiteral("GTK"), QStringLiteral("3.24.37"), 0, 100, ToolkitFont{QStringLiteral("Cantarell"), 11}};
    // No family and no size: the default face at its size, in logical pixels.
    AccessibilityDictionary d = fontAttributesFromRun({{QStringLiteral("weight"), QStringLiteral("400")}}, gtk);
    ASSERT_TRUE(findIn(d, QStringLiteral("AXFont")));
    EXPECT_EQ(familyOf(d), QStringLiteral("Cantarell"));
    EXPECT_NEAR(*findIn(d, QStringLiteral("AXFont"))->find(QStringLiteral("AXFontSize"))->toNumber(), 11.0 * 96 / 72, 1e-9);
    // A size without a family keeps its size.
    d = fontAttributesFromRun({{QStringLiteral("size"), QStringLiteral("14")}}, gtk);
    EXPECT_EQ(familyOf(d), QStringLiteral("Cantarell"));
    EXPECT_NEAR(*findIn(d, QStringLiteral("AXFont"))->find(QStringLiteral("AXFontSize"))->toNumber(), 14.0 * 96 / 72, 1e-9);
    // A family named wins over the default.
    EXPECT_EQ(familyOf(fontAttributesFromRun({{QStringLiteral("family-name"), QStringLiteral("Monospace")}}, gtk)),
              QStringLiteral("Monospace"));
    // Whatever the session's settings, the default names a face fontconfig resolves.
    const FontconfigFontCatalog catalog;
    for (const char* toolkit : {"GTK", "Qt", "Gecko", ""}) {
        const ToolkitFont font = toolkitDefaultFont(QString::fromLatin1(toolkit));
        EXPECT_GT(font.points, 0) << toolkit;
        EXPECT_TRUE(catalog.font(font.family, font.points)) << toolkit << ": " << font.family.toStdString();
    }
}

TEST(ToolkitDefaultFont, SessionSettingsAreRead)
{
    struct Case {
        const char* description;
        std::optional<ToolkitFont> pango;
    };
    const Case pango[] = {
        {"Cantarell 11", ToolkitFont{QStringLiteral("Cantarell"), 11}},
        {"DejaVu Sans Bold Italic 10.5", ToolkitFont{QStringLiteral("DejaVu Sans"), 10.5}},
        {"Noto Sans, 9", ToolkitFont{QStringLiteral("Noto Sans"), 9}},
        {"Monospace 16px", ToolkitFont{QStringLiteral("Monospace"), 12}},
        {"Sans", std::nullopt},
        {"", std::nullopt},
    };
    for (const Case& c : pango)
        EXPECT_EQ(fontFromPangoDescription(QString::fromLatin1(c.description)), c.pango) << c.description;
    EXPECT_EQ(fontFromQtSetting(QStringLiteral("Noto Sans,10,-1,5,50,0,0,0,0,0")), (ToolkitFont{QStringLiteral("Noto Sans"), 10}));
    EXPECT_EQ(fontFromQtSetting(QStringLiteral("Noto Sans")), std::nullopt);

    // An XSETTINGS property: an integer, a colour and the font name, in either byte order.
    for (const bool big : {false, true}) {
        QByteArray blob;
        const auto card16 = [&](quint16 v) {
            char b[2];
            big ? qToBigEndian(v, b) : qToLittleEndian(v, b);
            blob.append(b, 2);
        };
        const auto card32 = [&](quint32 v) {
            char b[4];
            big ? qToBigEndian(v, b) : qToLittleEndian(v, b);
            blob.append(b, 4);
        };
        const auto padded = [&](const QByteArray& s) {
            blob.append(s);
            blob.append(QByteArray((4 - s.size() % 4) % 4, '\0'));
        };
        // A setting's head: type, pad, its name and the serial of its last change.
        const auto head = [&](char type, const QByteArray& name) {
            blob.append(type).append('\0');
            card16(quint16(name.size()));
            padded(name);
            card32(0);
        };
        blob.append(char(big ? 1 : 0));
        blob.append(QByteArray(3, '\0'));
        card32(7); // serial
        card32(3); // settings
        head(0, "Xft/Antialias");
        card32(1);
        head(2, "Gtk/TextColor");
        card16(0), card16(0), card16(0), card16(65535);
        head(1, "Gtk/FontName");
        const QByteArray value = "DejaVu Serif 13";
        card32(quint32(value.size()));
        padded(value);
        EXPECT_EQ(xsettingsString(blob, QStringLiteral("Gtk/FontName")), QStringLiteral("DejaVu Serif 13")) << big;
        EXPECT_EQ(xsettingsString(blob, QStringLiteral("Net/ThemeName")), std::nullopt) << big;
        EXPECT_EQ(xsettingsString(blob.left(blob.size() - 8), QStringLiteral("Gtk/FontName")), std::nullopt) << big;
    }
}

} // namespace

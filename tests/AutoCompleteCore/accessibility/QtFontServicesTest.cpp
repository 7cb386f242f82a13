// The Linux font catalog and text measurer over the fonts installed on this machine. They need a
// GUI application, which this test executable's main provides (the platform tests run without
// one). The fonts are picked from what is installed, so the test holds on any machine that has
// at least one fixed-pitch and one proportional family.
#include "Platform/linux/QtFontCatalog.h"
#include "Platform/linux/QtTextMeasurer.h"

#include <QFontDatabase>
#include <QStringList>

#include <gtest/gtest.h>

using namespace qb::platform;

namespace {

// An installed family with a regular style that is (or is not) fixed-pitch.
std::optional<QString> installedFamily(bool fixedPitch)
{
    for (const QString& family : QFontDatabase::families()) {
        if (QFontDatabase::isPrivateFamily(family) || QFontDatabase::isFixedPitch(family) != fixedPitch)
            continue;
        if (QFontDatabase::weight(family, QString()) < QFont::DemiBold && !QFontDatabase::italic(family, QString()))
            return family;
    }
    return std::nullopt;
}

} // namespace

TEST(QtFontServices, CatalogResolvesInstalledNamesOnly)
{
    const auto mono = installedFamily(true);
    const auto proportional = installedFamily(false);
    ASSERT_TRUE(mono && proportional) << "the machine needs a fixed-pitch and a proportional font (fontconfig)";
    QtFontCatalog catalog;

    const auto m = catalog.font(*mono, 13);
    ASSERT_TRUE(m.has_value());
    EXPECT_EQ(m->familyName, *mono);
    EXPECT_TRUE(m->isFixedPitch);
    EXPECT_DOUBLE_EQ(m->pointSize, 13);
    const auto p = catalog.font(proportional->toUpper(), 13); // names compare without case
    ASSERT_TRUE(p.has_value());
    EXPECT_FALSE(p->isFixedPitch);

    // A PostScript-style name with a style of the family.
    for (const QString& style : QFontDatabase::styles(*proportional)) {
        if (QFontDatabase::weight(*proportional, style) < QFont::Bold || QFontDatabase::italic(*proportional, style))
            continue;
        QString postScript = *proportional + QLatin1Char('-') + style;
        postScript.remove(QLatin1Char(' '));
        const auto bold = catalog.font(postScript, 13);
        ASSERT_TRUE(bold.has_value()) << postScript.toStdString();
        EXPECT_TRUE(bold->isBold);
        EXPECT_EQ(bold->familyName, *proportional);
        break;
    }

    EXPECT_FALSE(catalog.font(QStringLiteral("No Such Font Family 7f3a"), 13).has_value());
    EXPECT_FALSE(catalog.font(QString(), 13).has_value());
    EXPECT_FALSE(catalog.systemFont(14).name.isEmpty());
}

TEST(QtFontServices, WidthsFollowTheFont)
{
    const auto mono = installedFamily(true);
    const auto proportional = installedFamily(false);
    ASSERT_TRUE(mono && proportional) << "the machine needs a fixed-pitch and a proportional font (fontconfig)";
    QtFontCatalog catalog;
    QtTextMeasurer measurer;
    const FontDescription m = *catalog.font(*mono, 12);
    const FontDescription p = *catalog.font(*proportional, 12);

    EXPECT_EQ(measurer.width(QString(), p), 0);
    // Fixed pitch: as wide for "iiii" as for "WWWW"; proportional: narrower.
    EXPECT_NEAR(measurer.width(QStringLiteral("iiii"), m), measurer.width(QStringLiteral("WWWW"), m), 0.5);
    EXPECT_LT(measurer.width(QStringLiteral("iiii"), p), measurer.width(QStringLiteral("WWWW"), p));
    // Twice the size, about twice the width.
    FontDescription big = p;
    big.pointSize = 24;
    const double ratio = measurer.width(QStringLiteral("Hello world"), big) / measurer.width(QStringLiteral("Hello world"), p);
    EXPECT_NEAR(ratio, 2.0, 0.1);
    // A width in points of the desktop's logical units: a 12 pt line of ten characters is
    // somewhere between 2 and 12 pt per character.
    const double ten = measurer.width(QStringLiteral("abcdefghij"), p);
    EXPECT_GT(ten, 20);
    EXPECT_LT(ten, 120);
}

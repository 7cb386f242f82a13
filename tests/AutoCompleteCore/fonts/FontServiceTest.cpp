#include "AutoCompleteCore/fonts/FontService.h"
#include "Platform/fakes/FakeFontCatalog.h"
#include "Platform/linux/FontconfigFontCatalog.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFontInfo>
#include <QTemporaryDir>

using namespace qb::core;
using qb::platform::FakeFontCatalog;

namespace {

FontInfo reported(const QString& name, std::optional<QString> family = std::nullopt, double size = 13)
{
    FontInfo f;
    f.fontName = name;
    f.familyName = std::move(family);
    f.pointSize = size;
    return f;
}

const QString kDejaVu = QStringLiteral("/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf");

} // namespace

TEST(FontService, ResolutionChain)
{
    FakeFontCatalog catalog;
    catalog.add(QStringLiteral("Menlo-Regular"), {QStringLiteral("Menlo"), false, false, true});
    catalog.add(QStringLiteral("Lato-Regular"), {QStringLiteral("Lato")});
    catalog.add(QStringLiteral("Helvetica"), {QStringLiteral("Helvetica")});
    catalog.add(QStringLiteral("Inter"), {QStringLiteral("Inter")});
    FakeFontCatalog withFallback = catalog;
    withFallback.add(QStringLiteral("SourceCodePro-Regular"), {QStringLiteral("Source Code Pro")});

    struct Case {
        const char* name;
        const FakeFontCatalog* catalog;
        FontInfo info;
        std::optional<QString> mapped;
        bool electron;
        QString resolved;
        FontResolutionMethod method;
    };
    const Case cases[] = {
        {"generic monospace, fallback face present", &withFallback, reported(QString(), QStringLiteral("Menlo")), std::nullopt, false,
         QStringLiteral("SourceCodePro-Regular"), FontResolutionMethod::monospace},
        // Without the fallback face the family name is tried and exists.
        {"generic monospace, no fallback face", &catalog, reported(QString(), QStringLiteral("Menlo-Regular")), std::nullopt, false,
         QStringLiteral("Menlo-Regular"), FontResolutionMethod::familyName},
        {"system name", &catalog, reported(QStringLiteral(".SFNS-Regular")), std::nullopt, false, QStringLiteral("System UI"),
         FontResolutionMethod::fallback},
        {"electron helvetica maps", &catalog, reported(QStringLiteral("Helvetica")), QStringLiteral("Lato-Regular"), true,
         QStringLiteral("Lato-Regular"), FontResolutionMethod::appSpecificMapping},
        {"native helvetica is itself", &catalog, reported(QStringLiteral("Helvetica")), QStringLiteral("Lato-Regular"), false,
         QStringLiteral("Helvetica"), FontResolutionMethod::axReported},
        {"existing monospace used as reported", &withFallback, reported(QStringLiteral("Menlo-Regular")), std::nullopt, false,
         QStringLiteral("Menlo-Regular"), FontResolutionMethod::axReported},
        {"existing name wins over mapping", &catalog, reported(QStringLiteral("Inter")), QStringLiteral("Lato-Regular"), false,
         QStringLiteral("Inter"), FontResolutionMethod::axReported},
        {"missing name falls to mapping", &catalog, reported(QStringLiteral("Nope")), QStringLiteral("Lato-Regular"), false,
         QStringLiteral("Lato-Regular"), FontResolutionMethod::appSpecificMapping},
    };
    for (const Case& c : cases) {
        FontService service(*c.catalog);
        const auto r = service.resolveFont(c.info, c.mapped, c.electron);
        EXPECT_EQ(r.resolvedName, c.resolved) << c.name;
        EXPECT_EQ(r.method, c.method) << c.name;
    }
    // Generic names are never asked for.
    FakeFontCatalog probe;
    FontService(probe).resolveFont(reported(QStringLiteral(".AppleSystemUIFont")), std::nullopt, false);
    EXPECT_FALSE(probe.asked.contains(QStringLiteral(".AppleSystemUIFont")));
}

TEST(FontService, TraitsAndSize)
{
    FakeFontCatalog catalog;
    catalog.add(QStringLiteral("DejaVu Sans"), {QStringLiteral("DejaVu Sans")});
    FontService service(catalog);
    FontInfo info = reported(QStringLiteral("DejaVu Sans"), std::nullopt, 13);
    info.isBold = true;
    info.isItalic = true;
    const QFont f = service.resolveFont(info, std::nullopt, false).font;
    EXPECT_EQ(f.weight(), QFont::Bold);
    EXPECT_TRUE(f.italic());
    // 13 overlay points are 13 device-independent pixels, whatever the logical resolution.
    EXPECT_NEAR(QFontInfo(f).pixelSize(), 13, 1);
}

TEST(FontconfigCatalog, ExistenceIsNeverSubstitution)
{
    ASSERT_TRUE(QFile::exists(kDejaVu)) << "fonts-dejavu-core is needed (scripts/bootstrap)";
    qb::platform::FontconfigFontCatalog catalog;
    for (const char* present : {"DejaVu Sans", "DejaVuSans", "DejaVuSansMono-Bold", "DejaVu Sans Mono Bold", "dejavu sans"}) {
        const auto d = catalog.font(QString::fromLatin1(present), 12);
        ASSERT_TRUE(d) << present;
        EXPECT_TRUE(d->familyName->startsWith(QStringLiteral("DejaVu"))) << present;
    }
    EXPECT_TRUE(catalog.font(QStringLiteral("DejaVuSansMono-Bold"), 12)->isBold);
    EXPECT_TRUE(catalog.font(QStringLiteral("DejaVuSansMono-Bold"), 12)->isFixedPitch);
    for (const char* absent : {"Menlo-Regular", "Helvetica Neue", "SourceCodePro-Regular", "", "DejaVu Sans-Nonexistent"})
        EXPECT_EQ(catalog.font(QString::fromLatin1(absent), 12), std::nullopt) << absent;
}

// A field reporting fontconfig's alias or a family it substitutes is drawn in the face the
// application itself gets for it, not in the system's proportional sans.
TEST(FontconfigCatalog, AliasesResolveToTheFaceFontconfigPicks)
{
    ASSERT_TRUE(QFile::exists(kDejaVu)) << "fonts-dejavu-core is needed (scripts/bootstrap)";
    qb::platform::FontconfigFontCatalog catalog;
    struct Case {
        const char* reported;
        bool fixedPitch;
        const char* familyHas;
    };
    for (const Case& c : {Case{"Monospace", true, "Mono"}, Case{"monospace", true, "Mono"}, Case{"serif", false, "Serif"},
                          Case{"DejaVu Serif", false, "Serif"}}) {
        const auto d = catalog.font(QString::fromLatin1(c.reported), 12);
        ASSERT_TRUE(d) << c.reported;
        EXPECT_EQ(d->isFixedPitch, c.fixedPitch) << c.reported;
        EXPECT_TRUE(d->familyName->contains(QLatin1String(c.familyHas))) << c.reported << " -> " << d->familyName->toStdString();

        // Drawn: the overlay's font is that face, found under the name the field reported.
        FontService service(catalog);
        const auto r = service.resolveFont(reported(QString::fromLatin1(c.reported)), std::nullopt, false);
        EXPECT_EQ(r.method, FontResolutionMethod::axReported) << c.reported;
        EXPECT_EQ(QFontInfo(r.font).family(), *d->familyName) << c.reported;
        EXPECT_EQ(QFontInfo(r.font).fixedPitch(), c.fixedPitch) << c.reported;
    }
}

// A name is looked up once and then answered from memory, but a face this process registers
// afterwards is found under its name from then on.
TEST(FontconfigCatalog, AFaceRegisteredAfterItsNameWasMissingIsFound)
{
    const QString privateFace = QStringLiteral("/usr/lib/firefox-esr/fonts/TwemojiMozilla.ttf");
    ASSERT_TRUE(QFile::exists(privateFace)) << "firefox-esr is needed (scripts/bootstrap)";
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString copy = dir.filePath(QStringLiteral("Private.ttf"));
    ASSERT_TRUE(QFile::copy(privateFace, copy));

    qb::platform::FontconfigFontCatalog catalog;
    const QString name = QStringLiteral("Twemoji Mozilla");
    EXPECT_EQ(catalog.font(name, 12), std::nullopt) << "the face is not installed where fontconfig looks";
    EXPECT_EQ(catalog.font(name, 12), std::nullopt);
    ASSERT_TRUE(qb::platform::FontconfigFontCatalog().registerFontFile(copy));
    const auto found = catalog.font(name, 15);
    ASSERT_TRUE(found) << "a registration left the earlier answer standing";
    EXPECT_EQ(found->familyName, name);
    EXPECT_EQ(found->pointSize, 15);
    EXPECT_EQ(catalog.font(name, 9)->pointSize, 9) << "the size asked for, not the first one";
}

TEST(FontService, RegistersOnlyLowerCaseFontExtensionsFromTheFirstExistingFolder)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    for (const char* name : {"A.ttf", "B.otf", "C.TTF", "D.txt"})
        ASSERT_TRUE(QFile::copy(kDejaVu, dir.filePath(QString::fromLatin1(name))));
    QFile garbage(dir.filePath(QStringLiteral("E.ttf")));
    ASSERT_TRUE(garbage.open(QIODevice::WriteOnly));
    garbage.write("not a font");
    garbage.close();

    qb::platform::FontconfigFontCatalog registration;
    const QStringList folders{dir.filePath(QStringLiteral("missing")), dir.path()};
    EXPECT_EQ(FontService::registerBundledFonts(folders, registration), 2); // E.ttf fails quietly
    EXPECT_EQ(FontService::registerBundledFonts({dir.filePath(QStringLiteral("missing"))}, registration), 0);
}

// The shipped fonts are a folder: it is found beside or above the program, nearest first.
TEST(FontService, FindsTheShippedFontFoldersBesideOrAboveTheProgram)
{
    QTemporaryDir root;
    ASSERT_TRUE(root.isValid());
    QDir dir(root.path());
    ASSERT_TRUE(dir.mkpath(QStringLiteral("prefix/bin")));
    ASSERT_TRUE(dir.mkpath(QStringLiteral("prefix/share/quillbolt/fonts")));
    ASSERT_TRUE(dir.mkpath(QStringLiteral("share/quillbolt/fonts")));
    const QString program = dir.filePath(QStringLiteral("prefix/bin"));
    EXPECT_EQ(FontService::bundledFontFolders(program),
              (QStringList{dir.filePath(QStringLiteral("prefix/share/quillbolt/fonts")),
                           dir.filePath(QStringLiteral("share/quillbolt/fonts"))}));

    // A file of that name is not a folder of fonts.
    QTemporaryDir other;
    QDir(other.path()).mkpath(QStringLiteral("bin/share/quillbolt"));
    QFile file(QDir(other.path()).filePath(QStringLiteral("bin/share/quillbolt/fonts")));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.close();
    EXPECT_TRUE(FontService::bundledFontFolders(QDir(other.path()).filePath(QStringLiteral("bin"))).isEmpty());
}

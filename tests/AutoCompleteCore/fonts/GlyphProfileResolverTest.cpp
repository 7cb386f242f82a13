#include "AutoCompleteCore/fonts/GlyphProfileResolver.h"
#include "Platform/fakes/FakeFontCatalog.h"

#include <gtest/gtest.h>

#include <QFontDatabase>
#include <QFontMetricsF>

using namespace qb::core;
using SizeKind = GlyphProvenance::SizeKind;

namespace {

FontInfo reported(const QString& name, double size)
{
    FontInfo f;
    f.fontName = name;
    f.pointSize = size;
    return f;
}

struct ResolverFixture : ::testing::Test {
    qb::platform::FakeFontCatalog catalog;
    FontService fonts{catalog};
    GlyphProfileResolver resolver{fonts, catalog};

    void SetUp() override
    {
        catalog.systemFamily = QStringLiteral("DejaVu Sans");
        catalog.add(QStringLiteral("Lato-Regular"), {QStringLiteral("DejaVu Sans")});
        catalog.add(QStringLiteral("DejaVuSans"), {QStringLiteral("DejaVu Sans")});
    }

    ResolvedGlyphs resolve(std::optional<FontInfo> info, double caret, std::optional<QString> bundle = std::nullopt,
                           std::optional<QString> app = std::nullopt, bool electron = false, bool chromiumInline = false)
    {
        GlyphProfileResolver::Request r;
        r.fontInfo = std::move(info);
        r.bundleID = std::move(bundle);
        r.appName = std::move(app);
        r.isElectron = electron;
        r.chromiumInline = chromiumInline;
        r.cursorBounds = QRectF(10, 10, 2, caret);
        return resolver.resolve(r);
    }
};

} // namespace

TEST(GlyphProfileTable, Lookup)
{
    const auto inter = GlyphProfile::lookup(QStringLiteral("com.linear"), std::nullopt);
    ASSERT_TRUE(inter);
    EXPECT_EQ(std::get<GlyphProfile::Mapped>(inter->family).face, QStringLiteral("Inter"));
    const auto slack = GlyphProfile::lookup(QStringLiteral("com.example.unknown"), QStringLiteral("Slack"));
    ASSERT_TRUE(slack);
    EXPECT_EQ(std::get<GlyphProfile::Mapped>(slack->family).face, QStringLiteral("Lato-Regular"));
    EXPECT_TRUE(GlyphProfile::lookup(std::nullopt, QStringLiteral("Slack\u200E")));
    EXPECT_FALSE(GlyphProfile::lookup(std::nullopt, QStringLiteral("slack")));
    EXPECT_FALSE(GlyphProfile::lookup(std::nullopt, std::nullopt));
    const auto codex = GlyphProfile::lookup(QStringLiteral("com.openai.codex"), std::nullopt);
    ASSERT_TRUE(codex);
    EXPECT_DOUBLE_EQ(std::get<GlyphProfile::CaretDerived>(codex->size).divisor, 16.0 / 15.0);
    EXPECT_EQ(codex->vOffset.value, -1.5);
    GlyphProvenance p;
    p.size = {SizeKind::derivedFromCaret, 1.375};
    p.family = FontResolutionMethod::axReported;
    EXPECT_EQ(p.description(), QStringLiteral("size=derivedFromCaret(divisor: 1.375) pitch=none vOff=none family=ax-reported"));
}

TEST_F(ResolverFixture, GeckoSizeNeedsTwoAgreeingReads)
{
    struct Step {
        double read;
        double result;
    };
    resolver.holdGeckoReportedSize(reported(QString(), 16), true);
    for (const Step& s : {Step{20, 16}, Step{16, 16}, Step{20, 16}, Step{20, 20}})
        EXPECT_EQ(resolver.holdGeckoReportedSize(reported(QString(), s.read), true).first.pointSize, s.result) << s.read;
    const auto zero = resolver.holdGeckoReportedSize(reported(QString(), 0), true);
    EXPECT_EQ(zero.first.pointSize, 0);
    EXPECT_EQ(resolver.history.acceptedGeckoReportedSize, 20.0);
}

TEST_F(ResolverFixture, GeckoZoomHoldsInflatedReadsAndTakesLowerOnes)
{
    const QFontMetricsF m(fontAtGeometrySize(QStringLiteral("DejaVu Sans"), 100));
    const double g = (m.ascent() + m.descent()) / 100;
    const FontInfo info = reported(QStringLiteral("DejaVuSans"), 16);
    auto read = [&](double zoom) { return resolver.applyGeckoZoom(info, 16 * g * zoom, 16, true); };
    const auto first = read(1.25);
    ASSERT_TRUE(resolver.history.acceptedGeckoZoom);
    EXPECT_NEAR(*resolver.history.acceptedGeckoZoom, 1.25, 1e-9);
    EXPECT_EQ(first.second, (GlyphProvenance::Size{SizeKind::geckoZoom, *resolver.history.acceptedGeckoZoom}));
    EXPECT_NEAR(read(1.5).first.pointSize, 20, 1e-6); // held at x1.25
    const auto lower = read(1.1);                      // snaps to 1.0: lower by more than 8 %
    EXPECT_EQ(lower.second.kind, SizeKind::reported);
    EXPECT_EQ(lower.first.pointSize, 16);
    EXPECT_EQ(resolver.history.acceptedGeckoZoom, 1.0);
}

TEST_F(ResolverFixture, CaretDerivedSizeHoldsBlankLineInflation)
{
    const FontInfo info = reported(QString(), 13);
    struct Step {
        double caret;
        double size;
        SizeKind kind;
    };
    const Step steps[] = {
        {24, 16, SizeKind::derivedFromCaret},
        {30, 16, SizeKind::cachedBlankLineHold},
        {30.5, 30.5 / 1.5, SizeKind::derivedFromCaret}, // seen again within 1 pt: the new baseline
        {6, 8, SizeKind::derivedFromCaret}, // the lower clamp
    };
    for (const Step& s : steps) {
        const auto r = resolver.deriveSizeFromCaret(info, s.caret, 1.5, QStringLiteral("App"));
        EXPECT_NEAR(r.first.pointSize, s.size, 1e-9) << s.caret;
        EXPECT_EQ(r.second.kind, s.kind) << s.caret;
    }
    EXPECT_EQ(resolver.history.pendingInflatedCursorHeight, std::nullopt);
    resolver.reset();
    EXPECT_EQ(resolver.deriveSizeFromCaret(info, 90, 1.5, std::nullopt).first.pointSize, 48);
    resolver.reset();
    resolver.deriveSizeFromCaret(info, 24, 1.5, std::nullopt);
    resolver.deriveSizeFromCaret(info, 30, 1.5, std::nullopt);
    EXPECT_NEAR(resolver.deriveSizeFromCaret(info, 29, 1.5, std::nullopt).first.pointSize, 29 / 1.5, 1e-9);
}

TEST_F(ResolverFixture, PrintPointsAndCaretZoom)
{
    const FontInfo calibri = reported(QStringLiteral("Calibri"), 12);
    auto first = resolver.applyPrintPoints(calibri, 21, 12, QStringLiteral("Outlook"));
    EXPECT_NEAR(first.first.pointSize, 16, 1e-9); // applied at once
    EXPECT_FALSE(resolver.history.printPointDecision);
    resolver.applyPrintPoints(calibri, 21, 12, QStringLiteral("Outlook"));
    ASSERT_TRUE(resolver.history.printPointDecision);
    EXPECT_NEAR(resolver.applyPrintPoints(calibri, 0, 12, std::nullopt).first.pointSize, 16, 1e-9); // decided: caret not needed
    EXPECT_EQ(resolver.applyPrintPoints(reported(QStringLiteral("Aptos"), 16), 20, 16, std::nullopt).second.kind, SizeKind::reported);

    resolver.reset();
    const FontInfo proton = reported(QStringLiteral("Arial"), 14);
    const auto zoomed = resolver.applyCaretZoom(proton, 20, 14, 8.0 / 7.0, QStringLiteral("Proton Mail"));
    EXPECT_NEAR(zoomed.first.pointSize, 17.5, 1e-9);
    EXPECT_EQ(zoomed.second.kind, SizeKind::caretZoom);
    const auto back = resolver.applyCaretZoom(proton, 14 * 8.0 / 7.0 * 1.02, 14, 8.0 / 7.0, std::nullopt);
    EXPECT_EQ(back.first.pointSize, 14);
    EXPECT_EQ(back.second.kind, SizeKind::reported);

    EXPECT_EQ(GlyphProfileResolver::codeEditorLineRatio(QStringLiteral("Visual Studio Code")), 1.2);
    EXPECT_EQ(GlyphProfileResolver::codeEditorLineRatio(std::nullopt), 1.35);
}

TEST_F(ResolverFixture, ResolveWorkedExamples)
{
    // No font information.
    const auto none = resolve(std::nullopt, 20, QStringLiteral("com.tinyspeck.slackmacgap"));
    EXPECT_EQ(none.lineHeight, 20.0);
    EXPECT_EQ(none.vOffset, std::nullopt);
    EXPECT_EQ(none.kern, std::nullopt);
    EXPECT_EQ(none.provenance.description(), QStringLiteral("size=defaultFallback pitch=caretBox vOff=none family=fallback"));

    // Slack's known zoom rescue.
    const auto slack = resolve(reported(QStringLiteral(".AppleSystemUIFont"), 13), 27, QStringLiteral("com.tinyspeck.slackmacgap"),
                               QStringLiteral("Slack"), true);
    EXPECT_EQ(slack.provenance.size, (GlyphProvenance::Size{SizeKind::zoomRescued, 1.35}));
    EXPECT_EQ(slack.provenance.family, FontResolutionMethod::appSpecificMapping);
    EXPECT_EQ(slack.lineHeight, 27.0); // no cap while zoomed
    const double native = GlyphProfileResolver::nativeLineHeight(slack.font);
    const double half = (27 - native) / 2;
    if (half >= 1 && half <= 5)
        EXPECT_NEAR(*slack.vOffset, half, 1e-9);
    else
        EXPECT_EQ(slack.vOffset, std::nullopt);

    // Electron without a profile: the caret overrides an implausible ratio.
    struct Override {
        const char* app;
        double size;
    };
    for (const Override& o : {Override{"Writer", 26 / 1.35}, Override{"Code Pad", 26 / 1.2}}) {
        resolver.reset();
        const auto r = resolve(reported(QStringLiteral(".AppleSystemUIFont"), 13), 26, std::nullopt, QString::fromLatin1(o.app), true);
        EXPECT_EQ(r.provenance.size.kind, SizeKind::overridden) << o.app;
        EXPECT_NEAR(r.font.pointSizeF() * 96 / 72, o.size, 0.05) << o.app; // sizes are device-independent pixels
    }

    // A size corroborated by a plausible caret survives a later inflated one.
    resolver.reset();
    resolve(reported(QStringLiteral("DejaVuSans"), 14), 18, std::nullopt, QStringLiteral("Writer"), true);
    EXPECT_EQ(resolver.history.corroboratedReportedSize, 14.0);
    EXPECT_EQ(resolve(reported(QStringLiteral("DejaVuSans"), 14), 26, std::nullopt, QStringLiteral("Writer"), true).provenance.size.kind,
              SizeKind::reported);

    // A Chromium page drawn inline with a default size: divisor 1.2 even outside Electron.
    resolver.reset();
    FontInfo page = reported(QStringLiteral("DejaVuSans"), 16);
    page.sizeWasDefault = true;
    const auto chromium = resolve(page, 24, std::nullopt, QStringLiteral("Browser"), false, true);
    EXPECT_EQ(chromium.provenance.size, (GlyphProvenance::Size{SizeKind::overridden, 1.2}));
    EXPECT_EQ(chromium.provenance.vOffset, GlyphProvenance::VOffset::browserLaw);
    EXPECT_LE(std::abs(*chromium.vOffset), 5);

    // No caret: no override, no caret size, no line height.
    resolver.reset();
    const auto blind = resolve(reported(QStringLiteral(".AppleSystemUIFont"), 13), 0, std::nullopt, QStringLiteral("Writer"), true);
    EXPECT_EQ(blind.provenance.size.kind, SizeKind::reported);
    EXPECT_EQ(blind.lineHeight, std::nullopt);

    // Outlook's print points.
    resolver.reset();
    const auto outlook = resolve(reported(QStringLiteral("Calibri"), 12), 21, QStringLiteral("com.microsoft.Outlook"));
    EXPECT_EQ(outlook.provenance.size.kind, SizeKind::printPointScaled);
    EXPECT_NEAR(outlook.font.pointSizeF() * 96 / 72, 16, 0.05);
}

// Writer reports its Western face and size; it draws East Asian text at its own Asian size,
// 10.5 pt whatever the Western size. The ghost's East Asian text is scaled to that size (16 px
// reported: 14 px, 7/8); another application's is not. Writer's colour emoji alone are drawn at
// their strike's ppem.
TEST_F(ResolverFixture, WriterDrawsEastAsianTextAtItsAsianSize)
{
    struct Case {
        const char* bundle;
        double reportedPixels;
        double scale;
        bool emojiStrikeAtEm; // and its colour emoji at their strike's ppem
    };
    const Case cases[] = {
        {"soffice.bin", 16, 14.0 / 16, true},
        {"soffice.bin", 24, 14.0 / 24, true},
        {"org.gnome.gedit", 16, 1, false},
        {"org.kde.kwrite", 16, 1, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.bundle) + " at " + std::to_string(c.reportedPixels));
        const ResolvedGlyphs g = resolve(reported(QStringLiteral("DejaVuSans"), c.reportedPixels), c.reportedPixels * 1.2,
                                         QString::fromLatin1(c.bundle));
        EXPECT_NEAR(g.eastAsianScale, c.scale, 1e-9);
        EXPECT_EQ(g.emojiStrikeAtEm, c.emojiStrikeAtEm);
    }
}

// A Chromium page's caret box is its line box. The browser rounds the face's ascent and descent
// to whole pixels (DejaVu Sans at 16 px: 14.85 and 3.77 make 15 and 4, a 19 px line), adds the
// half-leading of a taller line height above (its upper half floored) and draws the baseline
// that far below the box's top: 15 px into a 19 px box, 17 into a 24 px one, 15 into 20. The
// ghost's baseline (its offset plus the face's ascent) lies there to the pixel. (The face's
// metrics are taken as this process has them: a font registered by an earlier test may change
// them, and the page would draw with the same.)
TEST_F(ResolverFixture, ChromiumGhostBaselineIsWhereThePageDrawsIt)
{
    ASSERT_TRUE(QFontDatabase::families().contains(QStringLiteral("DejaVu Sans"))) << "fonts-dejavu is needed";
    for (const double lineBox : {19.0, 24.0, 20.0}) {
        SCOPED_TRACE(lineBox);
        resolver.reset();
        const auto g = resolve(reported(QStringLiteral("DejaVuSans"), 16), lineBox, std::nullopt, QStringLiteral("Chromium"), false, true);
        ASSERT_TRUE(g.vOffset);
        EXPECT_EQ(g.provenance.vOffset, GlyphProvenance::VOffset::browserLaw);
        const QFontMetricsF face(g.font);
        const double ascent = std::round(face.ascent()), descent = std::round(face.descent());
        const double baseline = std::floor((lineBox - ascent - descent) / 2) + ascent;
        EXPECT_NEAR(*g.vOffset + face.ascent(), baseline, 0.01);
        if (std::abs(face.ascent() - 14.85) < 0.1) { // the face as installed, at 16 px
            EXPECT_EQ(baseline, lineBox == 24 ? 17 : 15);
        }
    }
}

// KWrite names no font but reports character boxes one fixed advance wide: the ghost is drawn in
// the machine's monospace face at the size that advances as far, so it is as wide as the text
// KWrite draws once accepted.
TEST_F(ResolverFixture, AFieldThatNamesNoFontIsDrawnInTheMonospaceFaceItsAdvanceFits)
{
    catalog.add(QStringLiteral("monospace"), {QStringLiteral("DejaVu Sans Mono")});
    const QString text = QStringLiteral(" brown fox");
    // The advances the face itself has at the sizes an editor draws it at.
    const auto advanceAt = [](double pixels) {
        return QFontMetricsF(fontAtGeometrySize(QStringLiteral("DejaVu Sans Mono"), pixels)).horizontalAdvance(QLatin1Char('0'));
    };
    double last = 0;
    for (const double advance : {advanceAt(12), advanceAt(13), advanceAt(16)}) {
        last = advance;
        resolver.reset();
        FontInfo none = reported(QStringLiteral(".AppleSystemUIFont"), 13);
        none.sizeWasDefault = true;
        none.characterAdvance = advance;
        const auto kwrite = resolve(none, 0, QStringLiteral("org.kde.kwrite"), QStringLiteral("kwrite"));
        EXPECT_EQ(kwrite.font.family(), QStringLiteral("DejaVu Sans Mono")) << advance;
        EXPECT_EQ(kwrite.provenance.size, (GlyphProvenance::Size{SizeKind::characterAdvance, advance}));
        EXPECT_NEAR(QFontMetricsF(kwrite.font).horizontalAdvance(text), advance * text.size(), 0.5) << advance;
    }
    // A caret with no advance to tell (after emoji, at a line's start) keeps the field's last one.
    FontInfo after = reported(QStringLiteral(".AppleSystemUIFont"), 13);
    after.sizeWasDefault = true;
    const auto kept = resolve(after, 0, QStringLiteral("org.kde.kwrite"), QStringLiteral("kwrite"));
    EXPECT_EQ(kept.provenance.size, (GlyphProvenance::Size{SizeKind::characterAdvance, last}));
    // Found by the application's name as well; other applications' fields are not measured.
    EXPECT_TRUE(GlyphProfile::sizedFromCharacterAdvance(std::nullopt, QStringLiteral("kwrite")));
    EXPECT_FALSE(GlyphProfile::sizedFromCharacterAdvance(QStringLiteral("org.gnome.gedit"), QStringLiteral("gedit")));
}
